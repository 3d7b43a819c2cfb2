// The page's dialogs: each is a full-window backdrop (the element whose id
// names the dialog) holding one box. Opening remembers where focus was and
// puts it on the box's first control; closing hides the backdrop, gives
// focus back and runs the dialog's own close rule (answering a pending
// question, stopping a re-check...). While a dialog is open, Escape closes
// it and Tab cycles through its controls; the question dialog, which sits
// above every other, is served first.
import { byId } from '../dom.js';

export const QUESTION_ID = 'ask-modal';

const FOCUSABLE = 'button, [href], input, select, textarea, summary, [tabindex]';

const openIds = [];                 // open dialogs, in the order they opened
const focusBefore = new Map();      // dialog id -> element that had focus
const rules = new Map();            // dialog id -> {onClose, onBackdrop}
const closeWaiters = new Map();     // dialog id -> functions to run once it closes

// A dialog's own rules: onClose runs whenever it closes, by any means;
// onBackdrop runs on a click on its backdrop (nothing happens without one).
export function registerModal(id, { onClose, onBackdrop } = {}) {
  rules.set(id, { onClose, onBackdrop });
}

export function isModalOpen(id) {
  return openIds.includes(id);
}

// Settles once the dialog is closed: at once when it is not open.
export function whenModalClosed(id) {
  if (!openIds.includes(id)) return Promise.resolve();
  return new Promise((resolve) => {
    if (!closeWaiters.has(id)) closeWaiters.set(id, []);
    closeWaiters.get(id).push(resolve);
  });
}

// The dialog that keys go to: the question when one is on screen, else the
// one opened last.
export function topModal() {
  if (openIds.includes(QUESTION_ID)) return QUESTION_ID;
  return openIds.length ? openIds[openIds.length - 1] : null;
}

function boxOf(backdrop) {
  return backdrop.querySelector('.modal') ?? backdrop;
}

// The controls Tab visits inside `root`, in order: enabled, not taken out
// of the tab order, not hidden and not inert.
export function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((node) =>
    !node.disabled &&
    node.tabIndex !== -1 &&
    !node.closest('[hidden], [inert]') &&
    node.getClientRects().length > 0);
}

// Shows the dialog. Focus goes to its first control unless `focus` is false
// (the caller then places it itself).
export function openModal(id, { focus = true } = {}) {
  const backdrop = byId(id);
  if (!backdrop || openIds.includes(id)) return;
  focusBefore.set(id, document.activeElement);
  backdrop.hidden = false;
  openIds.push(id);
  if (focus) {
    const first = focusables(boxOf(backdrop))[0];
    if (first) first.focus();
  }
}

export function closeModal(id) {
  const at = openIds.indexOf(id);
  if (at === -1) return;
  openIds.splice(at, 1);
  const backdrop = byId(id);
  if (backdrop) backdrop.hidden = true;
  const before = focusBefore.get(id);
  focusBefore.delete(id);
  if (before && before.isConnected && typeof before.focus === 'function') before.focus();
  const rule = rules.get(id);
  if (rule && rule.onClose) rule.onClose();
  const waiters = closeWaiters.get(id) ?? [];
  closeWaiters.delete(id);
  for (const resolve of waiters) resolve();
}

function onKeydown(event) {
  const id = topModal();
  if (!id || event.isComposing) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    closeModal(id);
    return;
  }
  // WebKitGTK reports Shift+Tab as key "Unidentified" with code "Tab".
  if (event.key !== 'Tab' && event.code !== 'Tab') return;
  event.preventDefault();
  const list = focusables(boxOf(byId(id)));
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement);
  let next;
  if (event.shiftKey) next = at <= 0 ? list.length - 1 : at - 1;
  else next = at === -1 || at === list.length - 1 ? 0 : at + 1;
  list[next].focus();
}

// A backdrop click counts only when the press also began on the backdrop,
// so a text selection dragged out of the box does not close the dialog.
let pressedOn = null;

function onPointerDown(event) {
  pressedOn = event.target;
}

function onClick(event) {
  const target = event.target;
  if (!(target instanceof Element) || !target.classList.contains('modal-backdrop')) return;
  if (pressedOn !== target || !openIds.includes(target.id)) return;
  const rule = rules.get(target.id);
  if (rule && rule.onBackdrop) rule.onBackdrop();
}

export const ACTIONS = Object.create(null);

export function init() {
  // Capture, so a dialog's keys are handled before any area's own keys.
  window.addEventListener('keydown', onKeydown, true);
  document.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('click', onClick);
}
