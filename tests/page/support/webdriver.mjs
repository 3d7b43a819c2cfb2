// A small WebDriver client (W3C WebDriver, classic HTTP) on Node's fetch, for
// the tests of the whole program. It offers the part of webdriverio's browser
// and element API those tests use, with webdriverio's meaning:
//
//   const browser = await startSession(`http://127.0.0.1:${port}`, capabilities);
//   await browser.$('#settings-btn').click();              // waits for it to exist
//   await browser.$('#view-settings').waitForDisplayed({ timeout: 10000 });
//   const n = await browser.execute((s) => document.querySelectorAll(s).length, '.row');
//   await browser.waitUntil(async () => (await rows()).length === 2, { timeout: 5000, timeoutMsg: '...' });
//   await browser.keys(['Shift', 'Tab']);
//   await browser.deleteSession();
//
// Elements are looked up lazily by their selector (CSS; XPath when it starts
// with "/", "(", "./", "../" or "*/"; link text as "=text" or "*=part") and
// looked up again when the page has replaced them.
import fs from 'node:fs/promises';
import path from 'node:path';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
// webdriverio's defaults for waiting on elements and conditions.
const WAIT_TIMEOUT = 5000;
const WAIT_INTERVAL = 100;
// A driver that has not answered one command by then has hung.
const COMMAND_TIMEOUT = 120000;

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Key names the keys commands take, as WebDriver's key code points.
const KEY_NAMES = {
  NULL: '\uE000', Unidentified: '\uE000', Cancel: '\uE001', Help: '\uE002', Backspace: '\uE003', 'Back space': '\uE003',
  Tab: '\uE004', Clear: '\uE005', Return: '\uE006', Enter: '\uE007', Shift: '\uE008', Control: '\uE009',
  'Control Left': '\uE009', 'Control Right': '\uE051', Alt: '\uE00A', Pause: '\uE00B', Escape: '\uE00C', Space: '\uE00D',
  ' ': '\uE00D', PageUp: '\uE00E', Pageup: '\uE00E', Page_Up: '\uE00E', PageDown: '\uE00F', Pagedown: '\uE00F',
  Page_Down: '\uE00F', End: '\uE010', Home: '\uE011', ArrowLeft: '\uE012', 'Left arrow': '\uE012', Arrow_Left: '\uE012',
  ArrowUp: '\uE013', 'Up arrow': '\uE013', Arrow_Up: '\uE013', ArrowRight: '\uE014', 'Right arrow': '\uE014',
  Arrow_Right: '\uE014', ArrowDown: '\uE015', 'Down arrow': '\uE015', Arrow_Down: '\uE015', Insert: '\uE016',
  Delete: '\uE017', Semicolon: '\uE018', Equals: '\uE019', Multiply: '\uE024', Add: '\uE025', Separator: '\uE026',
  Subtract: '\uE027', Decimal: '\uE028', Divide: '\uE029', Command: '\uE03D', Meta: '\uE03D', ZenkakuHankaku: '\uE040',
  Zenkaku_Hankaku: '\uE040',
};
for (let i = 0; i <= 9; i += 1) KEY_NAMES[`Numpad ${i}`] = String.fromCharCode(0xE01A + i);
for (let i = 1; i <= 12; i += 1) KEY_NAMES[`F${i}`] = String.fromCharCode(0xE030 + i);

// A key name, or text split into its characters.
function keyStrokes(value) {
  const values = Array.isArray(value) ? value : [value];
  if (!values.every((v) => typeof v === 'string')) throw new Error('"keys" command requires a string or array of strings as parameter');
  return values.flatMap((v) => (Object.hasOwn(KEY_NAMES, v) ? [KEY_NAMES[v]] : [...v]));
}

function locator(selector) {
  if (['/', '(', './', '../', '*/'].some((start) => selector.startsWith(start))) return { using: 'xpath', value: selector };
  if (selector.startsWith('*=')) return { using: 'partial link text', value: selector.slice(2) };
  if (selector.startsWith('=')) return { using: 'link text', value: selector.slice(1) };
  return { using: 'css selector', value: selector };
}

// webdriverio's test of what a person sees: checkVisibility where the engine
// has it, with opacity and visibility counted; null asks the driver instead.
function isShown(element) {
  if (typeof element.checkVisibility !== 'function' || getComputedStyle(element).display === 'contents') return null;
  return element.checkVisibility({ contentVisibilityAuto: true, opacityProperty: true, visibilityProperty: true });
}

