// The page's start, its action wiring and its reporting, in headless
// Chromium with the stand-in bridge.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../tests/page/support/browser.mjs';

// Actions whose areas are built in their own changes; each area takes its
// names off this list as it adds their handlers.
const NOT_BUILT_YET = new Set([
  'open-privacy',
  'close-fda', 'open-fda-pane',
]);

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

describe('start-up', () => {
  test('in the app: every page file loads, the version tag, the settings read, no errors', async () => {
    const page = await chrome.open({ version: '0.7.16' });
    await page.page.evaluate(() => document.fonts.ready);
    assert.deepEqual(page.missing, []);
    assert.deepEqual(await page.page.evaluate(() => [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`)
      .filter((f) => !f.endsWith('loaded') && !f.endsWith('unloaded'))), []);
    assert.equal(await page.text('#app-ver'), 'v0.7.16');
    const commands = (await page.calls()).map((call) => call.command);
    assert.ok(commands.indexOf('sync_registry_from_known') < commands.indexOf('load_settings'), commands.join());
    assert.deepEqual(page.errors, []);
    assert.equal(await page.shown('#view-setup'), true);
    assert.equal(await page.shown('#view-history'), false);
    await page.close();
  });

  test('in a plain browser: the tag reads "preview" and commands answer null without an error', async () => {
    const page = await chrome.open({ preview: true });
    assert.equal(await page.text('#app-ver'), 'preview');
    assert.equal(await page.run('bridge.js', (m) => m.invoke('drives')), null);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('every data-action of the page has a handler, and no control carries an inline handler or style', async () => {
    const page = await chrome.open();
    const names = await page.page.evaluate(() => [...document.querySelectorAll('[data-action]')].map((n) => n.dataset.action));
    const handled = new Set(await page.run('app.js', (m) => Object.keys(m.ACTIONS)));
    const missing = [...new Set(names)].filter((name) => !handled.has(name) && !NOT_BUILT_YET.has(name));
    assert.deepEqual(missing, []);
    for (const name of NOT_BUILT_YET) assert.ok(!handled.has(name), `${name} is built: take it off NOT_BUILT_YET`);
    const inline = await page.page.evaluate(() => [...document.querySelectorAll('*')]
      .filter((n) => n.hasAttribute('style') || [...n.attributes].some((a) => a.name.startsWith('on')))
      .map((n) => n.outerHTML.slice(0, 80)));
    assert.deepEqual(inline, []);
    await page.close();
  });
});

describe('reporting', () => {
  test('a refusal nobody caught shows in the notice strip for 9 seconds', async () => {
    const page = await chrome.open({ replies: { eject_drive: { error: 'The drive is busy.' } } });
    await page.run('bridge.js', (m) => { m.invoke('eject_drive', { path: '/media/x' }); });
    await page.tick(0);
    assert.equal(await page.text('#app-notice'), 'Something did not complete: The drive is busy.');
    await page.tick(8999);
    assert.equal(await page.shown('#app-notice'), true);
    await page.tick(1);
    assert.equal(await page.shown('#app-notice'), false);
    await page.close();
  });

  test('a second notice replaces the first and stays its own 9 seconds', async () => {
    const page = await chrome.open();
    await page.run('dialogs/notice.js', (m) => m.showNotice('First'));
    await page.tick(5000);
    await page.run('dialogs/notice.js', (m) => m.showNotice('Second'));
    await page.tick(8000);
    assert.equal(await page.text('#app-notice'), 'Second');
    assert.equal(await page.shown('#app-notice'), true);
    await page.tick(1000);
    assert.equal(await page.shown('#app-notice'), false);
    await page.close();
  });

  test('a notice while the page is scrolled down shows under the header, in view', async () => {
    const page = await chrome.open({ viewport: { width: 720, height: 600 } });
    // Hide a drive or change a setting at the foot of a long section.
    await page.run('settings/settings.js', (m) => m.openSettingsPage('maintenance'));
    const scrolled = await page.page.evaluate(() => { window.scrollTo(0, document.body.scrollHeight); return window.scrollY; });
    assert.ok(scrolled > 300, `the page scrolled only ${scrolled} px`);
    await page.run('dialogs/notice.js', (m) => m.settingSaveFailed('The drive is read-only.'));
    const place = await page.page.evaluate(() => {
      const strip = document.getElementById('app-notice').getBoundingClientRect();
      const header = document.querySelector('.app-header').getBoundingClientRect();
      const topmost = document.elementFromPoint(strip.left + strip.width / 2, strip.top + strip.height / 2);
      return { belowHeader: strip.top >= header.bottom, inView: strip.bottom <= window.innerHeight, onTop: !!topmost && topmost.id === 'app-notice' };
    });
    assert.deepEqual(place, { belowHeader: true, inView: true, onTop: true });
    // The header's menu still opens over it.
    await page.page.click('#overflow-btn');
    const covered = await page.page.$$eval('#overflow-menu .menu-item', (items) => items.map((item) => {
      const box = item.getBoundingClientRect();
      return item.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    }));
    assert.deepEqual(covered, [true, true, true]);
    await page.close();
  });

  test('invokeQuiet logs a refusal and answers null; invoke passes the sentence on', async () => {
    const page = await chrome.open({ replies: { news_messages: { error: 'offline' }, check_for_update: { value: { latest: '0.8.0' } } } });
    assert.equal(await page.run('bridge.js', (m) => m.invokeQuiet('news_messages')), null);
    assert.ok(page.console.some((line) => line.startsWith('news_messages failed (quiet)')), page.console.join('\n'));
    assert.deepEqual(await page.run('bridge.js', (m) => m.invokeQuiet('check_for_update')), { latest: '0.8.0' });
    assert.equal(await page.run('bridge.js', (m) => m.invoke('news_messages').catch((e) => `refused: ${e}`)), 'refused: offline');
    // The page's own read of the news at start comes first.
    assert.deepEqual((await page.calls('news_messages')).slice(-2), [{}, {}]);
    await page.close();
  });
});

describe('header', () => {
  test('tabs switch views and mark themselves; Settings marks its button', async () => {
    const page = await chrome.open();
    await page.page.click('#seg-history');
    assert.equal(await page.shown('#view-history'), true);
    assert.equal(await page.shown('#view-setup'), false);
    assert.deepEqual(await page.page.$$eval('.is-active', (n) => n.map((x) => x.id)), ['seg-history']);
    await page.page.click('#settings-btn');
    assert.equal(await page.shown('#view-settings'), true);
    assert.deepEqual(await page.page.$$eval('.is-active', (n) => n.map((x) => x.id)), ['settings-btn']);
    await page.page.click('[data-action="view-setup"]');
    assert.equal(await page.shown('#view-setup'), true);
    await page.close();
  });

  test('the More menu opens and closes on its button, outside clicks, its items and Escape', async () => {
    const page = await chrome.open();
    const open = () => page.page.$eval('#overflow-menu', (n) => !n.hidden);
    await page.page.click('#overflow-btn');
    assert.equal(await open(), true);
    assert.equal(await page.page.$eval('#overflow-btn', (n) => n.getAttribute('aria-expanded')), 'true');
    await page.page.click('#overflow-btn');
    assert.equal(await open(), false);
    await page.page.click('#overflow-btn');
    await page.page.click('.stage', { offset: { x: 5, y: 5 } });
    assert.equal(await open(), false);
    await page.page.click('#overflow-btn');
    await page.page.keyboard.press('Escape');
    assert.equal(await open(), false);
    await page.page.click('#overflow-btn');
    await page.page.click('#recheck-menu-btn');
    assert.equal(await open(), false);
    await page.page.click('#overflow-btn');
    await page.page.click('#seg-history');
    assert.equal(await open(), false);
    await page.close();
  });
});
