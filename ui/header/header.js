// The header: the two view tabs, the Help and Settings buttons and the
// "More" menu, and showView, which switches between the three views.
import { byId } from '../dom.js';
import { loadHistory } from '../history/history.js';

const VIEWS = Object.freeze({ setup: 'view-setup', history: 'view-history', settings: 'view-settings' });
const MARKS = Object.freeze({ setup: 'seg-setup', history: 'seg-history', settings: 'settings-btn' });

let currentView = 'setup';

export function shownView() {
  return currentView;
}

// Shows one of "setup" (the Offload view), "history" or "settings".
export function showView(view) {
  const name = Object.hasOwn(VIEWS, view) ? view : 'setup';
  currentView = name;
  for (const [key, id] of Object.entries(VIEWS)) {
    const node = byId(id);
    if (node) node.classList.toggle('is-shown', key === name);
  }
  for (const [key, id] of Object.entries(MARKS)) {
    const mark = byId(id);
    if (!mark) continue;
    mark.classList.toggle('is-active', key === name);
    if (key === name) mark.setAttribute('aria-current', 'page');
    else mark.removeAttribute('aria-current');
  }
  if (name !== 'settings') closeOverflow();
  if (name === 'history') loadHistory();
}

function setOverflow(open) {
  const menu = byId('overflow-menu');
  const button = byId('overflow-btn');
  if (!menu || !button) return;
  menu.hidden = !open;
  button.setAttribute('aria-expanded', open ? 'true' : 'false');
}

export function toggleOverflow() {
  const menu = byId('overflow-menu');
  if (menu) setOverflow(menu.hidden);
}

export function closeOverflow() {
  setOverflow(false);
}

export const ACTIONS = Object.assign(Object.create(null), {
  'view-setup': () => showView('setup'),
  'view-history': () => showView('history'),
  'toggle-overflow': () => toggleOverflow(),
});

export function init() {
  const menu = byId('overflow-menu');
  const area = byId('overflow-wrap');
  if (!menu || !area) return;
  // An item closes the menu before its action runs (the action listener is
  // on the document, further up). The focus leaves the hidden item for the
  // "More" button, so a dialog the item opens gives it back there.
  menu.addEventListener('click', (event) => {
    if (!event.target.closest('.menu-item')) return;
    closeOverflow();
    byId('overflow-btn').focus();
  });
  document.addEventListener('click', (event) => {
    if (!menu.hidden && !area.contains(event.target)) closeOverflow();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || menu.hidden) return;
    const focusWasInside = menu.contains(document.activeElement);
    closeOverflow();
    if (focusWasInside) byId('overflow-btn').focus();
  });
}
