// The real program under the test display, driven through WebKitWebDriver:
// the window boots the page from its packed files, the bridge answers, the
// dialogs keep their keyboard rules in WebKit, and screenshots of both
// colour registers are kept in the build folder.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifactDir, e2eSkipReason, programCapabilities, startDriver, startProgram, stopDriver, leaveSetupGuideForLater, waitForPage } from '../../page/support/program.mjs';

const skip = e2eSkipReason();

describe('the program window', { skip: skip ?? false }, () => {
  let program;
  let browser;
  before(async () => {
    program = await startProgram();
    browser = program.browser;
    await waitForPage(browser);
    await leaveSetupGuideForLater(browser);
  });
  after(async () => { if (program) await program.stop(); });

  test('boots the page: header, views, the version from the bridge, a secure context', async () => {
    assert.equal(await browser.getTitle(), 'Velk');
    assert.equal(await browser.getUrl(), 'velk://localhost/index.html');
    const facts = await browser.execute(() => ({
      version: document.getElementById('app-ver').textContent,
      secure: window.isSecureContext,
      app: document.documentElement.dataset.app,
      tabs: [...document.querySelectorAll('.tab')].map((t) => t.textContent),
      shown: [...document.querySelectorAll('.view.is-shown')].map((v) => v.id),
      fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`).length,
    }));
    assert.deepEqual(facts, {
      version: `v${process.env.VELK_VERSION ?? '0.7.16'}`, secure: true, app: 'ready',
      tabs: ['Offload', 'History'], shown: ['view-setup'], fonts: facts.fonts,
    });
    assert.equal(await browser.$('#seg-history').isDisplayed(), true);
  });

  test('a question opens over the page, Escape answers Cancel and focus returns', async () => {
    await browser.execute(() => document.getElementById('help-btn').focus());
    await browser.execute(async () => {
      const questions = await import('/dialogs/question.js');
      window.answers = [];
      questions.ask('Eject "A001"?\n\nNothing is lost.').then((yes) => window.answers.push(yes));
    });
    const dialog = await browser.$('#ask-modal');
    await dialog.waitForDisplayed({ timeout: 10000 });
    assert.equal(await browser.execute(() => document.getElementById('ask-title').textContent), 'Eject "A001"?');
    await browser.waitUntil(() => browser.execute(() => document.activeElement.classList.contains('btn-primary')),
      { timeout: 5000, timeoutMsg: 'focus did not move into the question' });
    await browser.keys('Escape');
    await dialog.waitForDisplayed({ reverse: true, timeout: 5000 });
    assert.deepEqual(await browser.execute(() => [window.answers, document.activeElement.id]), [[false], 'help-btn']);
  });

  test('the More menu and a dialog keep their keyboard rules in WebKit', async () => {
    await browser.$('#overflow-btn').click();
    assert.equal(await browser.$('#overflow-menu').isDisplayed(), true);
    await browser.keys('Escape');
    assert.equal(await browser.$('#overflow-menu').isDisplayed(), false);
    await browser.execute(async () => {
      document.getElementById('settings-btn').focus();
      (await import('/dialogs/modal.js')).openModal('setup-modal');
    });
    await browser.keys(['Shift', 'Tab']);
    assert.equal(await browser.execute(() => document.activeElement.id), 'setup-dont');
    await browser.keys('Escape');
    assert.deepEqual(await browser.execute(() => [document.getElementById('setup-modal').hidden, document.activeElement.id]),
      [true, 'settings-btn']);
  });

  test('screenshots in both registers, on the Offload and Settings views', async () => {
    const dir = artifactDir();
    for (const theme of ['dark', 'light']) {
      const look = await browser.execute(async (t) => {
        (await import('/appearance/appearance.js')).applyTheme(t);
        (await import('/header/header.js')).showView('setup');
        return getComputedStyle(document.documentElement).backgroundColor;
      }, theme);
      assert.equal(look, theme === 'dark' ? 'rgb(21, 24, 26)' : 'rgb(236, 238, 239)');
      await browser.action('pointer').move({ x: 600, y: 700 }).perform();  // no hover look in the picture
      await browser.pause(600);  // the view's entrance fade
      await browser.saveScreenshot(path.join(dir, `offload-${theme}.png`));
      await browser.$('#settings-btn').click();
      await browser.pause(600);
      await browser.saveScreenshot(path.join(dir, `settings-${theme}.png`));
    }
  });
});

describe('a normal start', { skip: skip ?? false }, () => {
  test('refuses automation without the --automation switch', async () => {
    const started = await startDriver();
    const { port } = started;
    try {
      const reply = await fetch(`http://127.0.0.1:${port}/session`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ capabilities: { alwaysMatch: programCapabilities([]) } }),
      });
      const body = await reply.json();
      assert.equal(reply.status, 500);
      assert.match(body.value.message, /Failed to match capabilities/);
    } finally {
      await stopDriver(started);
    }
  });
});
