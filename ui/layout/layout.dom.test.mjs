// Folder layouts on a card row in headless Chromium with the stand-in
// bridge: building folders by drag, the "Filed as" line the program
// renders, and saving, renaming, hiding and deleting layouts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { queueCard } from '../../tests/page/support/queue_cards.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const RENDERED = { levels: ['From', 'the program'], description: '', pattern: '' };

// A page with one card on it, read.
async function pageWithCard(replies = {}) {
  const page = await chrome.open({ replies: {
    pick_source: { value: { path: '/home/u/Cards/A001', suggested_card: 'A001' } },
    detect_camera: { value: { label: 'FX6', confidence: 'High', model_code: null, needs_registration: false, note: '', identity: null } },
    render_layout: { value: RENDERED },
    ...replies,
  } });
  await page.page.click('[data-action="add-card"]');
  await page.tick(0);
  return page;
}

const sortInto = async (page) => {
  await page.page.click('#card-list .organise input[value="sorted"]');
  await page.tick(0);
};
const rows = (page) => page.page.$$eval('#card-list .lvl-row', (nodes) => nodes.map((n) => n.querySelector('.lvl-kind').textContent));
const patterns = async (page) => [...new Set((await page.calls('render_layout')).map((call) => call.pattern))];
const lastPattern = async (page) => (await patterns(page)).pop();

// Drags row `from` onto row `to`, dropped at `fraction` of its height.
const dragRow = (page, from, to, fraction) => page.page.evaluate((a, b, f) => {
  const list = document.querySelectorAll('#card-list .lvl-row');
  const data = new DataTransfer();
  const box = list[b].getBoundingClientRect();
  const at = { clientX: box.left + 20, clientY: box.top + box.height * f };
  const fire = (node, type) => node.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data, ...at }));
  fire(list[a], 'dragstart');
  fire(list[b], 'dragover');
  const mark = list[b].classList.contains('is-join') ? 'join' : list[b].classList.contains('is-move') ? 'move' : '';
  fire(list[b], 'drop');
  fire(list[a], 'dragend');
  return mark;
}, from, to, fraction);

const chip = (page, label) => page.page.evaluateHandle((text) =>
  [...document.querySelectorAll('#card-list .lvl-chip')].find((n) => n.textContent === text), label);

const menuItem = async (page, label) => {
  const item = await page.page.evaluateHandle((text) => [...document.querySelectorAll('.popup-item')].find((n) => n.textContent === text), label);
  await item.click();
  await page.tick(0);
};

const answerText = async (page, text) => {
  await page.page.waitForSelector('#ask-modal:not([hidden])');
  await page.tick(0);
  await page.page.$eval('#ask-modal input', (box, value) => { box.value = value; }, text);
  await page.page.keyboard.press('Enter');
  await page.tick(0);
};
const answerYes = async (page) => {
  await page.page.waitForSelector('#ask-modal:not([hidden])');
  await page.page.click('#ask-modal .btn-primary');
  await page.tick(0);
};

