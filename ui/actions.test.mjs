import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mergeActions } from './actions.js';

test('areas merge into one table without inherited names', () => {
  const stop = () => 'stop';
  const merged = mergeActions({ queue: { 'stop-all': stop }, header: { 'view-setup': () => 'setup' } });
  assert.equal(merged['stop-all'], stop);
  assert.equal(merged['view-setup'](), 'setup');
  assert.equal(merged.constructor, undefined);
  assert.equal('toString' in merged, false);
});

test('a name claimed by two areas, or a handler that is not a function, is refused', () => {
  assert.throws(() => mergeActions({ queue: { 'stop-all': () => {} }, tray: { 'stop-all': () => {} } }),
    /"stop-all" is claimed by both queue and tray/);
  assert.throws(() => mergeActions({ queue: { 'stop-all': 'stopAll' } }), /"stop-all" of queue is not a function/);
});
