// Folder layouts on a card row in headless Chromium with the stand-in
// bridge: building folders by drag, the "Filed as" line the program
// renders, and saving, renaming, hiding and deleting layouts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';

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

  test('the card folder can be switched off; a refused render keeps the page\'s own picture', async () => {
    const page = await pageWithCard({ render_layout: { error: "'{x}' is not a part Velk knows" } });
    await sortInto(page);
    assert.equal(await page.page.$('#card-list .lvl-card-folder'), null, 'no switch while no row makes a folder');
    await page.page.type('#card-list .lvl-row input', 'Day: 1');
    await page.tick(0);
    await page.page.click('#card-list .lvl-card-folder');
    await page.tick(0);
    assert.equal(await lastPattern(page), 'Day- 1');
    assert.equal(await page.text('#card-list .lvl-card-line'), 'Footage goes straight into Day- 1. A second card there gets a _2 folder.');
    assert.equal(await page.text('#card-list .filed-as'), 'Filed as No destination yet / Day- 1');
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
