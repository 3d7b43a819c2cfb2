// The notice strip under the header: one line of news for the operator that
// leaves by itself. Never a dialog.
import { byId } from '../dom.js';
import { errorText } from '../errors.js';

export const NOTICE_MS = 9000;

let hideTimer = null;

// Shows `text` for 9 seconds; a new notice replaces the text and starts its
// own 9 seconds.
export function showNotice(text) {
  const strip = byId('app-notice');
  if (!strip) {
    console.log(text);
    return;
  }
  strip.textContent = text;
  strip.hidden = false;
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    strip.hidden = true;
    hideTimer = null;
  }, NOTICE_MS);
}

// For every control that saves one setting as it changes.
export function settingSaveFailed(error) {
  showNotice(`That setting could not be saved: ${errorText(error)}`);
}

// For a failure nothing else caught.
export function somethingDidNotComplete(reason) {
  showNotice(`Something did not complete: ${errorText(reason)}`);
}
