// The page's one way to the program: commands, events and the shell's own
// services (version, updater, relaunch). No other module touches the
// shell's global object, so the browser tests stand a recording double in
// its place and nothing else changes.
//
// Without the program behind it (the page opened in a plain browser, the
// "browser preview"), commands log themselves and answer null.
import { errorText } from './errors.js';

const shell = typeof window === 'undefined' ? undefined : window.velk;

// The shell's command interface, or null in the browser preview.
export const BRIDGE = shell && typeof shell.invoke === 'function' ? shell : null;

// Calls a command with its arguments object and answers its reply; a refusal
// rejects with the program's sentence, which the caller must handle.
export async function invoke(cmd, args = {}) {
  if (!BRIDGE) {
    console.log(`${cmd} (preview)`, args);
    return null;
  }
  return BRIDGE.invoke(cmd, args ?? {});
}

// For best-effort calls whose failure changes nothing the operator waits on:
// a refusal is logged and answers null.
export async function invokeQuiet(cmd, args = {}) {
  try {
    return await invoke(cmd, args);
  } catch (reason) {
    console.warn(`${cmd} failed (quiet)`, errorText(reason));
    return null;
  }
}

// For the calls whose refusal the operator must read exactly as the program
// wrote it (sending a form, a re-check, a wrap, an eject); in the browser
// preview they fail at once.
export async function invokeDirect(cmd, args = {}) {
  if (!BRIDGE) throw 'the program is not connected';
  return BRIDGE.invoke(cmd, args ?? {});
}

// Subscribes to a program event; answers the function that ends the
// subscription.
export function listen(event, fn) {
  if (!BRIDGE || typeof BRIDGE.listen !== 'function') return () => {};
  return BRIDGE.listen(event, fn);
}

// The program's version text, or null in the browser preview.
export function appVersion() {
  if (!BRIDGE) return null;
  return typeof BRIDGE.version === 'string' ? BRIDGE.version : '';
}

// The shell's self-updater and relaunch, which the program always offers
// and the browser preview never has (each null then): updater.check()
// answers {version, notes} or null; updater.downloadAndInstall(version,
// onEvent) reports {event: "Started", content_length}, {event: "Progress",
// chunk_length} and {event: "Finished"} and answers {version}; relaunch()
// restarts the program or refuses with the program's sentence.
export const updater = BRIDGE && BRIDGE.updater ? BRIDGE.updater : null;
export const relaunch = BRIDGE && BRIDGE.process && typeof BRIDGE.process.relaunch === 'function'
  ? () => BRIDGE.process.relaunch()
  : null;

// Opens an outside address in the system browser, never inside the window.
export function openExternal(url) {
  if (BRIDGE) return invokeQuiet('open_url', { url });
  window.open(url, '_blank', 'noopener');
  return Promise.resolve(null);
}
