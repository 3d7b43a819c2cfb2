// The update banner, its dots, the manual checks and the install in place,
// in headless Chromium with the stand-in bridge and its updater.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';

const PAGE_09 = 'https://www.velk.example/velk/0.9/';
const NEWER = { latest: '0.9.0', url: PAGE_09 };

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const dots = (page) => Promise.all([page.shown('#upd-dot-btn'), page.page.$eval('#upd-dot-item', (n) => !n.hidden)]);
const link = (page) => page.page.$eval('#upd-get', (n) => [n.textContent, n.getAttribute('aria-disabled') === 'true']);
const question = (page) => page.page.evaluate(() => ({
  open: !document.getElementById('ask-modal').hidden,
  title: document.getElementById('ask-title').textContent,
  body: [...document.querySelectorAll('#ask-body p')].map((p) => p.textContent),
  markup: document.querySelectorAll('#ask-modal img, #ask-modal b').length,
}));
const answer = async (page, yes) => {
  await page.page.click(yes ? '#ask-modal .btn-primary' : '#ask-modal .btn-quiet');
  await page.tick(0);
};

async function openSettingsCheck(page) {
  await page.run('settings/settings.js', (m) => m.openSettingsPage('maintenance'));
}

describe('the notice', () => {
  test('a newer version found at start shows the banner and both dots; dismissed, the dots stay lit', async () => {
    const page = await chrome.open({ replies: { check_for_update: { value: NEWER } } });
    await page.tick(0);
    assert.equal(await page.shown('#upd-banner'), true);
    assert.equal(await page.text('#upd-ver'), '0.9.0');
    assert.deepEqual(await dots(page), [true, true]);
    await page.page.click('#upd-banner [data-action="dismiss-update"]');
    assert.equal(await page.shown('#upd-banner'), false);
    assert.deepEqual(await dots(page), [true, true]);
    await page.close();

    const current = await chrome.open({ replies: { check_for_update: { value: null } } });
    await current.tick(0);
    assert.equal(await current.shown('#upd-banner'), false);
    assert.deepEqual(await dots(current), [false, false]);
    assert.deepEqual(current.errors, []);
    await current.close();
  });
});

describe('the manual check', () => {
  test('from Settings the answer lands in the row, with "Check now" disabled meanwhile', async () => {
    const cases = [
      [{ value: { notice: null, current: '0.7.16', failed: false } }, 'You are on the newest version (0.7.16).', false],
      [{ value: { notice: NEWER, current: '0.7.16', failed: false } }, 'Velk 0.9.0 is available. Get the update', true],
      [{ value: { notice: null, current: '0.7.16', failed: true } }, 'Could not reach the update server - check your connection and try again.', true],
      [{ value: null }, 'Could not reach the update server - check your connection and try again.', true],
      [{ error: 'the program is busy' }, 'The check failed - try again in a moment.', true],
    ];
    for (const [reply, shown, dotsLit] of cases) {
      const page = await chrome.open({ replies: { check_for_update: { value: { latest: '0.8.0', url: PAGE_09 } }, check_for_update_now: { hold: true } } });
      await page.tick(0);
      await openSettingsCheck(page);
      await page.page.click('#chk-upd-btn');
      assert.equal(await page.text('#chk-upd-result'), 'Checking…');
      assert.equal(await page.page.$eval('#chk-upd-btn', (n) => n.disabled), true);
      await page.release('check_for_update_now', reply);
      await page.tick(0);
      assert.equal(await page.text('#chk-upd-result'), shown, JSON.stringify(reply));
      assert.equal(await page.page.$eval('#chk-upd-btn', (n) => n.disabled), false);
      assert.deepEqual(await dots(page), [dotsLit, dotsLit], JSON.stringify(reply));
      assert.deepEqual(page.alerts, []);
      await page.close();
    }
  });

  test('an offer in the Settings row installs like the banner\'s link', async () => {
    const page = await chrome.open({ replies: { check_for_update_now: { value: { notice: NEWER, current: '0.7.16', failed: false } } } });
    await openSettingsCheck(page);
    await page.page.click('#chk-upd-btn');
    await page.tick(0);
    assert.equal(await page.text('#upd-ver'), '0.9.0');
    await page.page.click('#chk-upd-result a');
    await page.tick(0);
    assert.deepEqual(await page.calls('updater.check'), [{}]);
    await page.close();
  });

  test('from the menu an unreachable server is an alert, and a newer version only the banner', async () => {
    const page = await chrome.open({ replies: { check_for_update_now: [
      { value: { notice: null, current: '0.7.16', failed: true } },
      { value: { notice: NEWER, current: '0.7.16', failed: false } },
    ] } });
    for (let i = 0; i < 2; i += 1) {
      await page.page.click('#overflow-btn');
      await page.page.click('#upd-menu-btn');
      await page.tick(0);
    }
    assert.deepEqual(page.alerts.map((a) => a.message), ['Could not reach the update server - check your connection and try again.']);
    assert.equal(await page.text('#chk-upd-result'), '');
    assert.equal(await page.shown('#upd-banner'), true);
    assert.equal(await page.text('#upd-ver'), '0.9.0');
    await page.close();
  });

  test('in a plain browser it says it runs in the app and asks nothing', async () => {
    const page = await chrome.open({ preview: true });
    // The preview reads no settings, so the set-up guide greets it first.
    await page.page.click('[data-action="setup-later"]');
    await openSettingsCheck(page);
    await page.page.click('#chk-upd-btn');
    await page.tick(0);
    assert.equal(await page.text('#chk-upd-result'), '(runs in the app)');
    assert.deepEqual(page.alerts, []);
    await page.close();
  });
});

