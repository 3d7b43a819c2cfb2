// The Black box in headless Chromium with the stand-in bridge: its two lists
// following the tray, the consent that scans the card first, and the wrap
// without a backup.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { GB, cardDrive, drive } from '../../tests/page/support/drives_fixture.mjs';

const A001 = cardDrive({ path: '/media/u/A001', label: 'A001', letter: 'A001' });
const WRAPPED = cardDrive({ path: '/dev/sdc1', label: 'B002', total_bytes: 0, free_bytes: 0, wrapped: true, wrapped_nb: true });
const CLIPS = { clips: 12, files: 14, bytes: 3 * GB, on_record: false };

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const lists = (page) => page.page.evaluate(() => {
  const rows = (id) => [...document.getElementById(id).children].map((n) => n.textContent);
  return { wrappable: rows('bb-wrappable'), wrapped: rows('bb-wrapped') };
});
const consent = (page) => page.page.evaluate(() => {
  const wrap = document.getElementById('bb-wrap');
  const cancel = document.getElementById('bb-cancel');
  const well = document.querySelector('#bb-body .scan-well');
  return {
    open: !document.getElementById('bb-modal').hidden,
    title: document.getElementById('bb-title').textContent,
    well: well ? [well.textContent, well.classList.contains('is-plain')] : null,
    tick: !!document.getElementById('bb-tick'),
    wrap: [wrap.textContent, wrap.disabled, wrap.classList.contains('btn-primary')],
    cancelPrimary: cancel.classList.contains('btn-primary'),
    focused: document.activeElement && document.activeElement.id,
  };
});

async function openBlackbox(drives, replies = {}) {
  const page = await chrome.open({ replies: { drives: { value: drives }, ...replies } });
  await page.tick(0);
  await page.run('settings/settings.js', (m) => m.openSettingsPage('maintenance'));
  await page.page.click('#bb-toggle');
  return page;
}

const wrapButton = (page, path) => page.page.click(`#bb-wrappable .bb-row[data-path="${path}"] button`);

describe('the lists', () => {
  test('cards that can be wrapped and wrapped cards come from the tray; Open and Close toggle the section', async () => {
    const page = await openBlackbox([
      A001, WRAPPED, drive({ path: '/media/u/RAID' }), cardDrive({ path: '/media/u/SLOT', total_bytes: 0, free_bytes: 0 }),
    ]);
    assert.deepEqual([await page.shown('#bb-section'), await page.text('#bb-toggle')], [true, 'Close']);
    assert.deepEqual(await lists(page), { wrappable: ['A001Card · 64 GBWrap…'], wrapped: ['B002Wrapped · not backed upUnwrap…'] });
    await page.page.click('#bb-toggle');
    assert.deepEqual([await page.shown('#bb-section'), await page.text('#bb-toggle')], [false, 'Open']);
    await page.close();
  });

  test('a poll redraws a list only when what it shows changes; empty lists say so', async () => {
    const page = await openBlackbox([A001]);
    await page.page.evaluate(() => { window.row = document.querySelector('#bb-wrappable .bb-row'); });
    await page.setReply('drives', { value: [{ ...A001, free_bytes: 2 * GB }] });
    await page.tick(2500);
    assert.equal(await page.page.evaluate(() => window.row === document.querySelector('#bb-wrappable .bb-row')), true);
    await page.setReply('drives', { value: [] });
    await page.tick(2500);
    assert.deepEqual(await lists(page), { wrappable: ['No cards in the reader.'], wrapped: ['No wrapped cards in the reader.'] });
    await page.close();
  });

  test('Unwrap… runs the tray\'s unwrap, reading "Unwrapping…" meanwhile', async () => {
    const page = await openBlackbox([WRAPPED], { reverse_fake_format: { hold: true } });
    await page.page.click('#bb-wrapped button');
    await page.tick(0);
    await page.page.click('#ask-modal .btn-primary');
    await page.tick(0);
    assert.deepEqual(await page.page.$eval('#bb-wrapped button', (n) => [n.textContent, n.disabled]), ['Unwrapping…', true]);
    assert.deepEqual(await page.calls('reverse_fake_format'), [{ handle: '/dev/sdc1' }]);
    await page.close();
  });
});