// Clickable: enabled, and its middle not covered by another element once it
// is scrolled into view (the page's scroll position is put back).
function isClickable(element) {
  const covered = () => {
    const box = element.getBoundingClientRect();
    const inView = box.top < window.innerHeight && box.bottom > 0 && box.left < window.innerWidth && box.right > 0;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return !inView || !hit || !(hit === element || element.contains(hit));
  };
  let blocked = covered();
  if (blocked) {
    const [x, y] = [window.scrollX, window.scrollY];
    element.scrollIntoView({ block: 'center', inline: 'center' });
    blocked = covered();
    window.scroll(x, y);
  }
  return !blocked && element.disabled !== true;
}

// What the driver answers about an element the page has removed or replaced.
const GONE = new Set(['stale element reference', 'no such element']);

class WebDriverError extends Error {
  constructor(value) {
    super(value.message || value.error);
    this.name = value.error;
  }
}

const lookUp = Symbol('look up');
const forget = Symbol('forget');
const find = Symbol('find');

class Element {
  #browser;
  #selector;
  #parent;
  #index;
  #id;

  // A selector looked up under `parent` (an Element, or the page), the
  // index-th match of it, or an element the page answered (`id`).
  constructor(browser, { selector = null, parent = null, index = null, id = null }) {
    this.#browser = browser;
    this.#selector = selector;
    this.#parent = parent;
    this.#index = index;
    this.#id = id;
  }

