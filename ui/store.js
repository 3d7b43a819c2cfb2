// The web view's local storage, for display preferences only (the settings
// file stays the record). Every read and write is guarded: a store that
// throws is treated as empty and the page carries on.

export const STORE_KEYS = Object.freeze({
  theme: 'velk-theme',          // "dark", "light" or "system"
  surface: 'velk-surface',      // "matte" or "flat"
  newsTurn: 'velk-news-turn',   // launch counter of the news corner
  promoOn: 'velk.promo.on',     // "1" or "0"
  queueWidth: 'velk-queue-w',   // the queue pane's width in whole pixels
});

function storage() {
  return globalThis.localStorage;
}

export function readStore(key) {
  try {
    const value = storage().getItem(key);
    return value === undefined ? null : value;
  } catch {
    return null;
  }
}

export function writeStore(key, value) {
  try {
    storage().setItem(key, String(value));
    return true;
  } catch {
    return false;
  }
}

export function removeStore(key) {
  try {
    storage().removeItem(key);
    return true;
  } catch {
    return false;
  }
}
