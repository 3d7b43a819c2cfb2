// Re-checking a backup on the real program under the test display: a card
// is offloaded to two folders by the program's own run_offload (through
// velk-dispatch), then the re-check dialog reads a copy back against its
// proof files. The folder chooser is answered by the test switch, one
// answer per check.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { REPO } from '../../page/support/page_server.mjs';
import { artifactDir, e2eSkipReason, startProgram, waitForPage } from '../../page/support/program.mjs';

const SAMPLES = path.join(REPO, 'tests', 'data', 'camera-samples');
const SAMPLE = 'Canon1DmkIII.jpg';
const NAMES = ['IMG_0001.JPG', 'IMG_0002.JPG', 'IMG_0003.JPG'];
// Each clip of the large card: sparse, so it takes no room, but every byte
// of it is read back and hashed.
const LARGE_CLIP = 256 * 1024 ** 3;

function whyNot() {
  const skip = e2eSkipReason();
  if (skip) return skip;
  if (!process.env.VELK_DISPATCH || !fs.existsSync(process.env.VELK_DISPATCH)) return 'VELK_DISPATCH does not name velk-dispatch (ctest sets it)';
  return null;
}

const skip = whyNot();

// Offloads a camera card folder to two folders with run_offload; answers
// each copy's card folder.
function offload(scratch) {
  const card = path.join(scratch, 'card');
  const clips = path.join(card, 'DCIM', '100EOS1D');
  fs.mkdirSync(clips, { recursive: true });
  NAMES.forEach((name, i) => {
    const bytes = fs.readFileSync(path.join(SAMPLES, SAMPLE));
    fs.writeFileSync(path.join(clips, name), Buffer.concat([bytes, Buffer.from([i])]));
  });
  const destinations = ['Backup A', 'Backup B'].map((name) => path.join(scratch, name));
  for (const folder of destinations) fs.mkdirSync(folder);
  const home = path.join(scratch, 'home');
  fs.mkdirSync(home);
  const req = {
    token: 'card-1', source: card, client: 'Acme', project: 'Spot', date: '2025-01-02', camera: 'A', card: 'A001', destinations,
  };
  const out = execFileSync(process.env.VELK_DISPATCH, ['run_offload', JSON.stringify({ req })], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 120000,
    env: { ...process.env, HOME: home, TORVEL_OFFLOAD_REGISTRY: path.join(scratch, 'registry.tsv') },
  });
  const run = JSON.parse(out.trim().split('\n')[0]);
  assert.equal(run.dest_verified, 2, out);
  return run.destinations.map((d) => d.card_dir);
}

// Every file under a folder with its size and modification time.
function snapshot(folder) {
  const found = {};
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else {
        const stat = fs.statSync(full);
        found[path.relative(folder, full)] = [stat.size, stat.mtimeMs];
      }
    }
  };
  walk(folder);
  return found;
}

function copiedFiles(cardDir) {
  return Object.keys(snapshot(cardDir)).filter((name) => NAMES.includes(path.basename(name)));
}

describe('re-checking a backup', { skip: skip ?? false }, () => {
  let scratch;
  let copies;
  let program;
  let browser;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(path.resolve(process.env.VELK_TEST_TMP ?? os.tmpdir()), 'velk-recheck-e2e-'));
    copies = offload(scratch);
    // The first copy is checked twice (intact, then with one byte changed);
    // the second is made a large card and stopped.
    program = await startProgram({ args: [copies[0], copies[0], copies[1]].map((folder) => `--folder-answer=${folder}`) });
    browser = program.browser;
    await waitForPage(browser);
  });

  after(async () => {
    if (program) await program.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  const dialog = () => browser.execute(() => {
    const text = (id) => { const n = document.getElementById(id); return n ? n.textContent : null; };
    return {
      open: !document.getElementById('chk-modal').hidden,
      counter: text('chk-counter'),
      file: text('chk-file'),
      headline: text('chk-headline'),
      summary: text('chk-summary'),
      problems: [...document.querySelectorAll('#chk-body .chk-problems')].map((g) => [...g.children].map((n) => n.textContent)),
      strip: text('chk-strip'),
    };
  });
  // A picture of the window once it has painted what the DOM now holds.
  const picture = async (name) => {
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    await browser.saveScreenshot(path.join(artifactDir(), name));
  };
  const click = (selector) => browser.execute((s) => document.querySelector(s).click(), selector);
  const waitFor = (what, label, timeout = 60000) =>
    browser.waitUntil(async () => what(await dialog()), { timeout, interval: 100, timeoutMsg: label });

  test('a copy written by run_offload reads back with every file matching, and nothing is written', async () => {
    const before = snapshot(copies[0]);
    await click('#overflow-btn');
    await click('#recheck-menu-btn');
    await waitFor((d) => d.open, 'the dialog did not open');
    await click('#chk-pick');
    await waitFor((d) => d.headline !== null, 'the check did not finish');
    const shown = await dialog();
    assert.deepEqual([shown.headline, shown.summary, shown.problems, shown.strip],
      ['Archive intact', '3 of 3 files verified · 0 corrupted · 0 missing', [], null]);
    assert.deepEqual(snapshot(copies[0]), before);
    await picture('recheck-intact.png');
  });

  test('one copied byte changed shows that file as corrupted', async () => {
    const name = copiedFiles(copies[0]).sort()[1];
    const fd = fs.openSync(path.join(copies[0], name), 'r+');
    try {
      const byte = Buffer.alloc(1);
      fs.readSync(fd, byte, 0, 1, 1000);
      byte[0] ^= 0x01;
      fs.writeSync(fd, byte, 0, 1, 1000);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    await click('#chk-pick');  // "Check another"
    await waitFor((d) => d.headline !== null && d.headline !== 'Archive intact', 'the second check did not finish');
    const shown = await dialog();
    assert.deepEqual([shown.headline, shown.summary, shown.problems],
      ['Problems found', '2 of 3 files verified · 1 corrupted · 0 missing', [['Corrupted (bytes no longer match)', name]]]);
    await picture('recheck-mismatch.png');
  });

  test('Stop ends the check of a large card early', async () => {
    for (const name of copiedFiles(copies[1])) fs.truncateSync(path.join(copies[1], name), LARGE_CLIP);
    await click('#chk-pick');
    await waitFor((d) => d.counter !== null && d.file !== '', 'the large check did not start');
    const running = await dialog();
    await click('#chk-stop');
    await waitFor((d) => d.strip !== null, 'Stop did not end the check');
    const shown = await dialog();
    assert.match(running.counter, /^[0-2] of 3 files re-checked$/);
    assert.deepEqual([shown.strip, shown.headline, !!(await browser.execute(() => document.getElementById('chk-pick')))],
      ['Stopped. Nothing was changed - checking only reads. Run it again any time.', null, true]);
  });
});