  get selector() { return this.#selector; }
  get elementId() { return this.#id ?? undefined; }

  $(selector) { return new Element(this.#browser, { selector, parent: this }); }
  $$(selector) { return this.#browser[find](selector, this); }

  // The element's id, looked up now if need be; with `wait` it is waited for
  // as webdriverio waits before an element command. Null when not there.
  async [lookUp](wait) {
    if (this.#id) return this.#id;
    if (!this.#selector) return null;
    if (wait) {
      try {
        await this.waitForExist();
      } catch {
        return null;
      }
    }
    const found = await this.#browser[find](this.#selector, this.#parent);
    this.#id = found[this.#index ?? 0]?.elementId ?? null;
    return this.#id;
  }

  // Drops the id of an element the page replaced, so that it is looked up
  // again; false for an element the page answered, which cannot be.
  [forget]() {
    if (!this.#selector) return false;
    this.#id = null;
    return true;
  }

  // Runs an element command, waiting for the element first; an element the
  // page has replaced is looked up again, one not yet interactable is
  // waited for until it is clickable, and the command is tried once more.
  async #command(name, run) {
    let id = await this[lookUp](true);
    if (!id) throw new Error(`Can't call ${name} on element with selector "${this.#selector}" because element wasn't found`);
    try {
      return await run(`/element/${id}`);
    } catch (error) {
      if (GONE.has(error.name) && this[forget]()) {
        id = await this[lookUp](true);
        if (!id) throw error;
        return run(`/element/${id}`);
      }
      if (error.name === 'element not interactable') {
        await this.waitForClickable().catch(() => { throw error; });
        return run(`/element/${id}`);
      }
      throw error;
    }
  }

  // A check of the element that answers false while it is not there.
  async #check(name, run) {
    for (let attempt = 0; attempt < 2; attempt += 1) {
      if (!await this[lookUp](false)) return false;
      try {
        return await run();
      } catch (error) {
        if (!GONE.has(error.name) || !this[forget]()) throw error;
      }
    }
    return false;
  }

  #get(name, what) { return this.#command(name, (at) => this.#browser.command('GET', `${at}/${what}`)); }

  // A click another element would catch is tried once more with the
  // element scrolled to the middle of the view.
  click() {
    return this.#command('click', async (at) => {
      try {
        return await this.#browser.command('POST', `${at}/click`, {});
      } catch (error) {
        if (error.name !== 'element click intercepted') throw error;
        await this.#browser.execute((e) => e.scrollIntoView({ block: 'center', inline: 'center' }), this);
        return this.#browser.command('POST', `${at}/click`, {});
      }
    });
  }
  async setValue(value) {
    await this.#command('clearValue', (at) => this.#browser.command('POST', `${at}/clear`, {}));
    return this.addValue(value);
  }
  addValue(value) {
    if (typeof value !== 'string' && typeof value !== 'number') {
      throw new Error('The setValue/addValue command only take string or number values. If you like to use special characters, use the "keys" command.');
    }
    return this.#command('addValue', (at) => this.#browser.command('POST', `${at}/value`, { text: String(value) }));
  }
  // Types key names or text into the element.
  keys(value) {
    const text = keyStrokes(value).join('');
    return this.#command('keys', (at) => this.#browser.command('POST', `${at}/value`, { text }));
  }
  getText() { return this.#get('getText', 'text'); }
  async getValue() {
    const value = await this.#get('getValue', 'property/value');
    return typeof value === 'string' ? value : '';
  }
  getAttribute(name) { return this.#get('getAttribute', `attribute/${encodeURIComponent(name)}`); }
  getProperty(name) { return this.#get('getProperty', `property/${encodeURIComponent(name)}`); }
  isEnabled() { return this.#get('isEnabled', 'enabled'); }

  async isExisting() {
    if (this.#selector) return !!(await this.#browser[find](this.#selector, this.#parent))[this.#index ?? 0];
    return this.#browser.command('GET', `/element/${this.#id}/name`).then(() => true, () => false);
  }
  isDisplayed() {
    return this.#check('isDisplayed', async () => {
      const shown = await this.#browser.execute(isShown, this);
      return shown ?? this.#browser.command('GET', `/element/${this.#id}/displayed`);
    });
  }
  isClickable() {
    return this.#check('isClickable', async () => await this.isDisplayed() && this.#browser.execute(isClickable, this));
  }

  #waitFor(state, test, { timeout = WAIT_TIMEOUT, interval = WAIT_INTERVAL, reverse = false, timeoutMsg } = {}) {
    const message = timeoutMsg ?? `element ("${this.#selector}") still ${reverse ? '' : 'not '}${state} after ${timeout}ms`;
    return this.#browser.waitUntil(async () => reverse !== await test(), { timeout, interval, timeoutMsg: message });
  }
  waitForExist(options) { return this.#waitFor('existing', () => this.isExisting(), options); }
  waitForDisplayed(options) { return this.#waitFor('displayed', () => this.isDisplayed(), options); }
  waitForClickable(options) { return this.#waitFor('clickable', () => this.isClickable(), options); }
  waitUntil(condition, options) { return this.#browser.waitUntil(condition, options); }
}

// One input source of browser.action(): key, pointer or wheel.
class Action {
  #browser;
  #source;
  #steps = [];

  constructor(browser, type, { id = `${type}1`, parameters } = {}) {
    this.#browser = browser;
    this.#source = { type, id, ...(type === 'pointer' ? { parameters: { pointerType: 'mouse', ...parameters } } : {}) };
  }

  #button(which) {
    const button = typeof which === 'object' ? which.button ?? 0 : which ?? 0;
    return { left: 0, middle: 1, right: 2 }[button] ?? button;
  }

  down(what) {
    if (this.#source.type === 'key') this.#steps.push({ type: 'keyDown', value: keyStrokes(what)[0] });
    else this.#steps.push({ type: 'pointerDown', button: this.#button(what) });
    return this;
  }
  up(what) {
    if (this.#source.type === 'key') this.#steps.push({ type: 'keyUp', value: keyStrokes(what)[0] });
    else this.#steps.push({ type: 'pointerUp', button: this.#button(what) });
    return this;
  }
  // A move to x, y of the viewport, the pointer ('pointer') or an Element.
  move(where = {}, y = undefined) {
    const { x = 0, y: top = 0, duration = 100, origin = 'viewport' } = typeof where === 'number' ? { x: where, y } : where;
    this.#steps.push({ type: 'pointerMove', x, y: top, duration, origin });
    return this;
  }
  scroll({ x = 0, y = 0, deltaX = 0, deltaY = 0, duration = 0, origin = 'viewport' } = {}) {
    this.#steps.push({ type: 'scroll', x, y, deltaX, deltaY, duration, origin });
    return this;
  }
  pause(duration) {
    this.#steps.push({ type: 'pause', duration });
    return this;
  }

  // Sends the steps; then lets go of every key and button unless told not to.
  async perform(skipRelease = false) {
    const steps = [];
    for (const step of this.#steps) {
      if (step.origin instanceof Element) {
        const id = await step.origin[lookUp](true);
        if (!id) throw new Error(`the element ("${step.origin.selector}") to move to wasn't found`);
        steps.push({ ...step, origin: { [ELEMENT_KEY]: id } });
      } else {
        steps.push(step);
      }
    }
    await this.#browser.command('POST', '/actions', { actions: [{ ...this.#source, actions: steps }] });
    if (!skipRelease) await this.#browser.command('DELETE', '/actions');
  }
}

class Browser {
  #url;

  constructor(url, sessionId, capabilities) {
    this.#url = `${url}/session/${sessionId}`;
    this.sessionId = sessionId;
    this.capabilities = capabilities;
  }

  async command(method, route, body) {
    return send(method, `${this.#url}${route}`, body);
  }

  // Elements matching `selector` now (under `parent`, an Element; none
  // while the parent is not there), each looked up again by its place should
  // the page replace it.
  async [find](selector, parent = null) {
    for (let attempt = 0; ; attempt += 1) {
      const scope = parent ? await parent[lookUp](false) : '';
      if (scope === null) return [];
      try {
        const found = await this.command('POST', `${scope ? `/element/${scope}` : ''}/elements`, locator(selector));
        return found.map((ref, index) => new Element(this, { selector, parent, index, id: ref[ELEMENT_KEY] }));
      } catch (error) {
        if (attempt > 0 || !GONE.has(error.name) || !parent || !parent[forget]()) throw error;
      }
    }
  }

  $(selector) { return new Element(this, { selector }); }
  $$(selector) { return this[find](selector); }

  async #script(route, script, args) {
    if (typeof script !== 'string' && typeof script !== 'function') {
      throw new Error("number or type of arguments don't agree with execute protocol command");
    }
    const source = typeof script === 'function' ? `return (${script}).apply(null, arguments)` : script;
    const refs = [];
    for (const arg of args) {
      if (!(arg instanceof Element)) {
        refs.push(arg);
        continue;
      }
      const id = await arg[lookUp](false);
      if (!id) throw new Error(`The element with selector "${arg.selector}" you are trying to pass into the execute method wasn't found`);
      refs.push({ [ELEMENT_KEY]: id });
    }
    return this.#elements(await this.command('POST', route, { script: source, args: refs }));
  }

  // Element references in a script's answer become Elements.
  #elements(value) {
    if (Array.isArray(value)) return value.map((v) => this.#elements(v));
    if (value && typeof value === 'object') {
      if (typeof value[ELEMENT_KEY] === 'string') return new Element(this, { id: value[ELEMENT_KEY] });
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, this.#elements(v)]));
    }
    return value;
  }

  // Runs fn(...args) in the page; a promise it returns is awaited.
  execute(fn, ...args) { return this.#script('/execute/sync', fn, args); }
  // Runs fn(...args, done) in the page and answers what it passes to done().
  executeAsync(fn, ...args) { return this.#script('/execute/async', fn, args); }

  // Calls condition until it answers a truthy value, which it answers. One
  // that throws is tried again; the last error is reported at the timeout.
  async waitUntil(condition, { timeout = WAIT_TIMEOUT, interval = WAIT_INTERVAL, timeoutMsg } = {}) {
    if (typeof condition !== 'function') throw new Error('Condition is not a function');
    const start = Date.now();
    let lastError = null;
    const timedOut = Symbol('timed out');
    let timer;
    const deadline = new Promise((resolve) => { timer = setTimeout(resolve, timeout, timedOut); });
    try {
      for (let tick = 1; ; tick += 1) {
        try {
          const result = await Promise.race([condition(), deadline]);
          if (result === timedOut) break;
          if (result) return result;
          lastError = null;
        } catch (error) {
          lastError = error;
        }
        const wait = Math.max(0, start + tick * interval - Date.now());
        if (Date.now() - start + wait > timeout) break;
        await sleep(wait);
      }
    } finally {
      clearTimeout(timer);
    }
    if (lastError) throw new Error(`waitUntil condition failed with the following reason: ${lastError.message ?? lastError}`);
    throw new Error(typeof timeoutMsg === 'function' ? timeoutMsg() : timeoutMsg ?? `waitUntil condition timed out after ${timeout}ms`);
  }

  action(type, options) { return new Action(this, type, options); }

  // Presses every key given (names such as "Shift" or "Escape", or text),
  // then lets them go in the same order: ['Shift', 'Tab'] is Shift+Tab.
  keys(value) {
    const strokes = keyStrokes(value);
    const keys = this.action('key');
    strokes.forEach((key) => keys.down(key));
    keys.pause(10);
    strokes.forEach((key) => keys.up(key));
    return keys.perform(true);
  }

  pause(ms) { return sleep(ms); }
  getUrl() { return this.command('GET', '/url'); }
  getTitle() { return this.command('GET', '/title'); }

  async saveScreenshot(file) {
    if (typeof file !== 'string' || path.extname(file) !== '.png') throw new Error('saveScreenshot expects a filepath of type string and ".png" file ending');
    const picture = Buffer.from(await this.command('GET', '/screenshot'), 'base64');
    await fs.writeFile(path.resolve(file), picture);
    return picture;
  }

  deleteSession() { return this.command('DELETE', ''); }
}

async function send(method, url, body) {
  const reply = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(COMMAND_TIMEOUT),
  });
  const text = await reply.text();
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${url}: the driver answered ${reply.status} with no JSON: ${text.slice(0, 200)}`);
  }
  if (answer.value && answer.value.error) throw new WebDriverError(answer.value);
  if (!reply.ok) throw new Error(`${method} ${url}: the driver answered ${reply.status}`);
  return answer.value;
}

// Opens a session on the driver at `url` (http://host:port) with the given
// capabilities; answers the browser object.
export async function startSession(url, capabilities) {
  const { sessionId, capabilities: granted } = await send('POST', `${url}/session`, { capabilities: { alwaysMatch: capabilities } });
  return new Browser(url, sessionId, granted);
}
