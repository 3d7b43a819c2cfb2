// The fixture of the page's browser tests: one headless Chromium per test
// file and one tab, loaded afresh for every test (a new document, with local
// storage emptied and preset), the page served from ui/ with the stand-in
// bridge of stand_in.mjs in place of the program.
//
//   const chrome = await startChromium();                 // in before()
//   const page = await chrome.open({ replies: { drives: { value: [] } } });
//   await page.page.click('#theme-seg [data-theme="light"]');
//   assert.deepEqual(await page.calls('set_theme'), [{ theme: 'light' }]);
//   await chrome.close();                                 // in after()
import fs from 'node:fs';
import puppeteer from 'puppeteer-core';
import { startPageServer } from './page_server.mjs';
import { installStandIn } from './stand_in.mjs';
import { SETTINGS } from './settings.mjs';

const CHROMIUM = [process.env.VELK_CHROMIUM, '/usr/lib/chromium/chromium', '/usr/bin/chromium'];

function chromiumPath() {
  const found = CHROMIUM.find((candidate) => candidate && fs.existsSync(candidate));
  if (!found) throw new Error('Chromium is missing: install the Debian package chromium (scripts/install-deps.sh)');
  return found;
}

export async function startChromium() {
  const server = await startPageServer();
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    // Root needs --no-sandbox; the rest keeps Chromium off the network and quiet.
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--no-first-run', '--disable-features=Translate,MediaRouter',
      '--metrics-recording-only', '--password-store=basic'],
  });
  // One tab for the whole file: a new tab costs a renderer process, and
  // its cache keeps the page's files between tests.
  const tab = await browser.newPage();
  const sink = { console: [], errors: [], alerts: [], missing: [] };
  tab.on('console', (message) => sink.console.push(message.text()));
  // The browser's own favicon request is not the page's.
  tab.on('response', (response) => {
    if (response.status() >= 400 && !response.url().endsWith('/favicon.ico')) sink.missing.push(response.url());
  });
  tab.on('requestfailed', (request) => sink.missing.push(request.url()));
  tab.on('pageerror', (error) => sink.errors.push(error.message));
  tab.on('dialog', (dialog) => {
    sink.alerts.push({ type: dialog.type(), message: dialog.message() });
    dialog.accept().catch(() => {});
  });
  let script = null;
  return {
    browser,
    url: server.url,
    async open(options) {
      if (script) await tab.removeScriptToEvaluateOnNewDocument(script);
      sink.console = [];
      sink.errors = [];
      sink.alerts = [];
      sink.missing = [];
      const handle = await openPage(tab, server.url, options, sink);
      script = handle.script;
      return handle;
    },
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// Loads the page. Options: replies (the stand-in's reply scripts; unless a
// test scripts load_settings, it answers the program's default record with
// the set-up guide done, so the guide does not cover the page), version,
// services (false: a bridge without the updater and relaunch), storage
// (local storage before the page starts), preview (no bridge at all, as in
// a plain browser), clock (false for the real clock; by default a
// hand-driven clock that only moves with tick()), viewport.
async function openPage(page, url, options = {}, sink) {
  await page.setViewport(options.viewport ?? { width: 1200, height: 880 });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: options.colorScheme ?? 'dark' }]);
  const config = {
    storage: options.storage ?? {},
    clock: options.clock === false ? null : { start: options.now ?? Date.UTC(2026, 8, 19, 10, 0, 0) },
    bridge: options.preview ? null : {
      version: options.version ?? '0.7.16', replies: { load_settings: { value: SETTINGS }, ...options.replies },
      services: options.services ?? true,
    },
  };
  const { identifier } = await page.evaluateOnNewDocument(installStandIn, config);
  await page.goto(`${url}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.documentElement.dataset.app);

  return {
    page,
    script: identifier,
    get console() { return sink.console; },
    get errors() { return sink.errors; },
    get alerts() { return sink.alerts; },
    // Page files that could not be loaded (a 404, a refused request).
    get missing() { return sink.missing; },
    // Every command called so far as {command, args}, or the arguments of
    // each call of one command.
    async calls(command) {
      const all = await page.evaluate(() => window.__standIn.calls());
      return command ? all.filter((call) => call.command === command).map((call) => call.args) : all;
    },
    setReply: (command, spec) => page.evaluate((c, s) => window.__standIn.setReply(c, s), command, spec),
    release: (command, spec) => page.evaluate((c, s) => window.__standIn.release(c, s), command, spec),
    emit: (event, payload) => page.evaluate((e, p) => window.__standIn.emit(e, p), event, payload),
    tick: (ms) => page.evaluate((n) => window.__clock.tick(n), ms),
    // Runs fn(module, ...args) in the page with one of its modules (the
    // same instance the page uses), e.g.
    // run('dialogs/question.js', (m) => { window.answer = m.ask('Eject?'); }).
    // A promise fn returns is awaited.
    async run(modulePath, fn, ...args) {
      // eslint-disable-next-line no-unsanitized/method -- the test's own path of a page module
      const module = await page.evaluateHandle((path) => import(path), `/${modulePath}`);
      try {
        return await page.evaluate(fn, module, ...args);
      } finally {
        await module.dispose();
      }
    },
    text: (selector) => page.$eval(selector, (node) => node.textContent),
    shown: (selector) => page.$eval(selector, (node) => !node.hidden && node.getClientRects().length > 0),
    focusedId: () => page.evaluate(() => document.activeElement && document.activeElement.id),
    // The next open() replaces the document; with the hand-driven clock
    // nothing of this one runs on meanwhile.
    close: async () => {},
  };
}
