// The queue on the real program under the test display: two cards (folders
// of random data in camera folders) copied to a share and a folder on the
// work disk end verified, green; then a card copied to two folders of one
// disk is asked about at Start and ends on a single copy.
//
// A folder in memory never counts as a drive of its own, so the share is an
// overlay whose files live in a tmpfs and whose source names a server: the
// program takes it for a network share on another machine, which counts as
// a separate drive.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifactDir, e2eSkipReason, startProgram, waitForPage } from '../../page/support/program.mjs';

function whyNot() {
  const skip = e2eSkipReason();
  if (skip) return skip;
  if (process.getuid() !== 0) return 'mounting the share needs root';
  if (!fs.readFileSync('/proc/filesystems', 'utf8').includes('overlay')) return 'the kernel has no overlay file system';
  return null;
}

const skip = whyNot();
const MIB = 1024 * 1024;

// A card folder holding `files` ({relative path: MiB}) of random data.
function makeCard(root, name, files) {
  const card = path.join(root, name);
  for (const [rel, mib] of Object.entries(files)) {
    const file = path.join(card, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, crypto.randomBytes(mib * MIB));
  }
  return card;
}

// The share: a tmpfs holding the overlay's layers, mounted as "e2e-nas:/share".
function mountShare(scratch) {
  const ram = path.join(scratch, 'ram');
  const share = path.join(scratch, 'share');
  fs.mkdirSync(ram);
  fs.mkdirSync(share);
  execFileSync('/usr/bin/mount', ['-t', 'tmpfs', '-o', 'size=128m', 'velk-e2e', ram]);
  for (const layer of ['low', 'up', 'work']) fs.mkdirSync(path.join(ram, layer));
  try {
    execFileSync('/usr/bin/mount', ['-t', 'overlay', 'e2e-nas:/share', '-o',
      `lowerdir=${ram}/low,upperdir=${ram}/up,workdir=${ram}/work`, share]);
  } catch (error) {
    spawnSync('/usr/bin/umount', [ram]);
    throw error;
  }
  return { ram, share };
}

function unmountShare(mounts) {
  if (!mounts) return;
  spawnSync('/usr/bin/umount', [mounts.share]);
  spawnSync('/usr/bin/umount', [mounts.ram]);
}

describe('the queue on the real program', { skip: skip ?? false }, () => {
  let scratch;
  let mounts;
  let program;
  let browser;
  let folders;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(process.env.VELK_TEST_TMP ?? os.tmpdir(), 'velk-queue-e2e-'));
    mounts = mountShare(scratch);
    const cards = path.join(scratch, 'cards');
    folders = {
      a: makeCard(cards, 'A001', { 'DCIM/100CANON/IMG_0001.JPG': 3, 'DCIM/100CANON/IMG_0002.JPG': 2, 'DCIM/100CANON/IMG_0003.CR2': 4 }),
      b: makeCard(cards, 'B001', { 'PRIVATE/M4ROOT/CLIP/C0001.MP4': 6, 'PRIVATE/M4ROOT/CLIP/C0002.MP4': 3 }),
      c: makeCard(cards, 'C001', { 'DCIM/100GOPRO/GX010001.MP4': 5 }),
      work: path.join(scratch, 'work-backup'),
      x: path.join(scratch, 'one-disk', 'X'),
      y: path.join(scratch, 'one-disk', 'Y'),
    };
    for (const folder of [folders.work, folders.x, folders.y]) fs.mkdirSync(folder, { recursive: true });
    // The folder chooser's answers, in the order the test asks.
    const answers = [folders.a, mounts.share, folders.work, folders.b, folders.c, folders.x, folders.y];
    program = await startProgram({ args: answers.map((folder) => `--folder-answer=${folder}`) });
    browser = program.browser;
    await waitForPage(browser);
  });

  after(async () => {
    if (program) await program.stop();
    unmountShare(mounts);
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  const cardRows = () => browser.execute(async () => {
    const { cards } = await import('/cards/card_state.js');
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
    const runs = await import('/queue/active_run.js');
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
    assert.ok(fs.readdirSync(path.join(mounts.ram, 'up')).length > 0, 'nothing reached the share');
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
});
