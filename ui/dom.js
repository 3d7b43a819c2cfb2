// Building and touching page nodes from script.
//
// Every string handed to el() becomes a text node, never markup: drive
// labels, camera and folder names and the program's sentences reach the
// page as text whatever characters they hold. Attributes are set one by one;
// inline handlers and inline styles are refused, because the content policy
// ignores them and a handler attribute built from outside text would be an
// injection. Listeners are attached with `on: {event: fn}`.

const REFUSED_ATTRIBUTES = new Set(['style', 'innerhtml', 'outerhtml', 'srcdoc']);

function setAttribute(node, name, value) {
  if (value === undefined || value === null || value === false) return;
  const lower = name.toLowerCase();
  if (REFUSED_ATTRIBUTES.has(lower) || lower.startsWith('on')) {
    throw new Error(`el(): the attribute "${name}" is not allowed; use on: {event: fn} or a class`);
  }
  if (name === 'class') node.className = Array.isArray(value) ? value.filter(Boolean).join(' ') : String(value);
  else node.setAttribute(name, value === true ? '' : String(value));
}

function appendChildren(node, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) appendChildren(node, child);
    else if (child instanceof Node) node.appendChild(child);
    else node.appendChild(document.createTextNode(String(child)));
  }
}

// el('button', {class: 'btn', 'data-action': 'stop-all', on: {keydown: fn}}, 'Stop all')
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  if (attrs) {
    for (const [name, value] of Object.entries(attrs)) {
      if (name === 'on') {
        for (const [type, fn] of Object.entries(value)) node.addEventListener(type, fn);
      } else {
        setAttribute(node, name, value);
      }
    }
  }
  appendChildren(node, children);
  return node;
}

// Replaces every child of `node` with `children` (same rules as el()).
export function fill(node, ...children) {
  node.replaceChildren();
  appendChildren(node, children);
  return node;
}

// Puts `node` into `parent` in place of its child matching `selector`, or
// at the end when there is none; answers the node.
export function putInPlace(parent, selector, node) {
  const old = parent.querySelector(selector);
  if (old) old.replaceWith(node);
  else parent.appendChild(node);
  return node;
}

export function byId(id) {
  return document.getElementById(id);
}

// Writes `text` into the element with that id, when the page has it.
export function setText(id, text) {
  const node = byId(id);
  if (node) node.textContent = text;
}

// Shows or hides through the hidden attribute, which the stylesheet lets win
// over every display rule.
export function setShown(node, shown) {
  if (node) node.hidden = !shown;
}

// A segmented control: one listener on the group reads the chosen button's
// data attribute (data-theme="dark" -> fn("dark", button, event)).
export function onSegment(group, attribute, fn) {
  if (!group) return;
  group.addEventListener('click', (event) => {
    const button = event.target.closest(`[data-${attribute}]`);
    if (!button || !group.contains(button) || button.disabled) return;
    fn(button.dataset[attributeKey(attribute)], button, event);
  });
}

// Marks the segment whose data attribute equals `value` as chosen.
export function markSegment(group, attribute, value) {
  if (!group) return;
  for (const button of group.querySelectorAll(`[data-${attribute}]`)) {
    const chosen = button.dataset[attributeKey(attribute)] === value;
    button.classList.toggle('is-on', chosen);
    button.setAttribute('aria-pressed', chosen ? 'true' : 'false');
  }
}

function attributeKey(attribute) {
  return attribute.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
}
