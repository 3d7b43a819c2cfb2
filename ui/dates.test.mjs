import assert from 'node:assert/strict';
import { test } from 'node:test';
import { localDateText, selected } from './dates.js';

test('dates are written YYYY-MM-DD on the local clock, zero-padded', () => {
  assert.equal(localDateText(new Date(2026, 0, 5, 23, 59)), '2026-01-05');
  assert.equal(localDateText(new Date(2026, 11, 31, 0, 0)), '2026-12-31');
  assert.match(selected, /^\d{4}-\d{2}-\d{2}$/);
});
