// The page's dialogs and its question dialog, in headless Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

// Asks in the page without waiting; the answer lands in window.answers.
function askInPage(page, kind, ...args) {
  return page.run('dialogs/question.js', (m, which, rest) => {
    window.answers = window.answers ?? [];
    m[which](...rest).then((answer) => window.answers.push(answer));
  }, kind, args);
}
const answers = (page) => page.page.evaluate(() => window.answers ?? []);
const questionOpen = (page) => page.page.evaluate(() => {
  const node = document.getElementById('ask-modal');
  return !!node && !node.hidden;
});

describe('ask', () => {
  test('Escape, a backdrop click and Cancel answer no; the affirmative button answers yes', async () => {
    const page = await chrome.open();
    await page.page.focus('#settings-btn');
    await askInPage(page, 'ask', 'Eject "A001"?', { ok: 'Eject' });
    await page.tick(0);
    assert.equal(await page.page.evaluate(() => document.activeElement.textContent), 'Eject');
    await page.page.keyboard.press('Escape');
    assert.equal(await questionOpen(page), false);
    assert.equal(await page.focusedId(), 'settings-btn');

    await askInPage(page, 'ask', 'Eject "A001"?');
    await page.tick(0);
    await page.page.mouse.click(5, 5);
    await askInPage(page, 'ask', 'Eject "A001"?', { cancel: 'Keep it' });
    await page.tick(0);
    await page.page.click('#ask-modal .btn-quiet');
    await askInPage(page, 'ask', 'Eject "A001"?');
    await page.tick(0);
    await page.page.keyboard.press('Enter');
    assert.deepEqual(await answers(page), [false, false, false, true]);
    await page.close();
  });

  test('a click that starts in the box and ends on the backdrop does not answer', async () => {
    const page = await chrome.open();
    await askInPage(page, 'ask', 'Start anyway?');
    await page.tick(0);
    const box = await page.page.$eval('#ask-modal .modal', (n) => { const r = n.getBoundingClientRect(); return { x: r.x + 20, y: r.y + 20 }; });
    await page.page.mouse.move(box.x, box.y);
    await page.page.mouse.down();
    await page.page.mouse.move(5, 5);
    await page.page.mouse.up();
    assert.equal(await questionOpen(page), true);
    assert.deepEqual(await answers(page), []);
    await page.close();
  });

  test('questions wait in line and are shown in the order asked', async () => {
    const page = await chrome.open();
    await askInPage(page, 'ask', 'Move the installer to the Bin?');
    await askInPage(page, 'ask', 'Start anyway?\n\nThe drive is short of room.');
    await page.tick(0);
    assert.equal(await page.text('#ask-title'), 'Move the installer to the Bin?');
    await page.page.keyboard.press('Enter');
    await page.tick(0);
    assert.equal(await page.text('#ask-title'), 'Start anyway?');
    assert.deepEqual(await page.page.$$eval('#ask-body p', (n) => n.map((p) => p.textContent)), ['The drive is short of room.']);
    await page.page.keyboard.press('Escape');
    assert.deepEqual(await answers(page), [true, false]);
    await page.close();
  });

  test('outside text in a question shows as text and runs nothing', async () => {
    const page = await chrome.open();
    const label = '<img src=x onerror=alert(1)>';
    await askInPage(page, 'ask', `Unwrap "${label}"?\n\n${label}`);
    await page.tick(0);
    assert.equal(await page.text('#ask-title'), `Unwrap "${label}"?`);
    assert.equal(await page.text('#ask-body'), label);
    assert.equal(await page.page.$$eval('#ask-modal img', (n) => n.length), 0);
    const built = await page.run('dom.js', (m, text) => {
      const row = m.el('div', { class: 'drive', 'data-action': 'refresh-drives' }, m.el('b', null, text), ' · ', 42);
      return [row.children.length, row.textContent];
    }, label);
    assert.deepEqual(built, [1, `${label} · 42`]);
    assert.deepEqual(page.alerts, []);
    await page.close();
  });
});

