// The page tests' WebDriver client (tests/page/support/webdriver.mjs) on the
// real program's window: each call the whole-program tests make means what
// it means in webdriverio. The test puts a few elements of its own on the
// page and drives them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifactDir, e2eSkipReason, startProgram, leaveSetupGuideForLater, waitForPage } from '../../page/support/program.mjs';

const skip = e2eSkipReason();

describe('the WebDriver client', { skip: skip ?? false }, () => {
  let program;
  let browser;
  before(async () => {
    program = await startProgram();
    browser = program.browser;
    await waitForPage(browser);
    await leaveSetupGuideForLater(browser);
  });
  after(async () => { if (program) await program.stop(); });

  // A box over the page holding the test's elements.
  const stage = () => browser.execute(() => {
    document.getElementById('wd-stage')?.remove();
    const box = document.createElement('div');
    box.id = 'wd-stage';
    box.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#fff;padding:20px';
    const add = (tag, props) => box.appendChild(Object.assign(document.createElement(tag), props));
    add('input', { id: 'wd-input', value: 'first' });
    add('button', { id: 'wd-button', textContent: 'Press', onclick: () => { window.pressed = (window.pressed ?? 0) + 1; } });
    add('button', { id: 'wd-off', textContent: 'Off', disabled: true });
    add('p', { id: 'wd-faded', textContent: 'Faded' }).style.opacity = '0';
    for (const word of ['one', 'two', 'three']) add('li', { className: 'wd-item', textContent: word });
    document.body.appendChild(box);
    window.pressed = 0;
  });

  test('elements are waited for, read, and looked up again when the page replaces them', async () => {
    await stage();
    await browser.execute(() => setTimeout(() => {
      const late = Object.assign(document.createElement('button'), { id: 'wd-late', textContent: 'Late' });
      late.dataset.kind = 'late';
      late.onclick = () => { window.pressed += 10; };
      document.getElementById('wd-stage').appendChild(late);
    }, 400));
    const late = browser.$('#wd-late');
    assert.equal(await late.isExisting(), false);
    assert.equal(await late.isDisplayed(), false);
    await late.click();  // waits for the element as webdriverio does
    assert.equal(await browser.execute(() => window.pressed), 10);
    assert.deepEqual([await late.getText(), await late.getAttribute('data-kind'), await late.getProperty('tagName')],
      ['Late', 'late', 'BUTTON']);
    await browser.execute(() => {
      const fresh = document.createElement('button');
      fresh.id = 'wd-late';
      fresh.textContent = 'Replaced';
      document.getElementById('wd-late').replaceWith(fresh);
    });
    assert.equal(await late.getText(), 'Replaced');
    const items = await browser.$$('.wd-item');
    assert.deepEqual(await Promise.all(items.map((item) => item.getText())), ['one', 'two', 'three']);
    assert.equal(await browser.$('#wd-stage').$('.wd-item').getText(), 'one');
    await assert.rejects(browser.$('#wd-nothing').click(), /Can't call click on element with selector "#wd-nothing" because element wasn't found/);
  });

  test('shown, enabled and clickable mean what a person sees and can press', async () => {
    await stage();
    // Each change is started only after the state before it was read, so a
    // slow machine cannot see the change first.
    assert.equal(await browser.$('#wd-faded').isDisplayed(), false);  // opacity 0
    await browser.execute(() => setTimeout(() => { document.getElementById('wd-faded').style.opacity = '1'; }, 300));
    await browser.$('#wd-faded').waitForDisplayed({ timeout: 3000 });
    assert.deepEqual([await browser.$('#wd-off').isEnabled(), await browser.$('#wd-button').isEnabled()], [false, true]);
    await browser.execute(() => {
      const cover = document.createElement('div');
      cover.id = 'wd-cover';
      cover.style.cssText = 'position:fixed;inset:0;z-index:100000';
      document.body.appendChild(cover);
    });
    assert.equal(await browser.$('#wd-button').isClickable(), false);
    await browser.execute(() => setTimeout(() => document.getElementById('wd-cover').remove(), 300));
    await browser.$('#wd-button').waitForClickable({ timeout: 3000 });
    await browser.$('#wd-cover').waitForExist({ reverse: true, timeout: 3000 });
    await assert.rejects(browser.$('#wd-off').waitForClickable({ timeout: 300 }),
      { message: 'element ("#wd-off") still not clickable after 300ms' });
  });

  test('values are typed, replaced and read; keys are pressed', async () => {
    await stage();
    const input = browser.$('#wd-input');
    await input.addValue(' second');
    assert.equal(await input.getValue(), 'first second');
    await input.setValue('only');
    assert.equal(await input.getValue(), 'only');
    await input.keys(['Backspace', 'Y']);
    assert.equal(await input.getValue(), 'onlY');
    await browser.execute(() => document.getElementById('wd-button').focus());
    await browser.keys('Enter');
    await browser.keys(['Shift', 'Tab']);
    assert.deepEqual(await browser.execute(() => [window.pressed, document.activeElement.id]), [1, 'wd-input']);
  });

  test('scripts take and answer elements, a pointer clicks, a picture is saved', async () => {
    await stage();
    const button = await browser.execute(() => document.getElementById('wd-button'));
    assert.equal(await button.getText(), 'Press');
    assert.equal(await browser.execute((b) => b.id, button), 'wd-button');
    assert.equal(await browser.executeAsync((n, done) => setTimeout(() => done(n * 2), 50), 21), 42);
    const box = await browser.execute(() => document.getElementById('wd-button').getBoundingClientRect().toJSON());
    await browser.action('pointer').move({ x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) })
      .down().up().perform();
    assert.equal(await browser.execute(() => window.pressed), 1);
    const file = path.join(artifactDir(), 'webdriver-client.png');
    await browser.saveScreenshot(file);
    assert.equal(fs.readFileSync(file).subarray(1, 4).toString(), 'PNG');
  });

  test('waitUntil answers the first true value, or says why it gave up', async () => {
    let calls = 0;
    assert.equal(await browser.waitUntil(() => (++calls === 3 ? 'done' : false), { interval: 10 }), 'done');
    await assert.rejects(browser.waitUntil(() => false, { timeout: 100, timeoutMsg: 'never' }), { message: 'never' });
    await assert.rejects(browser.waitUntil(() => { throw new Error('broken'); }, { timeout: 100 }),
      { message: 'waitUntil condition failed with the following reason: broken' });
    await assert.rejects(browser.waitUntil(() => new Promise(() => {}), { timeout: 100 }),
      { message: 'waitUntil condition timed out after 100ms' });
  });
});
