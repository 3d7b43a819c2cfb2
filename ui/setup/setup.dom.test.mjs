// The set-up guide and the camera dialog, in headless Chromium with the
// stand-in bridge.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { SETTINGS } from '../../tests/page/support/settings.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const NEW = { ...SETTINGS, setup_done: false, seen_features: [] };
const guideOpen = (page) => page.page.$eval('#setup-modal', (n) => !n.hidden);
const step = (page) => page.page.evaluate(() => ({
  title: document.querySelector('#setup-step h3').textContent,
  count: document.getElementById('setup-count').textContent,
  next: document.getElementById('setup-next').textContent,
  back: !document.getElementById('setup-back').classList.contains('is-invisible'),
}));

describe('the set-up guide', () => {
  test('opens while not done, also without settings; never once done', async () => {
    for (const [reply, open] of [[{ value: NEW }, true], [{ error: 'unreadable' }, true], [{ value: SETTINGS }, false]]) {
      const page = await chrome.open({ replies: { load_settings: reply } });
      assert.equal(await guideOpen(page), open, JSON.stringify(reply));
      if (open) assert.deepEqual(await step(page), { title: 'Updates', count: '1 / 5', next: 'Next', back: false });
      await page.close();
    }
  });

  test('each step saves what it shows when it is left; Finish is remembered and clears every new-feature dot', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: { ...NEW, card_log: true } }, set_fake_format: { error: 'disk full' } } });
    assert.equal(await page.page.$$eval('.feature-dot', (n) => n.length) > 0, true);
    await page.page.click('#setup-next');
    assert.deepEqual(await step(page), { title: 'Offload log on the card', count: '2 / 5', next: 'Next', back: true });
    assert.equal(await page.page.$eval('#setup-cardlog', (n) => n.checked), true);
    await page.page.click('#setup-cardlog');
    await page.page.click('#setup-next');
    await page.tick(0);
    assert.deepEqual(await page.calls('set_card_log'), [{ enabled: false }]);
    await page.page.click('#setup-wrap');
    await page.page.click('#setup-next');
    await page.tick(0);
    assert.deepEqual(await page.calls('set_fake_format'), [{ enabled: true }]);
    assert.deepEqual(page.alerts.map((a) => a.message), ['Could not save that just now.\n\ndisk full\n\nYou can set it later in Settings.']);
    assert.equal((await step(page)).title, 'Phone alerts');
    await page.page.click('#setup-back');
    assert.equal((await step(page)).title, 'Wrap');
    await page.page.click('#setup-next');
    await page.page.click('#setup-next');
    await page.tick(0);
    assert.deepEqual(await step(page), { title: 'That\'s it', count: '5 / 5', next: 'Finish', back: true });
    // Finished is done, with "Don't show this again" ticked or not.
    assert.equal(await page.page.$eval('#setup-dont', (n) => n.checked), false);
    await page.page.click('#setup-next');
    await page.tick(0);
    assert.equal(await guideOpen(page), false);
    assert.deepEqual(await page.calls('set_setup_done'), [{ done: true }]);
    assert.deepEqual(await page.calls('mark_features_seen'), [{ ids: ['contact-btn', 'set-cardlog', 'set-theme'] }]);
    assert.equal(await page.page.$$eval('.feature-dot', (n) => n.length), 0);
    await page.close();
  });

  test('leaving: "Set up later" and the backdrop keep a ticked box; Escape closes without it', async () => {
    for (const [leave, done] of [['later', [{ done: true }]], ['backdrop', [{ done: true }]], ['escape', []]]) {
      const page = await chrome.open({ replies: { load_settings: { value: NEW } } });
      await page.page.click('#setup-dont');
      if (leave === 'later') await page.page.click('[data-action="setup-later"]');
      if (leave === 'backdrop') await page.page.mouse.click(5, 5);
      if (leave === 'escape') await page.page.keyboard.press('Escape');
      await page.tick(0);
      assert.equal(await guideOpen(page), false, leave);
      assert.deepEqual(await page.calls('set_setup_done'), done, leave);
      await page.close();
    }
  });

  test('a saved wrap choice reaches the areas that follow the settings, with the rest as the program holds it', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: { ...NEW, cards_at_a_time: 'one', date_format: 'yymmdd' } } } });
    await page.run('state/settings.js', (m) => {
      window.told = [];
      m.followSettings((settings, reason) => window.told.push([reason, settings.fake_format, settings.cards_at_a_time, settings.date_format]));
    });
    for (let i = 0; i < 2; i += 1) await page.page.click('#setup-next');
    await page.page.click('#setup-wrap');
    await page.page.click('#setup-next');
    await page.tick(0);
    assert.deepEqual(await page.page.evaluate(() => window.told), [['saved', true, 'one', 'yymmdd']]);
    await page.close();
  });

  test('"Run again" starts from the Settings page\'s switches', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: { ...SETTINGS, fake_format: true } } } });
    await page.run('settings/settings.js', (m) => m.openSettingsPage('maintenance'));
    await page.page.click('[data-action="run-setup-again"]');
    assert.equal(await guideOpen(page), true);
    assert.equal(await page.shown('#view-setup'), true);
    await page.page.click('#setup-next');
    await page.page.click('#setup-next');
    await page.tick(0);
    assert.equal(await page.page.$eval('#setup-wrap', (n) => n.checked), true);
    await page.close();
  });
});

