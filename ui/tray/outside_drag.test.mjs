import assert from 'node:assert/strict';
import { test } from 'node:test';
import { outsideDropEffect } from './outside_drag.js';

test('a drag from the file manager is answered copy, else link, else none; never move', () => {
  const cases = [
    ['copy', 'copy'], ['copyMove', 'copy'], ['copyLink', 'copy'], ['all', 'copy'], ['Uninitialized', 'copy'],
    ['link', 'link'], ['linkMove', 'link'], ['move', 'none'], ['none', 'none'], [undefined, 'none'],
  ];
  for (const [offered, answer] of cases) assert.equal(outsideDropEffect(offered), answer, String(offered));
});
