// The width of the queue column beside the cards. The operator may drag it;
// the stored width never squeezes the cards pane on a smaller screen.

export const QUEUE_MIN = 320;      // the queue never gets narrower
export const CARDS_RESERVE = 436;  // what the cards pane and the divider keep
export const KEY_STEP = 24;
export const KEY_STEP_BIG = 80;

// Without a stored width: 30 % of the window, between 380 and 520 pixels.
export function defaultQueueWidth(windowWidth) {
  return Math.min(Math.max(380, windowWidth * 0.3), 520);
}

// A width the operator sets, held between the minimum and what the panes
// leave for it, in whole pixels.
export function clampQueueWidth(width, panesWidth) {
  const max = Math.max(QUEUE_MIN, panesWidth - CARDS_RESERVE);
  return Math.round(Math.min(Math.max(width, QUEUE_MIN), max));
}

// The column as shown: the stored width (or the default), never more than
// the panes leave and never under the minimum.
export function shownQueueWidth(stored, windowWidth, panesWidth) {
  const wanted = stored > 0 ? stored : defaultQueueWidth(windowWidth);
  return Math.max(QUEUE_MIN, Math.min(wanted, panesWidth - CARDS_RESERVE));
}

// A stored width counts only as a positive whole number of pixels.
export function parseStoredWidth(text) {
  if (typeof text !== 'string' || !/^\d+$/.test(text.trim())) return null;
  const value = Number(text);
  return value > 0 ? value : null;
}

// The new width after a key on the focused divider, or undefined for other
// keys; null means back to the default. Left widens the queue, Right
// narrows it.
export function widthAfterKey(key, shiftKey, current, panesWidth) {
  const step = shiftKey ? KEY_STEP_BIG : KEY_STEP;
  if (key === 'Home') return null;
  if (key === 'ArrowLeft') return clampQueueWidth(current + step, panesWidth);
  if (key === 'ArrowRight') return clampQueueWidth(current - step, panesWidth);
  return undefined;
}
