// Disk access and the start-up prompts in headless Chromium with the
// stand-in bridge: the refused-reading banner, no access guide on Linux,
// the installer tidy-up offer and the header's "More" menu.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { SETTINGS } from '../../tests/page/support/settings.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const status = (access) => ({
  state: 'readable', copies: 0, folders: 0, checked: 0, date: '', partial: false, access, unanswered: [],
  session: null, no_media: false, pending: [], asleep: [], check_secs: 10,
});
const INSTALLERS = [
  { path: '/home/u/Downloads/velk_1.4_aarch64.dmg', name: 'velk_1.4_aarch64.dmg' },
  { path: '/home/u/Downloads/velk_<b>1.5</b>_aarch64.dmg', name: 'velk_<b>1.5</b>_aarch64.dmg' },
];

describe('disk access on Linux', () => {
  test('a card whose reading is refused raises the banner, with no settings button; no access guide at start', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: SETTINGS }, card_status: { value: status('denied') } } });
    await page.tick(0);
    assert.equal(await page.shown('#access-banner'), false);
    const token = await page.run('cards/reading.js', (m) => m.addCardEntry('/media/u/A001', 'A001').token);
    for (let i = 0; i < 3; i += 1) await page.tick(0);
    assert.equal(await page.shown('#access-banner'), true);
    assert.equal(await page.text('#access-title'), 'Linux did not let Velk read the card.');
    assert.match(await page.text('#access-text'), /permission denied/);
    assert.equal(await page.page.$$eval('#access-banner a, #access-banner button', (n) => n.length), 0);
    assert.equal(await page.page.$('#fda-modal'), null);
    assert.deepEqual(await page.calls('has_full_disk_access'), []);
    await page.run('cards/removing.js', async (m, t) => {
      const { cards } = await import('/state/cards.js');
      const { renderCards } = await import('/cards/cards.js');
      cards.find((c) => c.token === t).removed = true;
      renderCards();
    }, token);
    assert.equal(await page.shown('#access-banner'), false);
    await page.close();
  });
});

describe('the installer tidy-up offer', () => {
  for (const [answer, command, args] of [
    ['.btn-primary', 'remove_installers', { paths: INSTALLERS.map((i) => i.path) }],
    ['.btn-quiet', 'mark_installers_offered', { names: INSTALLERS.map((i) => i.name) }],
  ]) {
    test(`2.5 s after start the leftover installers are offered; the answer sends ${command}`, async () => {
      const page = await chrome.open({ replies: { load_settings: { value: SETTINGS }, find_leftover_installers: { value: INSTALLERS } } });
      await page.tick(2499);
      assert.deepEqual(await page.calls('find_leftover_installers'), []);
      await page.tick(1);
      assert.equal(await page.shown('#ask-modal'), true);
      assert.equal(await page.text('#ask-title'),
        'Velk is installed and running, so the installer files in your Downloads folder are no longer needed:');
      assert.equal(await page.text('#ask-body'),
        'velk_1.4_aarch64.dmg\nvelk_<b>1.5</b>_aarch64.dmgMove them to the Bin?');
      await page.page.click(`#ask-modal ${answer}`);
      await page.tick(0);
      assert.deepEqual(await page.calls(command), [args]);
      assert.equal((await page.calls('remove_installers')).length + (await page.calls('mark_installers_offered')).length, 1);
      await page.close();
    });
  }
  test('while the set-up guide is open the question waits; it comes once the guide is closed', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: { ...SETTINGS, setup_done: false } }, find_leftover_installers: { value: INSTALLERS.slice(0, 1) } } });
    await page.tick(0);
    assert.equal(await page.shown('#setup-modal'), true);
    await page.tick(2500);
    assert.deepEqual(await page.calls('find_leftover_installers'), [{}]);
    assert.equal(await page.page.$eval('#ask-modal', (n) => !n.hidden).catch(() => false), false);
    await page.page.click('#setup-modal [data-action="setup-later"]');
    await page.tick(0);
    assert.equal(await page.shown('#setup-modal'), false);
    assert.equal(await page.shown('#ask-modal'), true);
    assert.equal(await page.text('#ask-title'),
      'Velk is installed and running, so the installer file in your Downloads folder is no longer needed:');
    await page.close();
  });
});

describe('the "More" menu', () => {
  test('toggles with its expanded state; closes on an item, a click outside, Escape and a view change', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: SETTINGS } } });
    const state = async () => [await page.shown('#overflow-menu'), await page.page.$eval('#overflow-btn', (b) => b.getAttribute('aria-expanded'))];
    await page.page.click('#overflow-btn');
    assert.deepEqual(await state(), [true, 'true']);
    await page.page.click('#overflow-btn');
    assert.deepEqual(await state(), [false, 'false']);
    for (const close of [
      () => page.page.click('#zone-cards'),
      () => page.page.keyboard.press('Escape'),
      () => page.page.click('#seg-history'),
      () => page.page.click('#recheck-menu-btn'),
    ]) {
      await page.page.click('#overflow-btn');
      assert.deepEqual(await state(), [true, 'true']);
      await close();
      assert.deepEqual(await state(), [false, 'false']);
    }
    await page.close();
  });
});
