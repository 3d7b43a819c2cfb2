// The cards this page wrapped on a single verified copy (the operator's own
// override): they stay amber and are never called safe to format. Kept for
// the page's lifetime by device and card folder, not on the card record: a
// wrapped card unmounts, and a finished card that leaves the reader leaves
// the set-up, while the tray goes on showing its chip. Pure apart from this
// state.
import { sameDevice } from './drives.js';

const wraps = [];   // {handle, source} of each such wrap

export function rememberOneCopyWrap(handle, source) {
  wraps.push({ handle: String(handle ?? ''), source: String(source ?? '') });
}

// The card on this device is unwrapped: it is no longer a wrap of any kind.
export function forgetWrap(handle) {
  for (let i = wraps.length - 1; i >= 0; i -= 1) {
    if (sameDevice(wraps[i].handle, handle) || wraps[i].handle === handle) wraps.splice(i, 1);
  }
}

// `path` (a wrap handle, a partition device or a card folder) is a card
// this page wrapped on one verified copy.
export function isOneCopyWrap(path) {
  const text = String(path ?? '');
  return text !== '' && wraps.some((wrap) => sameDevice(wrap.handle, text) || wrap.handle === text || wrap.source === text);
}
