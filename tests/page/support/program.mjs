// Drives the real program through WebKitWebDriver under the test display:
// one driver on a free port and one program per test file, with a scratch
// home so nothing of the operator's is read or written.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startSession } from './webdriver.mjs';

const DRIVER = '/usr/bin/WebKitWebDriver';

// Why the whole-program tests cannot run here, or null.
export function e2eSkipReason() {
  if (!process.env.VELK_PROGRAM) return 'VELK_PROGRAM is not set (ctest sets it)';
  if (!process.env.DISPLAY) return 'no display (run under xvfb-run)';
  if (!fs.existsSync(DRIVER)) return `${DRIVER} is missing (Debian package webkit2gtk-driver)`;
  return null;
}

// Where screenshots go: the build folder, kept as CI artefacts.
export function artifactDir() {
  const dir = process.env.VELK_ARTIFACTS ?? path.join(os.tmpdir(), 'velk-page-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(port, limitMs) {
  const until = Date.now() + limitMs;
  for (;;) {
    try {
      const reply = await fetch(`http://127.0.0.1:${port}/status`);
      const body = await reply.json();
      if (body.value && body.value.ready) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > until) throw new Error(`WebKitWebDriver did not answer on port ${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The processes the driver started (the program), so they can be ended
// even when the session could not be closed.
function childrenOf(pid) {
  const found = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) found.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // the driver has gone
  }
  return found;
}

function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);  // a zombie has ended
  } catch {
    return false;
  }
}

// The capabilities that start the program through the driver.
export function programCapabilities(args) {
  return {
    browserName: 'velk',
    'webkitgtk:browserOptions': { binary: path.resolve(process.env.VELK_PROGRAM), args },
  };
}

// A scratch folder for a test's own files (a home kept across restarts).
export function scratchDir(prefix) {
  return fs.mkdtempSync(path.join(path.resolve(process.env.VELK_TEST_TMP ?? os.tmpdir()), prefix));
}

// Starts WebKitWebDriver on a free port with a scratch home for the program
// it starts; answers {port, home, driver, log()} once the driver answers.
// Options: home (a home of the test's own, kept when the driver stops, so a
// second start finds what the first wrote) and env (more variables for the
// program).
export async function startDriver({ home: ownHome, env: extra } = {}) {
  const home = ownHome ?? scratchDir('velk-e2e-');
  const env = { ...process.env, ...extra, HOME: home };
  for (const name of ['LOCALAPPDATA', 'TORVEL_OFFLOAD_REGISTRY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) delete env[name];
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  driver.stderr.on('data', (chunk) => { log += chunk; });
  try {
    await waitForDriver(port, 15000);
  } catch (error) {
    driver.kill('SIGKILL');
    if (!ownHome) fs.rmSync(home, { recursive: true, force: true });
    throw new Error(`${error.message}\n${log}`);
  }
  return { port, home, driver, ownHome: !!ownHome, log: () => log };
}

// Best effort: the web engine's helper processes may still be writing their
// caches into the scratch home for a moment after the program ended; a
// leftover folder under the build tree harms nothing.
export function removeScratchHome(home) {
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (error) {
    console.error(`scratch home left in place: ${error.message}`);
  }
}

// Ends the driver and whatever it started, and removes the scratch home
// (not a home the test brought).
export async function stopDriver({ driver, home, ownHome }) {
  for (const pid of childrenOf(driver.pid)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already ended */ }
  }
  driver.kill('SIGKILL');
  if (!ownHome) removeScratchHome(home);
}

// Starts the driver and, through it, the program with its --automation
// switch and any further `args`; answers {browser, home, stop, running}.
// browser is a WebDriver session (webdriver.mjs) whose page is the
// program's own window; running() tells whether the program is still
// running (it ends by itself once its window is closed). Options: home and
// env as for startDriver, args for the program.
export async function startProgram({ home, env, args = [] } = {}) {
  const started = await startDriver({ home, env });
  const { port, driver, log } = started;
  const stop = async (browser) => {
    const program = childrenOf(driver.pid);
    if (browser) {
      try {
        await browser.deleteSession();
      } catch {
        // the program may already be gone
      }
    }
    // Closing the session ends the program; give it a moment.
    const until = Date.now() + 5000;
    while (program.some(isRunning) && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    await stopDriver(started);
  };
  try {
    const browser = await startSession(`http://127.0.0.1:${port}`, programCapabilities(['--automation', ...args]));
    const running = () => childrenOf(driver.pid).some(isRunning);
    return { browser, home: started.home, log, stop: () => stop(browser), running };
  } catch (error) {
    await stop(null);
    throw new Error(`${error.message}\n${log()}`);
  }
}

// Waits until the page has started (app.js marks the root when it has run).
export async function waitForPage(browser, timeout = 30000) {
  await browser.waitUntil(
    () => browser.execute(() => document.readyState === 'complete' && !!document.documentElement.dataset.app),
    { timeout, interval: 100, timeoutMsg: 'the page did not start' });
}

// A new installation meets the set-up guide first; leave it for later and
// wait until it is gone.
export async function leaveSetupGuideForLater(browser) {
  await browser.$('#setup-modal').waitForDisplayed({ timeout: 10000 });
  await browser.$('[data-action="setup-later"]').click();
  await browser.$('#setup-modal').waitForDisplayed({ reverse: true, timeout: 5000 });
}
