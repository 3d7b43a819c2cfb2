// Applying the theme and surface to the page: two attributes on the root
// element, which the stylesheet's tokens follow. Local storage mirrors them
// so the next start paints in the operator's register from the first frame.
import { invoke } from '../bridge.js';
import { byId, markSegment, onSegment, setText } from '../dom.js';
import { settingSaveFailed } from '../dialogs/notice.js';
import { STORE_KEYS, writeStore } from '../store.js';
import { THEME_LINES, normalizeSurface, normalizeTheme } from './theme.js';

// Applies "dark", "light" or "system" (anything else); with persist (the
// operator's click) the program saves it too.
export function applyTheme(theme, persist = false) {
  const value = normalizeTheme(theme);
  const root = document.documentElement;
  if (value === 'system') root.removeAttribute('data-velk-theme');
  else root.setAttribute('data-velk-theme', value);
  writeStore(STORE_KEYS.theme, value);
  markSegment(byId('theme-seg'), 'theme', value);
  setText('theme-sub', THEME_LINES[value]);
  if (persist) invoke('set_theme', { theme: value }).catch(settingSaveFailed);
}

// Applies "matte" or "flat" (anything else).
export function applySurface(surface, persist = false) {
  const value = normalizeSurface(surface);
  document.documentElement.setAttribute('data-velk-surface', value);
  writeStore(STORE_KEYS.surface, value);
  markSegment(byId('surface-seg'), 'surface', value);
  if (persist) invoke('set_surface', { surface: value }).catch(settingSaveFailed);
}

// From the settings read at start; without settings, the defaults.
export function applySettings(settings) {
  applyTheme(settings ? settings.theme : 'system');
  applySurface(settings ? settings.surface : 'flat');
}

export const ACTIONS = Object.create(null);

export function init() {
  const root = document.documentElement;
  applyTheme(root.getAttribute('data-velk-theme'));
  applySurface(root.getAttribute('data-velk-surface'));
  onSegment(byId('theme-seg'), 'theme', (value) => applyTheme(value, true));
  onSegment(byId('surface-seg'), 'surface', (value) => applySurface(value, true));
}
