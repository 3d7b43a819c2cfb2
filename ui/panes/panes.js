// The divider between the cards pane and the queue: drag it, use Left and
// Right (with Shift for bigger steps) while it has focus, or double-click it
// or press Home to return to the default width. The width is kept in local
// storage; the stylesheet clamps it to what the window allows.
import { byId } from '../dom.js';
import { STORE_KEYS, readStore, removeStore, writeStore } from '../store.js';
import { clampQueueWidth, parseStoredWidth, widthAfterKey } from './queue_width.js';

function setWidth(panes, width) {
  if (width === null) {
    panes.style.removeProperty('--queue-w');
    removeStore(STORE_KEYS.queueWidth);
  } else {
    panes.style.setProperty('--queue-w', `${width}px`);
    writeStore(STORE_KEYS.queueWidth, String(width));
  }
}

export const ACTIONS = Object.create(null);

export function init() {
  const panes = byId('panes');
  const divider = byId('pane-split');
  const queue = byId('zone-queue');
  if (!panes || !divider || !queue) return;

  const stored = parseStoredWidth(readStore(STORE_KEYS.queueWidth));
  if (stored) panes.style.setProperty('--queue-w', `${stored}px`);

  let dragging = false;
  let width = null;
  const endDrag = () => {
    if (!dragging) return;
    dragging = false;
    document.documentElement.classList.remove('is-resizing');
    if (width !== null) setWidth(panes, width);
  };
  divider.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    divider.setPointerCapture(event.pointerId);
    dragging = true;
    width = null;
    document.documentElement.classList.add('is-resizing');
  });
  divider.addEventListener('pointermove', (event) => {
    if (!dragging) return;
    const box = panes.getBoundingClientRect();
    width = clampQueueWidth(box.right - event.clientX - 8, box.width);
    panes.style.setProperty('--queue-w', `${width}px`);
  });
  divider.addEventListener('pointerup', endDrag);
  divider.addEventListener('pointercancel', endDrag);
  divider.addEventListener('lostpointercapture', endDrag);
  divider.addEventListener('dblclick', () => setWidth(panes, null));
  divider.addEventListener('keydown', (event) => {
    const current = queue.getBoundingClientRect().width;
    const next = widthAfterKey(event.key, event.shiftKey, current, panes.getBoundingClientRect().width);
    if (next === undefined) return;
    event.preventDefault();
    setWidth(panes, next);
  });
}
