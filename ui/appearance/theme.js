// The colour register (dark, light, or following the desktop) and the
// surface (flat, or a faint grain on the dark canvas).

export function normalizeTheme(value) {
  return value === 'dark' || value === 'light' ? value : 'system';
}

export function normalizeSurface(value) {
  return value === 'matte' ? 'matte' : 'flat';
}

// The line under the theme buttons in Settings.
export const THEME_LINES = Object.freeze({
  system: 'System follows your desktop: dark when it is dark, light when it is light. Matte adds a faint grain to the dark background only; the light register is always flat.',
  dark: 'Always the dark register. Matte adds a faint grain to the background only.',
  light: 'Always the light register, which is always flat.',
});