describe('the camera dialog', () => {
  const open = (page, args) => page.run('setup/camera.js', (m, a) => {
    window.saved = [];
    m.openCam({ ...a, onSaved: (name) => window.saved.push(name) });
  }, args);
  const declined = (page, identity) => page.run('setup/camera.js', (m, id) => m.wasDeclined(id), identity);

  test('the words follow what the source can be remembered by', async () => {
    const page = await chrome.open();
    for (const [args, title, chip, hint] of [
      [{ identity: 'ILME-FX6', code: 'ILME-FX6' }, 'Name this camera', 'Model code ILME-FX6', /^Saved and carried onto every destination drive/],
      [{ identity: 'vsn:00000000deadbeef' }, 'Name this camera', 'Remembered by this card\'s serial number', /^This card has no model code/],
      [{ identity: 'ILME-FX6', code: 'ILME-FX6', rename: true, current: 'A-Cam' }, 'Rename this camera everywhere', 'Model code ILME-FX6', /^Every future card from this camera/],
    ]) {
      await open(page, args);
      assert.equal(await page.text('#cam-title'), title);
      assert.equal(await page.text('#cam-body .cam-chip'), chip);
      assert.match(await page.text('#cam-body .cam-hint'), hint);
      assert.equal(await page.page.$eval('#cam-name', (n) => n.value), args.current ?? '');
      assert.equal(await page.focusedId(), 'cam-name');
      await page.page.click('[data-action="close-cam"]');
    }
    await open(page, {});
    assert.equal(await page.page.$$eval('#cam-name, #cam-body .cam-chip', (n) => n.length), 0);
    assert.equal(await page.page.$eval('#cam-save', (n) => n.disabled), true);
    assert.match(await page.text('#cam-body'), /^This source has nothing to remember it by\./);
    await page.close();
  });

  test('Save registers a clean name under the identity; a refusal keeps the dialog open', async () => {
    const page = await chrome.open({ replies: { register_camera: [{ error: 'the registry is read-only' }, { value: null }] } });
    await open(page, { identity: 'vsn:00000000deadbeef' });
    await page.page.type('#cam-name', '  B-Cam <2>  ');
    await page.page.click('#cam-save');
    await page.tick(0);
    assert.deepEqual(page.alerts.map((a) => a.message), ['Could not save the camera name.\n\nthe registry is read-only']);
    assert.equal(await page.page.$eval('#cam-modal', (n) => n.hidden), false);
    await page.page.keyboard.press('Enter');
    await page.tick(0);
    assert.deepEqual(await page.calls('register_camera'), Array(2).fill({ code: 'vsn:00000000deadbeef', name: 'B-Cam 2' }));
    assert.equal(await page.page.$eval('#cam-modal', (n) => n.hidden), true);
    assert.deepEqual(await page.page.evaluate(() => window.saved), ['B-Cam 2']);
    assert.equal(await declined(page, 'vsn:00000000deadbeef'), false);
    await page.close();
  });

  test('a first meeting declined is remembered for the launch; a rename declined is not', async () => {
    const page = await chrome.open();
    await open(page, { identity: 'X-1', code: 'X-1' });
    await page.page.mouse.click(5, 5);
    assert.equal(await declined(page, 'X-1'), true);
    await open(page, { identity: 'X-2', code: 'X-2', rename: true, current: 'B' });
    await page.page.click('[data-action="close-cam"]');
    assert.equal(await declined(page, 'X-2'), false);
    await open(page, { identity: 'X-3', code: 'X-3' });
    await page.page.click('#cam-save');
    assert.equal(await declined(page, 'X-3'), false);
    assert.deepEqual(await page.calls('register_camera'), []);
    await page.close();
  });
});