describe('the consent', () => {
  test('a card with clips waits for the tick box, and Cancel holds the focus so Enter leaves the card alone', async () => {
    const page = await openBlackbox([A001], { blackbox_scan: { value: CLIPS } });
    await wrapButton(page, A001.path);
    await page.tick(0);
    assert.deepEqual(await page.calls('blackbox_scan'), [{ path: A001.path }]);
    assert.deepEqual(await consent(page), {
      open: true, title: 'Wrap A001 without a backup', well: ['12 clips · 3.0 GBNo verified offload of this card on record', false],
      tick: true, wrap: ['Wrap without backup', true, false], cancelPrimary: true, focused: 'bb-cancel',
    });
    await page.page.keyboard.press('Enter');
    await page.tick(0);
    assert.equal((await consent(page)).open, false);
    assert.deepEqual(await page.calls('fake_format_card_no_backup'), []);
    await wrapButton(page, A001.path);
    await page.tick(0);
    await page.page.click('#bb-tick');
    assert.equal((await consent(page)).wrap[1], false);
    await page.close();
  });

  test('the quiet wrap button looks disabled until the box is ticked', async () => {
    const page = await openBlackbox([A001], { blackbox_scan: { value: CLIPS } });
    // No fades: the look is read the moment it changes.
    await page.page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }, { name: 'prefers-reduced-motion', value: 'reduce' }]);
    await wrapButton(page, A001.path);
    await page.tick(0);
    const look = () => page.page.$eval('#bb-wrap', (n) => [n.disabled, Number(getComputedStyle(n).opacity)]);
    const [disabled, faded] = await look();
    assert.equal(disabled, true);
    assert.ok(faded <= 0.5, `a disabled quiet button is drawn at ${faded}`);
    await page.page.click('#bb-tick');
    assert.deepEqual(await look(), [false, 1]);
    await page.close();
  });

  test('an offload log on the card gives a plain well; an empty card a plain "Wrap", enabled at once', async () => {
    const page = await openBlackbox([A001], { blackbox_scan: [{ value: { ...CLIPS, on_record: true } }, { value: { clips: 0, files: 2, bytes: 10, on_record: false } }] });
    await wrapButton(page, A001.path);
    await page.tick(0);
    const logged = await consent(page);
    assert.deepEqual([logged.well, await page.text('#bb-tick + span')],
      [['12 clips · 3.0 GBA Velk offload log is on this card', true], 'Wrap the card.']);
    await page.page.keyboard.press('Escape');
    await wrapButton(page, A001.path);
    await page.tick(0);
    assert.deepEqual(await consent(page), {
      open: true, title: 'Wrap A001', well: null, tick: false, wrap: ['Wrap', false, true], cancelPrimary: false, focused: 'bb-cancel',
    });
    await page.close();
  });

  test('an unreadable card is never offered for wrapping', async () => {
    const page = await openBlackbox([A001], { blackbox_scan: { error: 'Input/output error' } });
    await wrapButton(page, A001.path);
    await page.tick(0);
    assert.equal((await consent(page)).open, false);
    assert.deepEqual(page.alerts.map((a) => a.message), ['Could not read this card, so it will not be wrapped.\n\n' +
      'An unreadable card might be damaged - have the footage looked at before anything is written to it.\n\nInput/output error']);
    await page.close();
  });
});

describe('the wrap', () => {
  test('wraps with the scan\'s counts, says so, and polls the drives; a refusal is the program\'s sentence', async () => {
    for (const outcome of ['wrapped', 'refused']) {
      const page = await openBlackbox([A001], {
        blackbox_scan: { value: CLIPS },
        fake_format_card_no_backup: outcome === 'wrapped' ? { value: null } : { error: 'the card is read-only' },
      });
      await wrapButton(page, A001.path);
      await page.tick(0);
      await page.page.click('#bb-tick');
      const polls = (await page.calls('drives')).length;
      await page.page.click('#bb-wrap');
      await page.tick(0);
      assert.deepEqual(await page.calls('fake_format_card_no_backup'), [{ path: A001.path, clips: 12, bytes: 3 * GB }], outcome);
      assert.equal((await consent(page)).open, false, outcome);
      assert.equal((await page.calls('drives')).length, polls + 1, outcome);
      assert.deepEqual(page.alerts.map((a) => a.message), [outcome === 'wrapped'
        ? '"A001" is wrapped, and marked "not backed up".\n\nThe camera will offer to format it on the next insert. ' +
          'It now sits under Wrapped cards here in the Black box, and Unwrap there brings it back unchanged.'
        : 'Could not wrap the card.\n\nthe card is read-only'], outcome);
      await page.close();
    }
  });
});
