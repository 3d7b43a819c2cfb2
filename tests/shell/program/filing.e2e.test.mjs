// Where the window says a card is filed is where it lands, on the real
// program under the test display: three cards (A001 on a card image in a
// reader, B001 and C001 plain folders) each filed another way - the card's
// own folder, folders built on the card with its card folder switched off,
// and a saved layout changed on the card, with the date style of folder
// names set in Settings - are copied to two folders of one disk. On every
// destination each card's folder is the one its "Filed as" line showed. Two
// folders on one disk are one copy: nothing on the page calls the cards safe
// to format, before, during or after the run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cardImageSkipReason, mountCardImage, unmountCardImage, writeRandomFiles } from '../../page/support/mounts.mjs';
import { artifactDir, e2eSkipReason, startProgram, waitForPage } from '../../page/support/program.mjs';

const skip = e2eSkipReason() ?? cardImageSkipReason();

// A promise of safety the page must not make here; a warning that the card
// will "NOT be safe to format" is no such promise.
const SAFE_PROMISE = /(?<!\bnot (?:be |called )?)safe to format/i;

describe('cards are filed where the window says', { skip: skip ?? false }, () => {
  let scratch;
  let cardA;
  let program;
  let browser;
  let folders;
  const shown = new Map();   // card name -> the folders its "Filed as" line showed

  before(async () => {
    scratch = fs.mkdtempSync(path.join(process.env.VELK_TEST_TMP ?? os.tmpdir(), 'velk-filing-e2e-'));
    cardA = mountCardImage(scratch, 'A001', (root) => writeRandomFiles(root, { 'DCIM/100CANON/IMG_0001.JPG': 1 }));
    folders = {
      a: cardA.mountPoint,
      b: writeRandomFiles(path.join(scratch, 'cards', 'B001'), { 'PRIVATE/M4ROOT/CLIP/C0001.MP4': 1 }),
      c: writeRandomFiles(path.join(scratch, 'cards', 'C001'), { 'DCIM/100GOPRO/GX010001.MP4': 1 }),
      x: path.join(scratch, 'one-disk', 'X'),
      y: path.join(scratch, 'one-disk', 'Y'),
    };
    for (const folder of [folders.x, folders.y]) fs.mkdirSync(folder, { recursive: true });
    // The folder chooser's answers, in the order the test asks.
    const answers = [folders.a, folders.x, folders.y, folders.b, folders.c];
    program = await startProgram({ args: answers.map((folder) => `--folder-answer=${folder}`) });
    browser = program.browser;
    await waitForPage(browser);
  });

  after(async () => {
    if (program) await program.stop();
    unmountCardImage(cardA);
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  const waitFor = (what, fn, timeout = 30000) => browser.waitUntil(fn, { timeout, interval: 250, timeoutMsg: what });
  const row = (token) => `#card-list .card-row[data-token="${token}"]`;
  const click = (selector) => browser.execute((s) => document.querySelector(s).click(), selector);
  // Types into a box as the operator's keys would (one input event). The
  // row may be redrawn at any moment by a late answer, so the box is found
  // and filled in one step.
  const typeInto = (selector, text) => browser.execute((s, t) => {
    const box = document.querySelector(s);
    box.focus();
    box.value = t;
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }, selector, text);
  const pageText = () => browser.execute(() => document.body.innerText);
  const cardRows = () => browser.execute(async () => {
    const { cards } = await import('/state/cards.js');
    return [...document.querySelectorAll('#card-list .card-row')].map((node) => {
      const card = cards.find((c) => c.token === node.dataset.token);
      return {
        token: node.dataset.token, name: card.name, reading: !!card.adding, dests: node.querySelectorAll('.dest-row').length,
        heading: node.querySelector('.dest-count').textContent, filed: node.querySelector('.filed-as').textContent,
      };
    });
  });
  const question = () => browser.execute(() => {
    const title = document.getElementById('ask-title');
    return title && !title.closest('.modal-backdrop').hidden ? title.textContent : null;
  });
  const queueRows = () => browser.execute(() => [...document.querySelectorAll('#queue-side .q-row')].map((node) => ({
    name: node.querySelector('.q-name').textContent, glyph: node.querySelector('.glyph-well').getAttribute('aria-label'),
  })));

  // Adds a card with the "+" button; answers its token once it is read.
  async function addCard(count) {
    await click('[data-action="add-card"]');
    await waitFor(`card ${count} was not added`, async () => (await cardRows()).length === count);
    const { token } = (await cardRows())[count - 1];
    await waitFor(`card ${count} was not read`, async () => !(await cardRows()).find((r) => r.token === token).reading);
    return token;
  }

  // The chip of the builder's "Add a folder" line, or a saved layout, by its words.
  const clickByText = (selector, words) => browser.execute((s, w) => {
    [...document.querySelectorAll(s)].find((n) => n.textContent.startsWith(w)).click();
  }, selector, words);

  // "Filed as X / A / B and the same on 1 more drive" -> ["A", "B"], once
  // the program has answered and the line holds still.
  async function filedFolders(token) {
    let last = null;
    await waitFor(`the "Filed as" line of ${token} did not settle`, async () => {
      const line = (await cardRows()).find((r) => r.token === token).filed;
      const settled = line === last;
      last = line;
      return settled;
    });
    const match = /^Filed as (.*) and the same on 1 more drive$/.exec(last);
    assert.ok(match, last);
    const [head, ...levels] = match[1].split(' / ');
    assert.equal(head, 'X', last);
    return levels;
  }

  test('each way of filing a card is set up on the page, and two folders of one disk are one copy', async () => {
    // A new installation meets the set-up guide first; leave it for later.
    if (await browser.$('#setup-modal').isDisplayed()) await browser.$('[data-action="setup-later"]').click();
    await browser.$('#settings-btn').click();
    await browser.$('#view-settings').waitForDisplayed({ timeout: 10000 });
    await click('#datefmt-seg [data-dfmt="yymmdd"]');
    await waitFor('the date style was not taken', () => browser.execute(() =>
      document.querySelector('#datefmt-seg [data-dfmt="yymmdd"]').getAttribute('aria-pressed') === 'true'));
    await browser.$('#seg-setup').click();

    // The card's own folder.
    const a = await addCard(1);
    for (const count of [1, 2]) {
      await click(`${row(a)} .dest-add`);
      await waitFor(`destination ${count} was not added`, async () => (await cardRows())[0].dests === count);
    }
    await click(`${row(a)} .q-add`);

    // Folders built on the card: a Name row and a Client row, the card folder
    // switched off, so the Client folder is the card's folder.
    const b = await addCard(2);
    await waitFor('the builder did not open', async () => {
      await click(`${row(b)} .organise input[value="sorted"]`);
      return browser.execute((s) => !!document.querySelector(s), `${row(b)} .lvl-row input`);
    });
    await typeInto(`${row(b)} .lvl-row input`, 'Rushes');
    await clickByText(`${row(b)} .lvl-chip`, 'Client');
    // A name the run would refuse is refused on the line, in the run's words.
    const clientBox = `${row(b)} .lvl-client input`;
    await typeInto(clientBox, 'AC/DC');
    const refused = "Filed as X · Client must not contain a path separator or drive: 'AC/DC'. Change it before this card is copied.";
    await waitFor('the line did not refuse AC/DC', async () => (await cardRows()).find((r) => r.token === b).filed === refused);
    await typeInto(clientBox, 'ACME');
    await click(`${row(b)} .lvl-card-folder`);
    await click(`${row(b)} .q-add`);

    // A saved layout, then changed on the card: Simple without its camera folder.
    const c = await addCard(3);
    await click(`${row(c)} .layouts-summary`);
    await clickByText(`${row(c)} .layout-item`, 'Simple');
    await waitFor('Simple did not give its rows', () => browser.execute((s) => document.querySelectorAll(`${s} .lvl-row`).length === 2, row(c)));
    await click(`${row(c)} .lvl-row:nth-child(2) .lvl-remove`);
    await click(`${row(c)} .q-add`);

    await waitFor('the Copy to headings did not settle', async () => (await cardRows()).every((r) => r.heading === 'One copy · the card is kept'));
    shown.set('A001', await filedFolders(a));
    shown.set('B001', await filedFolders(b));
    shown.set('C001', await filedFolders(c));
    await browser.saveScreenshot(path.join(artifactDir(), 'filing-set-up.png'));
    assert.deepEqual(shown.get('A001'), ['A001']);
    assert.deepEqual(shown.get('B001'), ['Rushes', 'ACME']);
    const c001 = shown.get('C001');
    assert.equal(c001.length, 2, c001.join(' / '));
    assert.match(c001[0], /^\d{6}$/, 'the date in the style yymmdd');
    assert.equal(c001[1], 'C001');
    assert.doesNotMatch(await pageText(), SAFE_PROMISE);
  });

  test('every card lands in the folder its line showed, on both destinations; nothing calls them safe to format', async () => {
    await browser.execute(() => document.getElementById('start-btn').click());
    for (const words of ['These destinations are on the SAME physical storage:', 'Only ONE copy will be made']) {
      await waitFor(`the question "${words}" was not asked`, async () => (await question()) !== null);
      const asked = await question();
      assert.equal(asked.startsWith(words), true, asked);
      assert.doesNotMatch(await pageText(), SAFE_PROMISE);
      await browser.execute(() => document.querySelectorAll('.modal-ask .ask-buttons button')[1].click());
      await waitFor('the question stayed', async () => (await question()) !== asked);
    }
    await waitFor('the cards did not finish', async () => {
      const rows = await queueRows();
      return rows.length === 3 && rows.every((r) => ['Single copy', 'Verified', 'Failed'].includes(r.glyph));
    }, 120000);
    // Every card's status is asked again once the run ends, then the Start ends.
    await waitFor('the run did not close', () => browser.execute(async () => {
      const { queue } = await import('/state/queue.js');
      return !queue.runActive && !queue.startInFlight;
    }));
    await browser.saveScreenshot(path.join(artifactDir(), 'filing-done.png'));
    assert.deepEqual((await queueRows()).map((r) => r.glyph), ['Single copy', 'Single copy', 'Single copy']);
    assert.doesNotMatch(await pageText(), SAFE_PROMISE);

    const onCard = { A001: 'DCIM/100CANON/IMG_0001.JPG', B001: 'PRIVATE/M4ROOT/CLIP/C0001.MP4', C001: 'DCIM/100GOPRO/GX010001.MP4' };
    for (const [name, levels] of shown) {
      for (const dest of [folders.x, folders.y]) {
        const cardFolder = path.join(dest, ...levels);
        assert.ok(fs.existsSync(path.join(cardFolder, onCard[name])), `${name} is not in ${cardFolder}`);
        assert.ok(fs.existsSync(path.join(cardFolder, '_verification')), `${cardFolder} holds no proof files`);
      }
    }
    // Nothing was filed anywhere else: the top folders are the three cards' own.
    const tops = (dest) => fs.readdirSync(dest).filter((entry) => fs.statSync(path.join(dest, entry)).isDirectory() && !entry.startsWith('.'));
    for (const dest of [folders.x, folders.y]) {
      assert.deepEqual(tops(dest).sort(), ['A001', 'Rushes', shown.get('C001')[0]].sort(), dest);
    }
  });
});
