import assert from 'node:assert/strict';
import { test } from 'node:test';
import { THEME_LINES, normalizeSurface, normalizeTheme } from './theme.js';

test('unknown themes follow the desktop and unknown surfaces are flat', () => {
  const themes = [['dark', 'dark'], ['light', 'light'], ['system', 'system'], ['Dark', 'system'], ['', 'system'], [null, 'system']];
  for (const [value, theme] of themes) assert.equal(normalizeTheme(value), theme, JSON.stringify(value));
  const surfaces = [['matte', 'matte'], ['flat', 'flat'], ['grain', 'flat'], [undefined, 'flat']];
  for (const [value, surface] of surfaces) assert.equal(normalizeSurface(value), surface, JSON.stringify(value));
  for (const theme of ['dark', 'light', 'system']) assert.ok(THEME_LINES[theme]);
});
