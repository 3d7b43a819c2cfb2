// The queue-width divider, in headless Chromium.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

// The stage is the window less 48 px of side padding: 1,048 px leaves panes 1,000 px wide.
const WIDE = { width: 1048, height: 800 };
const queueWidth = (page) => page.page.$eval('#zone-queue', (n) => Math.round(n.getBoundingClientRect().width));
const stored = (page) => page.page.evaluate(() => localStorage.getItem('velk-queue-w'));

test('a stored width wider than the panes allow shows as what they leave', async () => {
  const page = await chrome.open({ viewport: WIDE, storage: { 'velk-queue-w': '700' } });
  assert.equal(await page.page.$eval('#panes', (n) => Math.round(n.getBoundingClientRect().width)), 1000);
  assert.equal(await queueWidth(page), 564);
  await page.close();
});

test('keys on the divider: Left widens, Right narrows, never under 320 px; Home resets', async () => {
  const page = await chrome.open({ viewport: WIDE, storage: { 'velk-queue-w': '330' } });
  await page.page.focus('#pane-split');
  await page.page.keyboard.press('ArrowRight');
  assert.equal(await queueWidth(page), 320);
  assert.equal(await stored(page), '320');
  await page.page.keyboard.press('ArrowRight');
  assert.equal(await queueWidth(page), 320);
  await page.page.keyboard.press('ArrowLeft');
  assert.equal(await queueWidth(page), 344);
  await page.page.keyboard.down('Shift');
  await page.page.keyboard.press('ArrowLeft');
  await page.page.keyboard.up('Shift');
  assert.equal(await stored(page), '424');
  await page.page.keyboard.press('Home');
  assert.equal(await stored(page), null);
  assert.equal(await queueWidth(page), 380);
  await page.close();
});

test('dragging sets the width under the pointer, saved on release; a double-click resets it', async () => {
  const page = await chrome.open({ viewport: WIDE });
  const middle = () => page.page.$eval('#pane-split', (n) => { const r = n.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + 20 }; });
  const divider = await middle();
  const right = await page.page.$eval('#panes', (n) => n.getBoundingClientRect().right);
  await page.page.mouse.move(divider.x, divider.y);
  await page.page.mouse.down();
  await page.page.mouse.move(right - 8 - 500, divider.y, { steps: 4 });
  assert.equal(await stored(page), null);
  await page.page.mouse.up();
  assert.equal(await stored(page), '500');
  assert.equal(await queueWidth(page), 500);
  const moved = await middle();
  await page.page.mouse.click(moved.x, moved.y, { count: 2 });
  assert.equal(await stored(page), null);
  await page.close();
});

test('below 1,001 px the panes stack and the divider goes', async () => {
  const page = await chrome.open({ viewport: { width: 900, height: 700 }, storage: { 'velk-queue-w': '500' } });
  assert.equal(await page.shown('#pane-split'), false);
  const [cards, queue] = await page.page.evaluate(() => ['.pane-cards', '#zone-queue'].map((s) => document.querySelector(s).getBoundingClientRect().top));
  assert.ok(queue > cards, `${queue} > ${cards}`);
  await page.close();
});
