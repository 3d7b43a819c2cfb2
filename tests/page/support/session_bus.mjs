// A private session bus for the program under test, with a stand-in for the
// desktop's notification service on it that records every notification the
// program shows:
//
//   const bus = await startSessionBus(scratch);
//   program = await startProgram({ env: bus.env });
//   ...bus.notifications()   // [{app, summary, body}, ...] in the order sent
//   await bus.stop();        // in after(): safe to call when start failed
//
// The bus has no service files, so nothing else is started on it: the
// program's other lookups (the colour-scheme portal) get "no such service"
// at once. Both processes die with the test process, even when it is killed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const DAEMON = '/usr/bin/dbus-daemon';
const SETPRIV = '/usr/bin/setpriv';

// Why the bus cannot be had here, or null.
export function sessionBusSkipReason() {
  for (const tool of [DAEMON, SETPRIV]) if (!fs.existsSync(tool)) return `${tool} is missing`;
  const standIn = process.env.VELK_NOTIFY_STAND_IN;
  if (!standIn || !fs.existsSync(standIn)) return 'VELK_NOTIFY_STAND_IN does not name the built stand-in (ctest sets it)';
  return null;
}

const CONFIG = (socketDir) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${socketDir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

// Starts `command` so that it is killed when this process ends, and answers
// once it has printed a first line (that line), or fails after `limitMs`.
function startWithFirstLine(command, args, env, limitMs) {
  const child = spawn(SETPRIV, ['--pdeathsig', 'KILL', '--', command, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (chunk) => { err += chunk; });
  const line = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} did not start in time\n${err}`)), limitMs);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const end = out.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      resolve(out.slice(0, end).trim());
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended at start (${signal ?? code})\n${err}`));
    });
  });
  return { child, line };
}

async function end(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const late = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(late);
}

// Starts the bus and the stand-in; the record and the bus's settings live in
// `scratch`. Answers {env, notifications(), stop()}.
export async function startSessionBus(scratch) {
  const config = path.join(scratch, 'session-bus.conf');
  const record = path.join(scratch, 'notifications.jsonl');
  // A socket's path has a short limit, which a scratch folder deep in a build may pass.
  const socketDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-bus-'));
  fs.writeFileSync(config, CONFIG(socketDir));
  const started = { daemon: null, standIn: null };
  const stop = async () => {
    await end(started.standIn);
    await end(started.daemon);
    fs.rmSync(socketDir, { recursive: true, force: true });
  };
  try {
    const daemon = startWithFirstLine(DAEMON, [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1'], process.env, 15000);
    started.daemon = daemon.child;
    const address = await daemon.line;
    const env = { DBUS_SESSION_BUS_ADDRESS: address };
    const standIn = startWithFirstLine(process.env.VELK_NOTIFY_STAND_IN, [record], { ...process.env, ...env }, 15000);
    started.standIn = standIn.child;
    const ready = await standIn.line;
    if (ready !== 'ready') throw new Error(`the notification stand-in said "${ready}"`);
    const notifications = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '')
      .split('\n').filter(Boolean).map((line) => JSON.parse(line));
    return { env, notifications, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
