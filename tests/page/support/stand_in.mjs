// What the browser tests put in the page before its scripts run: a stand-in
// for the program's bridge that records every command and answers from a
// script, a hand-driven clock, and preset local storage. The function is
// sent to the page as source text, so it uses nothing from outside itself.
//
// Reply scripts, per command: {value: x} answers x; {error: 'text'} refuses
// with that text; {hold: true} leaves the call pending until the test
// releases it; a list is answered in order, its last entry repeating. A
// command without a script answers null. The bridge offers the updater and
// relaunch services unless config.bridge.services is false.
export function installStandIn(config) {
  try {
    window.localStorage.clear();
    for (const [key, value] of Object.entries(config.storage ?? {})) window.localStorage.setItem(key, value);
  } catch {
    // a store that refuses stays empty
  }

  if (config.clock) {
    const RealDate = Date;
    const realSetTimeout = window.setTimeout.bind(window);
    let now = config.clock.start ?? RealDate.now();
    let lastId = 0;
    const timers = new Map();
    const add = (fn, ms, args, repeat) => {
      const id = ++lastId;
      const delay = Math.max(0, Number(ms) || 0);
      timers.set(id, { at: now + delay, fn, args, every: repeat ? Math.max(1, delay) : 0 });
      return id;
    };
    window.setTimeout = (fn, ms, ...args) => add(fn, ms, args, false);
    window.setInterval = (fn, ms, ...args) => add(fn, ms, args, true);
    window.clearTimeout = (id) => { timers.delete(id); };
    window.clearInterval = (id) => { timers.delete(id); };
    class FakeDate extends RealDate {
      constructor(...args) {
        if (args.length === 0) super(now);
        else super(...args);
      }
      static now() { return now; }
    }
    window.Date = FakeDate;
    const settle = () => new Promise((resolve) => realSetTimeout(resolve, 0));
    window.__clock = {
      now: () => now,
      pending: () => timers.size,
      // Moves the clock on by ms, running every timer that falls due, in
      // order; promise work started by one runs before the next.
      async tick(ms) {
        const end = now + ms;
        await settle();
        for (;;) {
          let dueId = null;
          let due = null;
          for (const [id, timer] of timers) {
            if (timer.at <= end && (!due || timer.at < due.at)) {
              dueId = id;
              due = timer;
            }
          }
          if (!due) break;
          now = due.at;
          if (due.every) due.at += due.every;
          else timers.delete(dueId);
          try {
            if (typeof due.fn === 'function') due.fn(...due.args);
          } catch (error) {
            console.error(error);
          }
          await settle();
        }
        now = end;
        await settle();
      },
    };
  }

  if (!config.bridge) return;
  const calls = [];
  const held = [];
  const listeners = new Map();
  const replies = { ...(config.bridge.replies ?? {}) };
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const answer = (spec) => {
    if (spec === undefined || spec === null) return Promise.resolve(null);
    if (Object.hasOwn(spec, 'error')) return Promise.reject(spec.error);
    return Promise.resolve(copy(spec.value ?? null));
  };
  const nextScript = (command) => {
    const script = replies[command];
    if (!Array.isArray(script)) return script;
    return script.length > 1 ? script.shift() : script[0];
  };
  const invoke = (command, args) => {
    calls.push({ command, args: copy(args ?? {}) });
    const spec = nextScript(command);
    if (spec && spec.hold) return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
    return answer(spec);
  };
  const listen = (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return () => listeners.get(event).delete(fn);
  };
  const api = { version: config.bridge.version ?? '0.7.16', invoke, listen };
  // The program's own services, as the shell offers them: each call is
  // recorded and answered like a command of the service's name
  // ("updater.check", "updater.install" with {version}, "process.relaunch");
  // install progress arrives as "update-progress" events.
  if (config.bridge.services !== false) {
    api.updater = Object.freeze({
      check: () => invoke('updater.check', {}),
      downloadAndInstall(version, onEvent) {
        const off = typeof onEvent === 'function' ? listen('update-progress', onEvent) : () => {};
        return invoke('updater.install', { version: String(version) }).finally(off);
      },
    });
    api.process = Object.freeze({ relaunch: () => invoke('process.relaunch', {}) });
  }
  window.velk = Object.freeze(api);
  window.__standIn = {
    calls: () => copy(calls),
    setReply(command, spec) { replies[command] = spec; },
    // Answers the oldest held call of `command` with a reply script.
    release(command, spec) {
      const at = held.findIndex((call) => call.command === command);
      if (at === -1) throw new Error(`no held call of ${command}`);
      const [call] = held.splice(at, 1);
      answer(spec).then(call.resolve, call.reject);
    },
    emit(event, payload) {
      for (const fn of Array.from(listeners.get(event) ?? [])) fn(copy(payload));
    },
    listeners: (event) => (listeners.get(event) ?? new Set()).size,
  };
}
