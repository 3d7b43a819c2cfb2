// The queue on the real program under the test display: two cards (random
// data in camera folders; A001 on a card image in a reader, B001 a plain
// folder) copied to a share served from another machine (a network
// namespace of the test's own) and a folder on the work disk end verified,
// green; the run leaves its session report, as a page and a PDF, in every
// session folder, tells the desktop once, and offers Wrap only where the
// program would wrap (never on a card image or a folder). Then a card copied
// to two folders of one disk is asked about at Start and ends on a single
// copy, which offers no Wrap.
//
// The program runs on a private session bus whose notification service is
// a stand-in that records what it is asked to show.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cardImageSkipReason, mountCardImage, unmountCardImage, writeRandomFiles } from '../../page/support/mounts.mjs';
import { mountShare, shareSkipReason, unmountShare } from '../../page/support/netns_share.mjs';
import { artifactDir, e2eSkipReason, startProgram, waitForPage } from '../../page/support/program.mjs';
import { sessionBusSkipReason, startSessionBus } from '../../page/support/session_bus.mjs';

const PDFTOTEXT = '/usr/bin/pdftotext';

function whyNot() {
  const skip = e2eSkipReason() ?? shareSkipReason() ?? cardImageSkipReason() ?? sessionBusSkipReason();
  if (skip) return skip;
  if (!fs.existsSync(PDFTOTEXT)) return `${PDFTOTEXT} is missing (Debian package poppler-utils)`;
  return null;
}

const skip = whyNot();

// Every file under `root` (full paths), for finding the session reports.
function filesUnder(root) {
  return fs.readdirSync(root, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) return filesUnder(full);
    return entry.isFile() ? [full] : [];
  });
}

const isReport = (file) => /^offload-report-.*\.html$/.test(path.basename(file));
const pdfOf = (html) => html.replace(/\.html$/, '.pdf');

// A PDF that was written to the end.
function isWholePdf(file) {
  if (!fs.existsSync(file)) return false;
  const bytes = fs.readFileSync(file);
  return bytes.subarray(0, 5).toString('latin1') === '%PDF-' && bytes.toString('latin1').trimEnd().endsWith('%%EOF');
}