describe('building folders on a card', () => {
  test('adding, reordering, joining and splitting rows sends each pattern to the program and shows its answer', async () => {
    const page = await pageWithCard();
    assert.equal(await lastPattern(page), '{card}');
    await sortInto(page);
    assert.deepEqual(await rows(page), ['Name']);
    await page.page.type('#card-list .lvl-row input', 'Rushes');
    await page.tick(0);
    assert.equal(await lastPattern(page), 'Rushes/{card}');
    // Typing repaints only the line: the box keeps the focus.
    assert.equal(await page.page.evaluate(() => document.activeElement.value), 'Rushes');

    await (await chip(page, 'Date')).click();
    await (await chip(page, 'Shoot name')).click();
    await page.tick(0);
    assert.deepEqual(await rows(page), ['Name', 'Date', 'Shoot name']);
    assert.equal(await page.page.evaluate(() => document.activeElement.placeholder), 'Shoot name');
    assert.equal(await lastPattern(page), 'Rushes/{date}/{project}/{card}');

    assert.equal(await dragRow(page, 1, 0, 0.1), 'move');
    await page.tick(0);
    assert.deepEqual(await rows(page), ['Date', 'Name', 'Shoot name']);
    assert.equal(await dragRow(page, 2, 0, 0.5), 'join');
    await page.tick(0);
    assert.deepEqual(await rows(page), ['Joined', 'Name']);
    assert.equal(await lastPattern(page), '{date}_{project}/Rushes/{card}');
    // A date is on the card now, inside the joined row.
    const dateChip = await chip(page, 'Date');
    assert.deepEqual(await dateChip.evaluate((n) => [n.disabled, n.title]), [true, 'This card already has a date folder']);

    await page.page.click('#card-list .lvl-row .lvl-kind');
    await menuItem(page, 'Split into separate folders');
    assert.deepEqual(await rows(page), ['Date', 'Shoot name', 'Name']);
    await page.page.click('#card-list .lvl-row:nth-child(3) .lvl-kind');
    await menuItem(page, 'Join with the folder above');
    assert.equal(await lastPattern(page), '{date}/{project}_Rushes/{card}');

    assert.deepEqual(await patterns(page), [
      '{card}', 'R/{card}', 'Ru/{card}', 'Rus/{card}', 'Rush/{card}', 'Rushe/{card}', 'Rushes/{card}',
      'Rushes/{date}/{card}', 'Rushes/{date}/{project}/{card}', '{date}/Rushes/{project}/{card}',
      '{date}_{project}/Rushes/{card}', '{date}/{project}/Rushes/{card}', '{date}/{project}_Rushes/{card}',
    ]);
    assert.deepEqual((await page.calls('render_layout')).pop().fields,
      { client: '', project: '', date: '2026-09-19', camera: 'FX6', card: 'A001', label: '' });
    assert.equal(await page.text('#card-list .filed-as'), 'Filed as No destination yet / From / the program');
    await page.close();
  });

  test('the card folder can be switched off; a name the program refuses is said on the line, in its words, with no folder', async () => {
    const page = await pageWithCard({ render_layout: { value: null } });
    await sortInto(page);
    assert.equal(await page.page.$('#card-list .lvl-card-folder'), null, 'no switch while no row makes a folder');
    await page.page.type('#card-list .lvl-row input', 'Day: 1');
    await page.tick(0);
    await page.page.click('#card-list .lvl-card-folder');
    await page.tick(0);
    assert.equal(await lastPattern(page), 'Day- 1');
    assert.equal(await page.text('#card-list .lvl-card-line'), 'Footage goes straight into Day- 1. A second card there gets a _2 folder.');
    assert.equal(await page.text('#card-list .filed-as'), 'Filed as No destination yet / Day- 1');

    // The page's own first answer knows the program's rules...
    await page.page.$eval('#card-list .lvl-row input', (box) => { box.value = ''; });
    await page.page.type('#card-list .lvl-row input', 'CON');
    await page.tick(0);
    const refused = "Filed as No destination yet · Folder is a reserved name: 'CON'. Change it before this card is copied.";
    assert.equal(await page.text('#card-list .filed-as'), refused);
    assert.equal(await page.text('#card-list .lvl-card-line'), 'Footage goes straight into the last folder above. A second card there gets a _2 folder.');
    // ...and the program's answer is the rule.
    await page.setReply('render_layout', { error: 'the Client part is used more than once' });
    await page.page.type('#card-list .lvl-row input', 'X');
    await page.tick(0);
    assert.equal(await page.text('#card-list .filed-as'),
      'Filed as No destination yet · The Client part is used more than once. Change it before this card is copied.');
    assert.equal(await page.page.$eval('#card-list .filed-as', (n) => n.classList.contains('is-refused')), true);
    assert.deepEqual(page.alerts, []);
    await page.close();
  });
});

