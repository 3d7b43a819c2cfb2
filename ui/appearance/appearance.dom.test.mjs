// Theme, surface and the two colour registers, in headless Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const DARK_BG = 'rgb(21, 24, 26)';
const LIGHT_BG = 'rgb(236, 238, 239)';
const canvas = (page) => page.page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
const themeAttr = (page) => page.page.evaluate(() => document.documentElement.getAttribute('data-velk-theme'));

describe('theme', () => {
  test('the stored register paints from the first frame (the hashed inline script ran)', async () => {
    // The settings never answer, so only the inline script and the stored value decide.
    const page = await chrome.open({ storage: { 'velk-theme': 'light', 'velk-surface': 'matte' }, replies: { load_settings: { hold: true } } });
    assert.equal(await themeAttr(page), 'light');
    assert.equal(await page.page.evaluate(() => document.documentElement.dataset.velkSurface), 'matte');
    assert.equal(await canvas(page), LIGHT_BG);
    assert.ok(!page.console.some((line) => /Content Security Policy/.test(line)), page.console.join('\n'));
    await page.close();
  });

  test('"system" or an unknown stored value leaves the desktop to decide, and follows it at once', async () => {
    for (const stored of ['system', 'sepia']) {
      const page = await chrome.open({ storage: { 'velk-theme': stored }, replies: { load_settings: { hold: true } }, colorScheme: 'light' });
      assert.equal(await themeAttr(page), null);
      assert.equal(await canvas(page), LIGHT_BG);
      await page.page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
      assert.equal(await canvas(page), DARK_BG);
      await page.close();
    }
  });

  test('a click applies, mirrors and saves the theme; "dark" is pinned whatever the desktop says', async () => {
    const page = await chrome.open({ colorScheme: 'light' });
    await page.page.click('#settings-btn');
    await page.page.click('#theme-seg [data-theme="dark"]');
    assert.equal(await themeAttr(page), 'dark');
    assert.equal(await canvas(page), DARK_BG);
    assert.equal(await page.page.evaluate(() => localStorage.getItem('velk-theme')), 'dark');
    assert.equal(await page.text('#theme-sub'), 'Always the dark register. Matte adds a faint grain to the background only.');
    assert.deepEqual(await page.page.$$eval('#theme-seg .is-on', (n) => n.map((b) => b.dataset.theme)), ['dark']);
    await page.page.click('#theme-seg [data-theme="system"]');
    assert.equal(await themeAttr(page), null);
    assert.equal(await canvas(page), LIGHT_BG);
    assert.deepEqual(await page.calls('set_theme'), [{ theme: 'dark' }, { theme: 'system' }]);
    await page.close();
  });

  test('a refused save keeps the new look and says so in the notice strip', async () => {
    const page = await chrome.open({ replies: { set_surface: { error: 'Your settings could not be read just now, so nothing was changed. Try again in a moment.' } } });
    await page.page.click('#settings-btn');
    await page.page.click('#surface-seg [data-surface="matte"]');
    await page.tick(0);
    assert.equal(await page.text('#app-notice'), 'That setting could not be saved: Your settings could not be read just now, so nothing was changed. Try again in a moment.');
    assert.equal(await page.page.evaluate(() => document.documentElement.dataset.velkSurface), 'matte');
    await page.close();
  });

  test('settings that cannot be read at start fall back to the desktop register and the flat surface', async () => {
    const page = await chrome.open({ storage: { 'velk-theme': 'light', 'velk-surface': 'matte' }, replies: { load_settings: { error: 'no' } } });
    await page.tick(0);
    assert.equal(await themeAttr(page), null);
    assert.equal(await page.page.evaluate(() => document.documentElement.dataset.velkSurface), 'flat');
    await page.close();
  });
});

describe('registers', () => {
  test('matte grain lies on the dark canvas only; panels carry no shadow in the dark register', async () => {
    const grain = (page) => page.page.evaluate(() => getComputedStyle(document.body, '::before').backgroundColor);
    const shadowColours = (page) => page.page.evaluate(() => getComputedStyle(document.getElementById('zone-cards')).boxShadow.match(/rgba?\([^)]*\)/g));
    const page = await chrome.open({ replies: { load_settings: { value: { theme: 'dark', surface: 'matte' } } } });
    await page.tick(0);
    assert.equal(await grain(page), 'rgba(255, 255, 255, 0.024)');
    assert.deepEqual(await shadowColours(page), ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    await page.run('appearance/appearance.js', (m) => m.applyTheme('light'));
    assert.equal(await grain(page), 'rgba(0, 0, 0, 0)');
    assert.deepEqual(await shadowColours(page), ['rgba(21, 24, 26, 0.06)', 'rgba(21, 24, 26, 0.24)']);
    await page.close();
  });

  test('the focus ring shows for the keyboard and not for the mouse', async () => {
    const page = await chrome.open();
    const outline = () => page.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    await page.page.click('#seg-history');
    assert.equal(await outline(), 'none');
    await page.page.keyboard.press('Tab');
    assert.equal(await page.focusedId(), 'help-btn');
    assert.equal(await outline(), 'solid');
    await page.close();
  });

  test('a disabled "Start copying" is muted text on a solid surface, not a faded button', async () => {
    const page = await chrome.open();
    const look = await page.page.evaluate(() => {
      document.getElementById('q-start').hidden = false;
      const button = document.getElementById('start-btn');
      button.disabled = true;
      const style = getComputedStyle(button);
      return [style.opacity, style.backgroundColor, style.color];
    });
    assert.deepEqual(look, ['1', 'rgb(34, 39, 42)', 'rgb(144, 153, 156)']);
    await page.close();
  });
});
