// The backup re-check dialog in headless Chromium with the stand-in bridge:
// the folder choice, progress, Stop, closing while a check runs, and the
// verdict with its problem lists.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';

const FOLDER = '/media/u/RAID/Shoot/A001';
const STOPPED = 'Stopped. Nothing was changed - checking only reads. Run it again any time.';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const dialog = (page) => page.page.evaluate(() => {
  const text = (id) => { const n = document.getElementById(id); return n ? n.textContent : null; };
  const strip = document.getElementById('chk-strip');
  return {
    open: !document.getElementById('chk-modal').hidden,
    counter: text('chk-counter'),
    file: text('chk-file'),
    bar: document.getElementById('chk-bar') ? document.getElementById('chk-bar').style.width : null,
    stop: document.getElementById('chk-stop') ? [text('chk-stop'), document.getElementById('chk-stop').disabled] : null,
    pick: text('chk-pick'),
    headline: text('chk-headline'),
    summary: text('chk-summary'),
    dial: document.getElementById('chk-dial') ? [...document.getElementById('chk-dial').classList].filter((c) => c !== 'dial') : null,
    problems: [...document.querySelectorAll('#chk-body .chk-problems')].map((g) => [...g.children].map((n) => n.textContent)),
    strip: strip ? [strip.textContent, strip.classList.contains('is-calm')] : null,
  };
});

async function openDialog(page) {
  await page.page.click('#overflow-btn');
  await page.page.click('#recheck-menu-btn');
  await page.tick(0);
}

async function startCheck(page) {
  await openDialog(page);
  await page.page.click('#chk-pick');
  await page.tick(0);
}

