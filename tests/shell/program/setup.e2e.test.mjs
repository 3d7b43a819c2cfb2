// Setting a card up on the real program under the test display: a camera
// card (an ext4 image on a loop device, mounted where the desktop mounts
// drives) appears in the tray, is dropped on Cards, gets two destination
// folders through the folder chooser (answered by the test switch), and its
// row shows the camera the program recognised and the card's name, then
// the path the program renders for a built-in folder layout. And the set-up
// guide, once finished, stays away at the next launch.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cardImageSkipReason, mountCardImage, unmountCardImage } from '../../page/support/mounts.mjs';
import { REPO } from '../../page/support/page_server.mjs';
import { artifactDir, e2eSkipReason, removeScratchHome, scratchDir, startProgram, leaveSetupGuideForLater, waitForPage } from '../../page/support/program.mjs';

const SAMPLES = path.join(REPO, 'tests', 'data', 'camera-samples');
const SAMPLE = 'Canon1DmkIII.jpg';

const skip = e2eSkipReason() ?? cardImageSkipReason();

// A card labelled A001 holding a camera's DCIM folder.
function mountCard(scratch) {
  return mountCardImage(scratch, 'A001', (root) => {
    const folder = path.join(root, 'DCIM', '100EOS1D');
    fs.mkdirSync(folder, { recursive: true });
    for (let i = 1; i <= 3; i += 1) fs.copyFileSync(path.join(SAMPLES, SAMPLE), path.join(folder, `IMG_000${i}.JPG`));
  });
}

describe('setting a card up', { skip: skip ?? false }, () => {
  let scratch;
  let card;
  let program;
  let browser;
  let destinations;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(process.env.VELK_TEST_TMP ?? os.tmpdir(), 'velk-setup-e2e-'));
    card = mountCard(scratch);
    destinations = ['Backup A', 'Backup B'].map((name) => {
      const folder = path.join(scratch, name);
      fs.mkdirSync(folder);
      return folder;
    });
    program = await startProgram({ args: destinations.map((folder) => `--folder-answer=${folder}`) });
    browser = program.browser;
    await waitForPage(browser);
    await leaveSetupGuideForLater(browser);
  });

  after(async () => {
    if (program) await program.stop();
    unmountCardImage(card);
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  const chipOf = (mountPoint) => browser.execute((p) => {
    const chip = [...document.querySelectorAll('#drive-list .chip')].find((n) => n.dataset.path === p);
    return chip ? { name: chip.querySelector('.chip-name').textContent, sub: chip.querySelector('.chip-sub').textContent } : null;
  }, mountPoint);

  test('the tray lists the card as a camera card', async () => {
    await browser.waitUntil(async () => (await chipOf(card.mountPoint)) !== null,
      { timeout: 20000, interval: 250, timeoutMsg: 'the card did not appear in the tray' });
    const chip = await chipOf(card.mountPoint);
    assert.equal(chip.name, 'A001: Canon-1DIII');
    assert.match(chip.sub, /^Card · \d+ GB free$/);
  });

  test('dropped on Cards and given two folders, the row shows the camera, the name and both copies', async () => {
    const dropped = await browser.execute((p) => {
      const chip = [...document.querySelectorAll('#drive-list .chip')].find((n) => n.dataset.path === p);
      const slot = document.querySelector('#card-list .card-slot');
      const data = new DataTransfer();
      const fire = (node, type) => node.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      fire(chip, 'dragstart');
      fire(slot, 'dragover');
      fire(slot, 'drop');
      fire(chip, 'dragend');
      return document.querySelectorAll('#card-list .card-row').length;
    }, card.mountPoint);
    assert.equal(dropped, 1);
    for (let i = 0; i < destinations.length; i += 1) {
      // The row is redrawn whenever an answer about the card arrives, so the
      // button is found afresh at the moment of the click.
      await browser.execute(() => document.querySelector('#card-list .dest-add').click());
      await browser.waitUntil(() => browser.execute((n) => document.querySelectorAll('#card-list .dest-row').length === n, i + 1),
        { timeout: 15000, interval: 200, timeoutMsg: `destination ${i + 1} was not added` });
    }
    await browser.waitUntil(() => browser.execute(() => {
      const row = document.querySelector('#card-list .card-row');
      return !!row && !row.querySelector('.card-status');
    }), { timeout: 30000, interval: 250, timeoutMsg: 'the card was not read' });
    // The heading waits for the program to say which drives hold the folders.
    await browser.waitUntil(() => browser.execute(() => document.querySelector('#card-list .dest-count').textContent !== 'Checking the drives…'),
      { timeout: 15000, interval: 200, timeoutMsg: 'the drives of the destinations were not checked' });
    const shown = await browser.execute(() => {
      const row = document.querySelector('#card-list .card-row');
      return {
        name: row.querySelector('.card-name').value,
        camera: row.querySelector('.cam-chip-btn').textContent,
        heading: row.querySelector('.dest-count').textContent,
        rows: [...row.querySelectorAll('.dest-row')].map((r) => [r.querySelector('.dest-label').textContent, r.querySelector('.dest-note') ? 'note' : '']),
      };
    });
    assert.equal(shown.name, 'A001');
    assert.equal(shown.camera, 'Canon-1DIII');
    // Two folders on one disk are one copy, never two.
    assert.equal(shown.heading, 'One copy · the card is kept');
    assert.deepEqual(shown.rows, [['Backup A', ''], ['Backup B', '']]);
    await browser.saveScreenshot(path.join(artifactDir(), 'setup-card.png'));
  });

  test('choosing a built-in layout shows the path the program renders for the card', async () => {
    await browser.execute(() => {
      document.querySelector('#card-list .layouts-more').open = true;
      const simple = [...document.querySelectorAll('#card-list .layout-item')].find((n) => n.textContent.startsWith('Simple'));
      simple.click();
    });
    // The program's own rendering of the same pattern and values, asked
    // directly, is what the line must show.
    await browser.execute(async () => {
      const { selected } = await import('/dates.js');
      window.rendered = await window.velk.invoke('render_layout', {
        pattern: '{date}/{camera} {label}/{card}',
        fields: { client: '', project: '', date: selected, camera: 'Canon-1DIII', card: 'A001', label: '' },
      });
      window.today = selected;
    });
    await browser.waitUntil(() => browser.execute(() => !!window.rendered),
      { timeout: 10000, interval: 100, timeoutMsg: 'the program did not render the layout' });
    const program = await browser.execute(() => ({ levels: window.rendered.levels, today: window.today }));
    assert.deepEqual(program.levels, [program.today, 'Canon-1DIII', 'A001']);
    const wanted = `Filed as Backup A / ${program.levels.join(' / ')} and the same on 1 more drive`;
    await browser.waitUntil(() => browser.execute((text) => document.querySelector('#card-list .filed-as').textContent === text, wanted),
      { timeout: 10000, interval: 200, timeoutMsg: 'the Filed as line did not show the rendered path' });
    const rows = await browser.execute(() => [...document.querySelectorAll('#card-list .lvl-row .lvl-kind')].map((n) => n.textContent));
    assert.deepEqual(rows, ['Date', 'Camera']);
    await browser.saveScreenshot(path.join(artifactDir(), 'setup-card-layout.png'));
  });
});