describe('saved layouts', () => {
  const settings = { setup_done: true, custom_layouts: [{ name: 'Mine', pattern: 'Shoot/{date}/{card}' }], hidden_layouts: [], layout_preset: 'full' };

  test('picking Full gives its rows; a change on the card is marked', async () => {
    const page = await pageWithCard({ load_settings: { value: settings } });
    await page.page.click('#card-list .layouts-summary');
    assert.equal(await page.text('#card-list .layouts-names'), 'Full, No client, Simple, Mine');
    const words = await page.page.$$eval('#card-list .layout-words', (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(words, ['Client / Date_Shoot name / Camera / Card', 'Date_Shoot name / Camera / Card', 'Date / Camera / Card', 'Shoot / Date / Card']);
    await page.page.click('#card-list .layout-item');
    await page.tick(0);
    assert.deepEqual(await rows(page), ['Client', 'Joined', 'Camera']);
    assert.equal(await page.text('#card-list .layout-using'), 'Using the layout Full');
    assert.equal(await lastPattern(page), '{client}/{date}_{project}/{camera} {label}/{card}');
    await page.page.type('#card-list .lvl-client input', 'ACME');
    await page.tick(0);
    assert.equal(await page.text('#card-list .layout-using'), 'Using the layout Full');
    await page.page.click('#card-list .lvl-row:nth-child(3) .lvl-remove');
    await page.tick(0);
    assert.equal(await page.text('#card-list .layout-using'), 'Using the layout Full · changed on this card');
    await page.close();
  });

  test('saving, renaming, hiding and deleting call the program and redraw from its replies', async () => {
    const markup = '<b>x</b>';
    const page = await pageWithCard({
      load_settings: { value: settings },
      save_custom_layout: [
        { error: "'Full' is already a built-in preset - choose another name" },
        { value: [settings.custom_layouts[0], { name: markup, pattern: 'Rushes/{card}' }] },
        { value: [settings.custom_layouts[0], { name: 'Day 2', pattern: 'Rushes/{card}' }] },
      ],
      set_hidden_layouts: { value: ['simple'] },
      delete_custom_layout: { value: [settings.custom_layouts[0]] },
    });
    await sortInto(page);
    await page.page.type('#card-list .lvl-row input', 'Rushes');
    await page.page.click('#card-list .lvl-save');
    await answerText(page, 'Full');
    assert.deepEqual(page.alerts.map((a) => a.message), ["That layout could not be saved.\n\n'Full' is already a built-in preset - choose another name"]);

    await page.page.click('#card-list .lvl-save');
    await answerText(page, markup);
    assert.deepEqual((await page.calls('save_custom_layout'))[1], { name: markup, pattern: 'Rushes/{card}', replace: null });
    assert.equal(await page.text('#app-notice'), `Saved "${markup}". It is under Saved layouts on any card.`);
    assert.equal(await page.text('#card-list .layout-using'), `Using the layout ${markup}`);
    assert.equal(await page.text('#card-list .layout-item.is-current .layout-label'), markup);
    assert.equal(await page.page.$('#card-list b'), null);

    // Renaming the saved layout: the card follows it.
    await page.page.click('#card-list .layouts-summary');
    await page.page.click('#card-list .layout-item.is-current', { button: 'right' });
    assert.deepEqual(await page.page.$$eval('.popup-item', (n) => n.map((i) => i.textContent)), [`Rename "${markup}"`, `Delete "${markup}"`]);
    await menuItem(page, `Rename "${markup}"`);
    assert.equal(await page.page.$eval('#ask-modal input', (box) => box.value), markup);
    await answerText(page, '  Day 2  ');
    assert.deepEqual((await page.calls('save_custom_layout'))[2], { name: 'Day 2', pattern: 'Rushes/{card}', replace: markup });
    assert.equal(await page.text('#app-notice'), 'Renamed to "Day 2".');
    assert.equal(await page.text('#card-list .layout-using'), 'Using the layout Day 2');

    // Deleting a built-in hides it.
    await page.page.click('#card-list .layouts-summary');
    const simple = await page.page.evaluateHandle(() => [...document.querySelectorAll('#card-list .layout-item')].find((n) => n.textContent.startsWith('Simple')));
    await simple.click({ button: 'right' });
    await menuItem(page, 'Delete "Simple"');
    assert.equal(await page.text('#ask-title'), 'Delete the layout "Simple"?');
    await answerYes(page);
    assert.deepEqual(await page.calls('set_hidden_layouts'), [{ names: ['simple'] }]);
    assert.equal(await page.text('#card-list .layouts-names'), 'Full, No client, Mine, Day 2');

    // Deleting the card's saved layout lets the card go of it.
    await page.page.click('#card-list .layouts-summary');
    await page.page.click('#card-list .layout-item.is-current', { button: 'right' });
    await menuItem(page, 'Delete "Day 2"');
    await answerYes(page);
    assert.deepEqual(await page.calls('delete_custom_layout'), [{ name: 'Day 2' }]);
    assert.equal(await page.text('#card-list .layouts-names'), 'Full, No client, Mine');
    assert.equal(await page.shown('#card-list .layout-using'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a built-in given a new name becomes a saved layout and the built-in is hidden', async () => {
    const page = await pageWithCard({
      save_custom_layout: { value: [{ name: 'Ours', pattern: LAYOUT_SIMPLE }] },
      set_hidden_layouts: { value: ['simple'] },
    });
    await page.page.click('#card-list .layouts-summary');
    const simple = await page.page.evaluateHandle(() => [...document.querySelectorAll('#card-list .layout-item')].find((n) => n.textContent.startsWith('Simple')));
    await simple.click();
    await page.tick(0);
    await page.page.click('#card-list .layouts-summary');
    await page.page.click('#card-list .layout-item.is-current', { button: 'right' });
    await menuItem(page, 'Rename "Simple"');
    await answerText(page, 'Ours');
    assert.deepEqual(await page.calls('save_custom_layout'), [{ name: 'Ours', pattern: LAYOUT_SIMPLE, replace: null }]);
    assert.deepEqual(await page.calls('set_hidden_layouts'), [{ names: ['simple'] }]);
    assert.equal(await page.text('#card-list .layouts-names'), 'Full, No client, Ours');
    assert.equal(await page.text('#card-list .layout-using'), 'Using the layout Ours');
    await page.close();
  });
});

const LAYOUT_SIMPLE = '{date}/{camera} {label}/{card}';

describe('what the run sends', () => {
  const DESTS = ['/srv/backup-a', '/mnt/raid/b'];
  const info = (path) => ({ path, key: `disk:${path}`, reachable: true, free_bytes: 1e12, cloud: null, problem: null, folder_missing: false, unknown: false, separate: true });

  test('every way of filing a card sends the pattern and names its "Filed as" line shows, in the date style', async () => {
    const page = await chrome.open({ replies: {
      load_settings: { value: { setup_done: true, cards_at_a_time: 'all', date_format: 'yymmdd', custom_layouts: [{ name: 'Mine', pattern: 'Shoot/{date}/{card}' }] } },
      detect_camera: { value: { label: 'FX6', confidence: 'High', model_code: null, needs_registration: false, note: '', identity: null } },
      destination_info: { value: DESTS.map(info) },
      source_sizes: { value: [1] },
      run_offload: { hold: true },
    } });
    const rowOf = (token) => `#card-list .card-row[data-token="${token}"]`;
    const click = async (selector) => {
      await page.page.click(selector);
      await page.tick(0);
    };
    // Just the card's folder.
    const own = await queueCard(page, '/media/u/A001', 'A001', DESTS);
    // Folders built on the card: a Name row and a Client row, the card folder switched off.
    const built = await queueCard(page, '/media/u/B001', 'B001', DESTS);
    await click(`${rowOf(built)} .organise input[value="sorted"]`);
    await page.page.type(`${rowOf(built)} .lvl-row input`, 'Rushes');
    const clientChip = await page.page.evaluateHandle((sel) => [...document.querySelectorAll(`${sel} .lvl-chip`)].find((n) => n.textContent === 'Client'), rowOf(built));
    await clientChip.click();
    await page.tick(0);
    await page.page.type(`${rowOf(built)} .lvl-client input`, ' ACME ');
    await click(`${rowOf(built)} .lvl-card-folder`);
    // A saved layout, changed on the card afterwards: its first folder removed.
    const saved = await queueCard(page, '/media/u/C001', 'C001', DESTS);
    await click(`${rowOf(saved)} .layouts-summary`);
    const mine = await page.page.evaluateHandle((sel) => [...document.querySelectorAll(`${sel} .layout-item`)].find((n) => n.textContent.startsWith('Mine')), rowOf(saved));
    await mine.click();
    await page.tick(0);
    await click(`${rowOf(saved)} .lvl-row:nth-child(1) .lvl-remove`);
    // A card that tops up an earlier copy lands in that copy's folders.
    const resumed = await queueCard(page, '/media/u/D001', 'D001', DESTS);
    await page.run('state/cards.js', async (m, t, dest) => {
      const { syncResume } = await import('/status/earlier_copy.js');
      const { renderCards } = await import('/cards/cards.js');
      const card = m.cards.find((c) => c.token === t);
      card.session = { client: 'Old', project: 'Ad', date: '2026-01-02', camera: 'FX3', card: 'D001_old', label: 'B', layout: '{client}/{date:ddmmyyyy}/{card}', contents: 'full', complete: false, files_done: 3, dest };
      syncResume(card);
      renderCards();
    }, resumed, DESTS[0]);
    await page.tick(0);

    const shown = await page.page.$$eval('#card-list .filed-as', (lines) => lines.map((n) => [n.dataset.token, JSON.parse(n.dataset.key), n.textContent]));
    await page.page.click('#start-btn');
    for (let i = 0; i < 3; i += 1) await page.tick(0);
    const sent = new Map((await page.calls('run_offload')).map(({ req }) => [req.token, req]));
    assert.equal(sent.size, 4);
    for (const [token, [pattern, fields]] of shown) {
      const req = sent.get(token);
      assert.deepEqual({ pattern: req.layout, client: req.client, project: req.project, date: req.date, camera: req.camera, card: req.card, label: req.label },
        { pattern, ...fields }, token);
    }
    assert.deepEqual([own, built, saved, resumed].map((token) => sent.get(token).layout),
      ['{card}', 'Rushes/{client}', '{date:yymmdd}/{card}', '{client}/{date:ddmmyyyy}/{card}']);
    assert.deepEqual([sent.get(built).client, sent.get(resumed).card, sent.get(resumed).camera], ['ACME', 'D001_old', 'FX3']);
    assert.deepEqual(shown.map(([, , text]) => text), [
      'Filed as backup-a / A001 and the same on 1 more drive',
      'Filed as backup-a / Rushes / ACME and the same on 1 more drive',
      `Filed as backup-a / ${sent.get(saved).date.slice(2).replaceAll('-', '')} / C001 and the same on 1 more drive`,
      'Filed as backup-a / Old / 02012026 / D001_old and the same on 1 more drive',
    ]);
    await page.close();
  });
});