describe('a check', () => {
  test('reads the manifest, follows the progress events, and shows an intact archive', async () => {
    const page = await chrome.open({ replies: { pick_folder: { value: FOLDER }, check_archive: { hold: true } } });
    await openDialog(page);
    const idle = await dialog(page);
    assert.deepEqual([idle.open, idle.pick, idle.strip], [true, 'Choose a card folder', null]);
    assert.equal(await page.text('#chk-body .chk-hint'),
      'Pick the card folder Velk created (it contains a _verification folder). Nothing is ever written or changed - checking only reads.');

    await page.page.click('#chk-pick');
    await page.tick(0);
    assert.deepEqual(await page.calls('check_archive'), [{ path: FOLDER }]);
    let shown = await dialog(page);
    assert.deepEqual([shown.counter, shown.file, shown.bar, shown.stop], ['Reading manifest…', '', '', ['Stop', false]]);

    await page.emit('archive-progress', { done: 1, total: 3, file: 'DCIM/<b>C0001</b>.MP4' });
    shown = await dialog(page);
    assert.deepEqual([shown.counter, shown.file, shown.bar], ['1 of 3 files re-checked', 'DCIM/<b>C0001</b>.MP4', '33%']);
    assert.equal(await page.page.$$eval('#chk-file *', (n) => n.length), 0, 'a file name is text');

    await page.release('check_archive', { value: {
      manifest: `${FOLDER}/_verification/manifest.mhl`, total: 3, verified: 3, mismatched: [], missing: [], mismatched_count: 0, missing_count: 0,
    } });
    await page.tick(0);
    shown = await dialog(page);
    assert.deepEqual([shown.headline, shown.summary, shown.dial, shown.problems, shown.pick],
      ['Archive intact', '3 of 3 files verified · 0 corrupted · 0 missing', ['is-safe'], [], 'Check another']);
    // Nothing listens once the check is over.
    await page.emit('archive-progress', { done: 9, total: 9, file: 'late' });
    assert.equal((await dialog(page)).headline, 'Archive intact');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('problems are listed by kind, names as text, with how many more the program left out', async () => {
    const page = await chrome.open({ replies: { pick_folder: { value: FOLDER }, check_archive: { value: {
      manifest: 'm', total: 305, verified: 52, mismatched: ['A/<img src=x onerror="window.hit=1">.MOV', 'A/2.MOV'], mismatched_count: 252,
      missing: ['B/9.MOV'], missing_count: 1,
    } } } });
    await startCheck(page);
    const shown = await dialog(page);
    assert.deepEqual([shown.headline, shown.summary, shown.dial],
      ['Problems found', '52 of 305 files verified · 252 corrupted · 1 missing', ['is-fail']]);
    assert.deepEqual(shown.problems, [
      ['Corrupted (bytes no longer match)', 'A/<img src=x onerror="window.hit=1">.MOV', 'A/2.MOV', '…and 250 more'],
      ['Missing', 'B/9.MOV'],
    ]);
    assert.equal(await page.page.evaluate(() => window.hit), undefined);
    await page.close();
  });

  test('an empty hash list reads "Empty manifest" on a red dial', async () => {
    const page = await chrome.open({ replies: { pick_folder: { value: FOLDER }, check_archive: { value: {
      manifest: 'm', total: 0, verified: 0, mismatched: [], missing: [], mismatched_count: 0, missing_count: 0,
    } } } });
    await startCheck(page);
    const shown = await dialog(page);
    assert.deepEqual([shown.headline, shown.summary, shown.dial], ['Empty manifest', '0 of 0 files verified · 0 corrupted · 0 missing', ['is-fail']]);
    await page.close();
  });
});

describe('focus', () => {
  test('opened from "More", the dialog gives the focus back to the "More" button when it closes', async () => {
    const page = await chrome.open();
    for (const close of ['button', 'escape']) {
      await openDialog(page);
      assert.equal((await dialog(page)).open, true, close);
      if (close === 'button') await page.page.click('#chk-modal [data-action="close-chk"]');
      else await page.page.keyboard.press('Escape');
      assert.equal((await dialog(page)).open, false, close);
      assert.equal(await page.focusedId(), 'overflow-btn', close);
    }
    await page.close();
  });
});

describe('stopping and refusals', () => {
  test('Stop asks the program to stop, and its "[stopped]" answer reads calmly on the idle dialog', async () => {
    const page = await chrome.open({ replies: { pick_folder: { value: FOLDER }, check_archive: { hold: true } } });
    await startCheck(page);
    await page.page.click('#chk-stop');
    await page.tick(0);
    assert.deepEqual((await dialog(page)).stop, ['Stopping…', true]);
    assert.deepEqual(await page.calls('cancel_archive_check'), [{}]);
    await page.release('check_archive', { error: '[stopped] archive check stopped' });
    await page.tick(0);
    const shown = await dialog(page);
    assert.deepEqual([shown.pick, shown.strip], ['Choose a card folder', [STOPPED, true]]);
    await page.close();
  });

  test('closing the dialog by any means while a check runs stops the check', async () => {
    for (const how of ['Close', 'Escape', 'backdrop']) {
      const page = await chrome.open({ replies: { pick_folder: { value: FOLDER }, check_archive: { hold: true } } });
      await startCheck(page);
      if (how === 'Close') await page.page.click('#chk-modal [data-action="close-chk"]');
      else if (how === 'Escape') await page.page.keyboard.press('Escape');
      else await page.page.mouse.click(5, 5);
      await page.tick(0);
      assert.equal((await dialog(page)).open, false, how);
      assert.deepEqual(await page.calls('cancel_archive_check'), [{}], how);
      await page.close();
    }
  });

  test('a refusal shows the program\'s sentence in a red strip on the idle dialog', async () => {
    const sentence = 'no checksum manifest found - pick the card folder that Velk offloaded (it contains a _verification folder with manifest.mhl)';
    const page = await chrome.open({ replies: { pick_folder: { value: '/tmp' }, check_archive: { error: sentence } } });
    await startCheck(page);
    const shown = await dialog(page);
    assert.deepEqual([shown.pick, shown.strip], ['Choose a card folder', [sentence, false]]);
    await page.close();
  });

  test('no folder: nothing in the app; in a plain browser, that checking runs in the app', async () => {
    const app = await chrome.open({ replies: { pick_folder: { value: null } } });
    await startCheck(app);
    assert.deepEqual([(await dialog(app)).strip, await app.calls('check_archive')], [null, []]);
    await app.close();

    const browser = await chrome.open({ preview: true });
    // The preview reads no settings, so the set-up guide greets it first.
    await browser.page.click('[data-action="setup-later"]');
    await startCheck(browser);
    assert.deepEqual((await dialog(browser)).strip,
      ['Archive checking runs in the installed app - this preview has no engine attached.', false]);
    await browser.close();
  });
});