describe('askText', () => {
  test('the box is filled and selected; Enter answers the trimmed text; blanks or Cancel answer null', async () => {
    const page = await chrome.open();
    await askInPage(page, 'askText', 'Name this camera', '  A-Cam ');
    await page.tick(0);
    const box = await page.page.$eval('#ask-modal input', (n) => [document.activeElement === n, n.selectionStart, n.selectionEnd, n.maxLength]);
    assert.deepEqual(box, [true, 0, 8, 60]);
    assert.equal(await page.page.$eval('#ask-modal .btn-primary', (n) => n.textContent), 'Save');
    await page.page.keyboard.press('End');
    await page.page.keyboard.type('  ');
    await page.page.keyboard.press('Enter');

    await askInPage(page, 'askText', 'Name this camera', '');
    await page.tick(0);
    await page.page.keyboard.type('   ');
    await page.page.click('#ask-modal .btn-primary');

    await askInPage(page, 'askText', 'Name this camera', 'B-Cam');
    await page.tick(0);
    await page.page.keyboard.press('Escape');
    assert.deepEqual(await answers(page), ['A-Cam', null, null]);
    await page.close();
  });
});

describe('dialogs', () => {
  test('open focuses the first control, Tab and Shift+Tab cycle and wrap, hidden and disabled controls are skipped', async () => {
    const page = await chrome.open();
    await page.page.focus('#help-btn');
    await page.page.$eval('#setup-back', (n) => { n.hidden = true; });
    await page.page.$eval('#setup-next', (n) => { n.disabled = true; });
    await page.run('dialogs/modal.js', (m) => m.openModal('setup-modal'));
    const focused = () => page.page.evaluate(() => document.activeElement.id || document.activeElement.textContent);
    assert.equal(await focused(), 'Set up later');
    await page.page.keyboard.press('Tab');
    assert.equal(await focused(), 'setup-dont');
    await page.page.keyboard.press('Tab');
    assert.equal(await focused(), 'Set up later');
    await page.page.keyboard.down('Shift');
    await page.page.keyboard.press('Tab');
    await page.page.keyboard.up('Shift');
    assert.equal(await focused(), 'setup-dont');
    await page.page.keyboard.press('Escape');
    assert.equal(await page.shown('#setup-modal'), false);
    assert.equal(await page.focusedId(), 'help-btn');
    await page.close();
  });

  test('Escape with a question over a dialog answers the question only; the dialog below stays open', async () => {
    const page = await chrome.open();
    await page.page.focus('#settings-btn');
    const closed = [];
    await page.run('dialogs/modal.js', (m) => {
      window.closedChk = 0;
      m.registerModal('chk-modal', { onClose: () => { window.closedChk += 1; } });
      m.openModal('chk-modal');
    });
    assert.equal(await page.page.evaluate(() => document.activeElement.textContent), 'Close');
    await askInPage(page, 'ask', 'Stop the check?');
    await page.tick(0);
    await page.page.keyboard.press('Escape');
    assert.deepEqual(await answers(page), [false]);
    assert.equal(await page.shown('#chk-modal'), true);
    assert.equal(await page.page.evaluate(() => document.activeElement.textContent), 'Close');
    closed.push(await page.page.evaluate(() => window.closedChk));
    await page.page.keyboard.press('Escape');
    assert.equal(await page.shown('#chk-modal'), false);
    assert.equal(await page.focusedId(), 'settings-btn');
    closed.push(await page.page.evaluate(() => window.closedChk));
    assert.deepEqual(closed, [0, 1]);
    await page.close();
  });

  test('a backdrop click does only what the dialog registered', async () => {
    const page = await chrome.open();
    await page.run('dialogs/modal.js', (m) => m.openModal('flt-modal'));
    await page.page.mouse.click(5, 5);
    assert.equal(await page.shown('#flt-modal'), true);
    await page.run('dialogs/modal.js', (m) => {
      m.registerModal('flt-modal', { onBackdrop: () => m.closeModal('flt-modal') });
    });
    await page.page.mouse.click(5, 5);
    assert.equal(await page.shown('#flt-modal'), false);
    await page.close();
  });
});