describe('the set-up guide', { skip: e2eSkipReason() ?? false }, () => {
  let home;
  let program;
  after(async () => {
    if (program) await program.stop();
    if (home) removeScratchHome(home);
  });

  const settingsFile = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(home, 'torvel-offload', 'settings.json'), 'utf8'));
    } catch {
      return {};
    }
  };
  // Whether the page has read its settings (the guide opens, or not, at once
  // after), and whether the guide is showing.
  const guide = (browser) => browser.execute(async () => {
    const { currentSettings } = await import('/settings/settings.js');
    return { read: currentSettings().seen_features.length > 0, open: !document.getElementById('setup-modal').hidden };
  });

  test('finished without "Don\'t show this again", it is stored as done and does not return at the next launch', async () => {
    home = scratchDir('velk-e2e-guide-');
    program = await startProgram({ home });
    let { browser } = program;
    await waitForPage(browser);
    await browser.$('#setup-modal').waitForDisplayed({ timeout: 10000 });
    assert.equal(await browser.execute(() => document.getElementById('setup-dont').checked), false);
    for (let i = 0; i < 5; i += 1) {
      const last = await browser.execute(() => document.getElementById('setup-next').textContent === 'Finish');
      await browser.$('#setup-next').click();
      if (last) break;
    }
    await browser.$('#setup-modal').waitForDisplayed({ reverse: true, timeout: 5000 });
    // Finish also marks every feature seen: once that is on disk, so is all Finish stores.
    await browser.waitUntil(() => (settingsFile().seen_features ?? []).length > 0,
      { timeout: 10000, timeoutMsg: 'Finish stored nothing' });
    assert.equal(settingsFile().setup_done, true);
    await program.stop();
    program = null;

    program = await startProgram({ home });
    ({ browser } = program);
    await waitForPage(browser);
    await browser.waitUntil(async () => (await guide(browser)).read, { timeout: 10000, timeoutMsg: 'the page did not read its settings' });
    assert.deepEqual(await guide(browser), { read: true, open: false });
  });
});

describe('a normal start', { skip: e2eSkipReason() ?? false }, () => {
  test('refuses the folder-answer switch without --automation', () => {
    const home = fs.mkdtempSync(path.join(process.env.VELK_TEST_TMP ?? os.tmpdir(), 'velk-switch-'));
    try {
      const started = spawnSync(process.env.VELK_PROGRAM, ['--folder-answer=/tmp'], { encoding: 'utf8', timeout: 30000, env: { ...process.env, HOME: home } });
      assert.equal(started.status, 2);
      assert.match(started.stderr, /--folder-answer is a test switch and needs --automation/);
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