describe('the queue on the real program', { skip: skip ?? false }, () => {
  let scratch;
  let bus;
  let mounts;
  let cardA;
  let cardC;
  let program;
  let browser;
  let folders;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(process.env.VELK_TEST_TMP ?? os.tmpdir(), 'velk-queue-e2e-'));
    bus = await startSessionBus(scratch);
    mounts = mountShare(scratch);
    cardA = mountCardImage(scratch, 'A001', (root) => writeRandomFiles(root,
      { 'DCIM/100CANON/IMG_0001.JPG': 3, 'DCIM/100CANON/IMG_0002.JPG': 2, 'DCIM/100CANON/IMG_0003.CR2': 4 }));
    cardC = mountCardImage(scratch, 'C001', (root) => writeRandomFiles(root, { 'DCIM/100GOPRO/GX010001.MP4': 5 }));
    folders = {
      a: cardA.mountPoint,
      b: writeRandomFiles(path.join(scratch, 'cards', 'B001'), { 'PRIVATE/M4ROOT/CLIP/C0001.MP4': 6, 'PRIVATE/M4ROOT/CLIP/C0002.MP4': 3 }),
      c: cardC.mountPoint,
      work: path.join(scratch, 'work-backup'),
      x: path.join(scratch, 'one-disk', 'X'),
      y: path.join(scratch, 'one-disk', 'Y'),
    };
    for (const folder of [folders.work, folders.x, folders.y]) fs.mkdirSync(folder, { recursive: true });
    // The folder chooser's answers, in the order the test asks.
    const answers = [folders.a, mounts.share, folders.work, folders.b, folders.c, folders.x, folders.y];
    program = await startProgram({ env: bus.env, args: answers.map((folder) => `--folder-answer=${folder}`) });
    browser = program.browser;
    await waitForPage(browser);
  });

  after(async () => {
    if (program) await program.stop();
    if (bus) await bus.stop();
    unmountCardImage(cardA);
    unmountCardImage(cardC);
    unmountShare(mounts);
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  const cardRows = () => browser.execute(async () => {
    const { cards } = await import('/state/cards.js');
    return [...document.querySelectorAll('#card-list .card-row')].map((row) => ({
      token: row.dataset.token,
      dests: row.querySelectorAll('.dest-row').length,
      reading: !!cards.find((card) => card.token === row.dataset.token).adding,
    }));
  });
  const queueRows = () => browser.execute(() => [...document.querySelectorAll('#queue-side .q-row')].map((row) => ({
    name: row.querySelector('.q-name').textContent,
    status: row.querySelector('.q-status').textContent,
    tone: row.querySelector('.q-status').className,
    glyph: row.querySelector('.glyph-well').getAttribute('aria-label'),
    line: (row.querySelector('.q-line') ?? row.querySelector('.q-note') ?? row.querySelector('.q-progress'))?.textContent ?? '',
  })));
  const question = () => browser.execute(() => {
    const title = document.getElementById('ask-title');
    return title && !title.closest('.modal-backdrop').hidden ? title.textContent : null;
  });
  const lastVerdict = () => browser.execute(async () => {
    const runs = await import('/state/run.js');
    const { runVerdict } = await import('/results/run_verdict.js');
    return runVerdict(runs.cardsOfRun(runs.lastRun()));
  });
  const waitFor = (what, fn, timeout = 30000) => browser.waitUntil(fn, { timeout, interval: 250, timeoutMsg: what });

  // Adds a card with the "+" button; answers its token once it is read.
  async function addCard(count) {
    await browser.execute(() => document.querySelector('[data-action="add-card"]').click());
    await waitFor(`card ${count} was not added`, async () => (await cardRows()).length === count);
    const token = (await cardRows())[count - 1].token;
    await waitFor(`card ${count} was not read`, async () => !(await cardRows()).find((r) => r.token === token).reading);
    return token;
  }

  const inRow = (token, selector) => browser.execute((t, s) => {
    document.querySelector(`#card-list .card-row[data-token="${t}"] ${s}`).click();
  }, token, selector);

  async function addDest(token, count) {
    await inRow(token, '.dest-add');
    await waitFor(`destination ${count} was not added`, async () => (await cardRows()).find((r) => r.token === token).dests === count);
  }

  async function startAndAnswer(expected) {
    await browser.execute(() => document.getElementById('start-btn').click());
    for (const words of expected) {
      await waitFor(`the question "${words}" was not asked`, async () => (await question()) !== null);
      const asked = await question();
      assert.equal(asked.startsWith(words), true, asked);
      await browser.execute(() => document.querySelectorAll('.modal-ask .ask-buttons button')[1].click());
      await waitFor('the question stayed', async () => (await question()) !== asked);
    }
  }

  test('two cards to a share and a work-disk folder both end verified, green', async () => {
    const a = await addCard(1);
    await addDest(a, 1);
    await addDest(a, 2);
    await inRow(a, '.q-add');
    // The next card starts with the destinations of the card set up last.
    const b = await addCard(2);
    assert.equal((await cardRows()).find((r) => r.token === b).dests, 2);
    await inRow(b, '.q-add');
    await waitFor('the Start box did not count two cards', () => browser.execute(() => document.getElementById('start-btn').textContent === 'Start copying 2 cards'));
    await startAndAnswer([]);
    await waitFor('the cards did not finish', async () => (await queueRows()).every((r) => r.glyph !== 'Copying…' && r.glyph !== 'Queued') &&
      (await queueRows()).length === 2 && !(await question()), 120000);
    await browser.saveScreenshot(path.join(artifactDir(), 'queue-verified.png'));
    const rows = await queueRows();
    assert.deepEqual(rows.map((r) => [r.name, r.status, r.glyph, r.tone]), [
      ['Canon · A001', 'Verified', 'Verified', 'q-status is-safe'],
      ['Sony · B001', 'Verified', 'Verified', 'q-status is-safe'],
    ]);
    assert.deepEqual(rows.map((r) => r.line), ['3 files · 0.0 GB · 2/2 verified copies', '2 files · 0.0 GB · 2/2 verified copies']);
    assert.equal(await lastVerdict(), 'verified');
    assert.ok(fs.readdirSync(mounts.served).length > 0, 'nothing reached the share');
  });

  // Each queue row's name and its Wrap control: null, "Wrap", or "Wrap
  // (locked)" while wrapping is switched off.
  const wrapOffers = () => browser.execute(() => [...document.querySelectorAll('#queue-side .q-row')].map((row) => {
    const button = row.querySelector('.q-wrap');
    const offer = button && `${button.textContent}${button.classList.contains('is-locked') ? ' (locked)' : ''}`;
    return [row.querySelector('.q-name').textContent, offer];
  }));

  test('the green run leaves its report, as a page and a whole PDF, in each session folder', async () => {
    // The PDFs are printed one after another once the run has ended.
    const reportsOf = (root) => filesUnder(root).filter(isReport);
    await waitFor('the session reports and their PDFs were not all written', () =>
      [mounts.share, folders.work].every((root) => {
        const reports = reportsOf(root);
        return reports.length > 0 && reports.every((html) => isWholePdf(pdfOf(html)));
      }), 180000);
    const shown = await browser.execute(async () => (await import('/results/end_of_queue.js')).reportPaths());
    const onDisk = [mounts.share, folders.work].flatMap(reportsOf);
    // Each destination's session folder, one report for the run in each.
    assert.deepEqual([...shown].sort(), [...onDisk].sort());
    assert.equal(onDisk.length, 2, onDisk.join('\n'));
    for (const html of onDisk) {
      const page = fs.readFileSync(html, 'utf8');
      for (const name of ['A001', 'B001']) assert.ok(page.includes(name), `${html} does not name ${name}`);
      const printed = execFileSync(PDFTOTEXT, [pdfOf(html), '-'], { encoding: 'utf8' });
      for (const name of ['A001', 'B001']) assert.ok(printed.includes(name), `${pdfOf(html)} does not name ${name}`);
      // Nothing half-written or temporary is left beside them (the camera
      // registry's folder may share a session folder that is the destination).
      const beside = fs.readdirSync(path.dirname(html)).filter((name) => name !== '.torvel-offload' &&
        (name.startsWith('.') || name.startsWith('offload-report-')));
      assert.deepEqual(beside.sort(), [path.basename(html), path.basename(pdfOf(html))].sort());
    }
  });

  test('the desktop is told once that the run is verified', async () => {
    await waitFor('no notification was sent', () => bus.notifications().length > 0);
    const [sent, ...more] = bus.notifications();
    assert.deepEqual(more, []);
    assert.equal(sent.app, 'Velk');
    assert.equal(sent.summary, 'Velk: verified - safe to format');
    assert.deepEqual(sent.body.split('\n').slice(-3), ['2 of 2 cards verified', 'A001 - verified', 'B001 - verified']);
  });

  test('Wrap is offered only where the program would wrap: not on a card image, nor on a folder', async () => {
    // The rows are redrawn once every card's status has been asked again,
    // and only then does the Start end.
    await waitFor('the run did not close', () => browser.execute(async () => {
      const { queue } = await import('/state/queue.js');
      return !queue.runActive && !queue.startInFlight;
    }));
    // A001 is verified on two drives, but a card image is a disk image, not
    // removable media in a reader: the program refuses to wrap it, so the
    // page offers no Wrap. B001 is a folder on the work disk.
    assert.deepEqual(await wrapOffers(), [['Canon · A001', null], ['Sony · B001', null]]);
    const refused = await browser.execute(async (card) => {
      try {
        await window.velk.invoke('fake_format_card', { path: card });
        return null;
      } catch (reason) {
        return String(reason);
      }
    }, folders.a);
    assert.match(refused ?? 'wrapped', /removable/i);
  });

  test('a card to two folders of one disk is asked about at Start and ends on a single copy', async () => {
    const c = await addCard(3);
    await inRow(c, '.dest-remove');
    await waitFor('the first destination stayed', async () => (await cardRows()).find((r) => r.token === c).dests === 1);
    await inRow(c, '.dest-remove');
    await waitFor('the second destination stayed', async () => (await cardRows()).find((r) => r.token === c).dests === 0);
    await addDest(c, 1);
    await addDest(c, 2);
    await inRow(c, '.q-add');
    await startAndAnswer(['These destinations are on the SAME physical storage:', 'Only ONE copy will be made']);
    await waitFor('the card did not finish', async () => {
      const row = (await queueRows()).find((r) => r.name.endsWith('C001'));
      return !!row && (row.glyph === 'Single copy' || row.glyph === 'Verified' || row.glyph === 'Failed');
    }, 120000);
    await browser.saveScreenshot(path.join(artifactDir(), 'queue-single.png'));
    const row = (await queueRows()).find((r) => r.name.endsWith('C001'));
    assert.deepEqual([row.status, row.glyph, row.tone], ['Single copy · keep the card', 'Single copy', 'q-status is-caution']);
    assert.equal(await lastVerdict(), 'single');
  });

  test('the single copy is announced as one and its card in the reader offers no Wrap', async () => {
    await waitFor('the second run was not announced', () => bus.notifications().length > 1);
    const [, sent, ...more] = bus.notifications();
    assert.deepEqual(more, []);
    assert.equal(sent.summary, 'Velk: verified, single copy - keep the cards');
    assert.deepEqual(sent.body.split('\n').slice(-2), ['1 of 1 card verified · single copy only', 'C001 - single']);
    await waitFor('the rows were not redrawn', async () => (await wrapOffers()).length === 3);
    assert.deepEqual(await wrapOffers(), [['Canon · A001', null], ['Sony · B001', null], ['GoPro · C001', null]]);
  });
});
