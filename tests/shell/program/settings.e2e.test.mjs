// Settings, History and the contact form on the real program, through
// WebKitWebDriver: a theme chosen in Settings is in the settings file and
// back after a restart, an offload run through the command layer is listed
// in History, and the contact form reaches a server on this machine that
// the test run put in place of the maker's web service.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { e2eSkipReason, scratchDir, startProgram, waitForPage } from '../../page/support/program.mjs';

const skip = e2eSkipReason() ?? (process.env.VELK_DISPATCH ? null : 'VELK_DISPATCH is not set (ctest sets it)');

// The maker's web service, played by the test: records every request.
function startWebService() {
  const requests = [];
  const server = http.createServer((request, reply) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      requests.push({ method: request.method, url: request.url, type: request.headers['content-type'], body });
      reply.writeHead(200, { 'Content-Type': 'application/json' });
      reply.end('{"ok":true}');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() }));
  });
}

// One offload of a small card folder, through the program's own command
// layer, into the program's data folder under `home`.
function offloadThroughCommands(home) {
  const card = path.join(home, 'card');
  fs.mkdirSync(path.join(card, 'DCIM', '100TEST'), { recursive: true });
  fs.writeFileSync(path.join(card, 'DCIM', '100TEST', 'IMG_0001.JPG'), Buffer.alloc(300000, 7));
  fs.writeFileSync(path.join(card, 'DCIM', '100TEST', 'IMG_0002.JPG'), Buffer.alloc(200000, 9));
  const dests = ['dest-a', 'dest-b'].map((name) => path.join(home, name));
  for (const dest of dests) fs.mkdirSync(dest);
  const req = {
    token: 'card-1', source: card, client: 'Acme', project: 'Spot', date: '2026-12-17', camera: 'Cam', card: 'A&lt;001',
    destinations: dests,
  };
  const env = { ...process.env, HOME: home };
  delete env.DISPLAY;   // no PDFs: the report's printing is not under test here
  const run = spawnSync(process.env.VELK_DISPATCH, ['run_offload', JSON.stringify({ req })], { env, encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  const history = fs.readFileSync(path.join(home, 'torvel-offload', 'history.jsonl'), 'utf8').trim().split('\n');
  assert.equal(history.length, 1, 'one entry in the history file');
  return JSON.parse(history[0]);
}

const readSettingsFile = (home) => JSON.parse(fs.readFileSync(path.join(home, 'torvel-offload', 'settings.json'), 'utf8'));
const text = (browser, selector) => browser.execute((s) => document.querySelector(s).textContent, selector);

describe('Settings, History and the forms', { skip: skip ?? false }, () => {
  let home;
  let service;
  let entry;
  let program;
  const start = async () => {
    program = await startProgram({ home, env: { VELK_TEST_WEB_SERVICE: service.url } });
    await waitForPage(program.browser);
    return program.browser;
  };

  before(async () => {
    home = scratchDir('velk-e2e-settings-');
    service = await startWebService();
    entry = offloadThroughCommands(home);
  });
  after(async () => {
    if (program) await program.stop();
    if (service) service.close();
    // Best effort: the web engine's helper processes may still be writing
    // their caches into the scratch home for a moment after the program
    // ended; a leftover folder under the build tree harms nothing.
    try {
      if (home) fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.error(`scratch home left in place: ${error.message}`);
    }
  });

  test('a theme chosen in Settings changes the register, is in the settings file, and is back after a restart', async () => {
    let browser = await start();
    // A new installation meets the set-up guide first; leave it for later.
    await browser.$('#setup-modal').waitForDisplayed({ timeout: 10000 });
    await browser.$('[data-action="setup-later"]').click();
    await browser.$('#settings-btn').click();
    await browser.$('#view-settings').waitForDisplayed({ timeout: 10000 });
    const look = () => browser.execute(() => [document.documentElement.dataset.velkTheme ?? null, getComputedStyle(document.documentElement).backgroundColor]);
    await browser.$('#theme-seg [data-theme="light"]').click();
    assert.deepEqual(await look(), ['light', 'rgb(236, 238, 239)']);
    await browser.waitUntil(() => readSettingsFile(home).theme === 'light', { timeout: 10000, timeoutMsg: 'the settings file does not say light' });
    await browser.$('#theme-seg [data-theme="dark"]').click();
    assert.deepEqual(await look(), ['dark', 'rgb(21, 24, 26)']);
    await browser.waitUntil(() => readSettingsFile(home).theme === 'dark', { timeout: 10000, timeoutMsg: 'the settings file does not say dark' });

    await program.stop();
    program = null;
    // The web view's own store goes too: only the settings file can bring it back.
    fs.rmSync(path.join(home, '.local', 'share', 'velk'), { recursive: true, force: true });
    browser = await start();
    await browser.waitUntil(async () => (await look())[0] === 'dark', { timeout: 10000, timeoutMsg: 'the theme did not come back' });
    assert.deepEqual(await look(), ['dark', 'rgb(21, 24, 26)']);
  });

  test('the offload run through the command layer is listed in History, its names as text', async () => {
    const { browser } = program;
    if (await browser.$('#setup-modal').isDisplayed()) await browser.$('[data-action="setup-later"]').click();
    await browser.$('#seg-history').click();
    await browser.$('#hist-list .hist-row').waitForDisplayed({ timeout: 10000 });
    const row = await browser.execute(() => [...document.querySelectorAll('#hist-list .hist-row > *')].map((n) => n.textContent));
    assert.equal(row[0], 'A&lt;001Cam');
    assert.equal(row[1], entry.folders.join('  ·  '));
    assert.equal(row[2], '2 files · 0.0 GB');
    assert.equal(row[4], entry.safety === 'verified' ? '2 verified copies' : 'One copy · card kept');
    assert.equal(await browser.execute(() => document.querySelectorAll('#hist-list b').length), 0);
    await browser.$('#hist-find').setValue('nothing like it');
    assert.equal(await text(browser, '#hist-empty'), 'Nothing here matches "nothing like it".');
  });

  test('the contact form posts to the web service the test run put in place', async () => {
    const { browser } = program;
    await browser.$('#overflow-btn').click();
    await browser.$('#contact-btn').click();
    await browser.$('#sec-contact').waitForDisplayed({ timeout: 10000 });
    await browser.$('#ct-name').setValue('Ana');
    await browser.$('#ct-email').setValue('ana@studio.example');
    await browser.$('#ct-kind-seg [data-ctkind="Feature request"]').click();
    await browser.$('#ct-msg').setValue('Please <b>add</b> this.');
    await browser.$('#ct-send').click();
    await browser.waitUntil(async () => (await text(browser, '#ct-status')) !== 'Sending…', { timeout: 30000 });
    assert.equal(await text(browser, '#ct-status'), 'Sent. Thank you - the reply will go to ana@studio.example.');
    assert.equal(service.requests.length, 1);
    const [sent] = service.requests;
    assert.equal(sent.method, 'POST');
    assert.equal(sent.url, '/wp-json/velk/v1/contact');
    assert.match(sent.type, /^application\/json/);
    assert.deepEqual(JSON.parse(sent.body), {
      email: 'ana@studio.example', kind: 'Feature request', message: 'Please <b>add</b> this.', name: 'Ana', website: '',
    });
  });
});

describe('the test run\'s web service', { skip: e2eSkipReason() ?? false }, () => {
  test('is refused unless it is a server on this machine', async () => {
    const home = scratchDir('velk-e2e-refused-');
    try {
      const child = spawn(process.env.VELK_PROGRAM, ['--automation'], {
        env: { ...process.env, HOME: home, VELK_TEST_WEB_SERVICE: 'https://www.example.com' }, stdio: ['ignore', 'ignore', 'pipe'],
      });
      let stderr = '';
      child.stderr.on('data', (chunk) => { stderr += chunk; });
      const code = await new Promise((resolve) => child.on('exit', resolve));
      assert.equal(code, 2);
      assert.match(stderr, /VELK_TEST_WEB_SERVICE must be a server on this machine/);
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