describe('installing in place', () => {
  const PENDING = { version: '0.9.0', notes: '<img src=x>Faster checks.\n\n<b>Fixes.</b>' };

  async function withBanner(replies = {}) {
    const page = await chrome.open({ replies: { check_for_update: { value: NEWER }, 'updater.check': { value: PENDING }, ...replies } });
    await page.tick(0);
    await page.run('state/cards.js', (m) => {
      window.copying = false;
      m.setRunProbe(() => window.copying);
    });
    return page;
  }

  test('asks with the notes as text, names every stage on the link, and restarts', async () => {
    const page = await withBanner({ 'updater.install': { hold: true } });
    await page.page.click('#upd-get');
    await page.tick(0);
    assert.deepEqual(await link(page), ['Checking…', true]);
    assert.deepEqual(await question(page), {
      open: true,
      title: 'Install Velk 0.9.0?',
      body: ['<img src=x>Faster checks.', '<b>Fixes.</b>', 'Velk will close briefly and reopen. Your settings and footage are not touched.'],
      markup: 0,
    });
    await answer(page, true);
    assert.deepEqual(await link(page), ['Downloading…', true]);
    assert.deepEqual(await page.calls('updater.install'), [{ version: '0.9.0' }]);
    await page.page.click('#upd-get');
    await page.tick(0);
    assert.equal((await page.calls('updater.check')).length, 1, 'a second click started nothing');

    const labels = [];
    for (const event of [
      { event: 'Started', content_length: 2000 }, { event: 'Progress', chunk_length: 1000 },
      { event: 'Progress', chunk_length: 1000 }, { event: 'Finished' },
    ]) {
      await page.emit('update-progress', event);
      labels.push((await link(page))[0]);
    }
    assert.deepEqual(labels, ['Downloading…', 'Downloading… 50%', 'Downloading… 99%', 'Installing…']);
    await page.release('updater.install', { value: { version: '0.9.0' } });
    await page.tick(0);
    assert.deepEqual(await link(page), ['Restarting…', true]);
    assert.deepEqual(await page.calls('process.relaunch'), [{}]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a copy started during the download, or a refused restart, ends in the "installed" banner', async () => {
    const refusal = 'Velk is copying right now, so it was not restarted; quit it and open it again once the offload has finished';
    for (const way of ['copy started', 'restart refused']) {
      const page = await withBanner({ 'updater.install': { hold: true }, 'process.relaunch': { error: refusal } });
      await page.page.click('#upd-get');
      await page.tick(0);
      await answer(page, true);
      if (way === 'copy started') await page.page.evaluate(() => { window.copying = true; });
      await page.release('updater.install', { value: { version: '0.9.0' } });
      await page.tick(0);
      assert.equal(await page.text('#upd-banner'),
        'Velk 0.9.0 is installed. Quit Velk and open it again to finish - your settings and footage are untouched.', way);
      assert.equal(await page.shown('#upd-banner'), true);
      assert.equal((await page.calls('process.relaunch')).length, way === 'copy started' ? 0 : 1, way);
      await page.close();
    }
  });

  test('during a copy the link only alerts; nothing is downloaded', async () => {
    const page = await withBanner();
    await page.page.evaluate(() => { window.copying = true; });
    await page.page.click('#upd-get');
    await page.tick(0);
    assert.deepEqual(page.alerts.map((a) => a.message), ['Velk is copying right now.\n\nThe update will still be here when the offload has finished.']);
    assert.deepEqual(await page.calls('updater.check'), []);
    assert.deepEqual(await link(page), ['Get the update', false]);
    await page.close();
  });

  test('a failure at any stage offers the download page, which opens through the program', async () => {
    const cases = [
      { 'updater.check': { error: 'Velk cannot replace its own program file' } },
      { 'updater.install': { error: 'the update\'s signature does not verify' } },
    ];
    for (const replies of cases) {
      const page = await withBanner(replies);
      await page.page.click('#upd-get');
      await page.tick(0);
      if (!replies['updater.check']) await answer(page, true);
      const asked = await question(page);
      assert.deepEqual([asked.title, asked.body], ['The update could not install automatically.', ['Open the download page instead?']]);
      assert.deepEqual(await link(page), ['Get the update', false]);
      await answer(page, true);
      assert.deepEqual(await page.calls('updater_open_download_page'), [{ url: PAGE_09 }]);
      assert.deepEqual(await page.calls('process.relaunch'), []);
      await page.close();
    }
  });

  test('no pending update opens the download page; No to the question changes nothing', async () => {
    const page = await withBanner({ 'updater.check': [{ value: null }, { value: PENDING }] });
    await page.page.click('#upd-get');
    await page.tick(0);
    assert.deepEqual(await page.calls('updater_open_download_page'), [{ url: PAGE_09 }]);
    assert.deepEqual(await link(page), ['Get the update', false]);
    await page.page.click('#upd-get');
    await page.tick(0);
    await answer(page, false);
    assert.deepEqual(await link(page), ['Get the update', false]);
    assert.deepEqual(await page.calls('updater.install'), []);
    await page.close();
  });

  test('without an updater the link opens the download page: through the program, or in a browser tab', async () => {
    const app = await chrome.open({ services: false, replies: { check_for_update: { value: NEWER } } });
    await app.tick(0);
    await app.page.click('#upd-get');
    await app.tick(0);
    assert.deepEqual(await app.calls('updater_open_download_page'), [{ url: PAGE_09 }]);
    await app.close();

    const browser = await chrome.open({ preview: true });
    await browser.page.evaluate(() => { window.opened = []; window.open = (url) => { window.opened.push(url); }; });
    await browser.run('updates/updates.js', (m) => m.openUpdate());
    assert.deepEqual(await browser.page.evaluate(() => window.opened), ['https://www.velk.example/velk/']);
    await browser.close();
  });

  test('an address from the server that is not the maker\'s https site is never opened', async () => {
    const page = await chrome.open({ services: false, replies: { check_for_update: { value: { latest: '0.9.0', url: 'http://evil.example/velk.deb' } } } });
    await page.tick(0);
    await page.page.click('#upd-get');
    await page.tick(0);
    assert.deepEqual(await page.calls('updater_open_download_page'), [{ url: 'https://www.velk.example/velk/' }]);
    await page.close();
  });
});
