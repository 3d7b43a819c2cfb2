import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { STORE_KEYS, readStore, removeStore, writeStore } from './store.js';

afterEach(() => { delete globalThis.localStorage; });

test('reads and writes go to local storage', () => {
  const kept = new Map();
  globalThis.localStorage = {
    getItem: (k) => (kept.has(k) ? kept.get(k) : null),
    setItem: (k, v) => kept.set(k, v),
    removeItem: (k) => kept.delete(k),
  };
  assert.equal(readStore(STORE_KEYS.theme), null);
  assert.equal(writeStore(STORE_KEYS.queueWidth, 412), true);
  assert.equal(readStore(STORE_KEYS.queueWidth), '412');
  assert.equal(removeStore(STORE_KEYS.queueWidth), true);
  assert.equal(readStore(STORE_KEYS.queueWidth), null);
});

test('a store that throws, or none at all, reads as empty and the page carries on', () => {
  const refuse = () => { throw new Error('SecurityError'); };
  globalThis.localStorage = { getItem: refuse, setItem: refuse, removeItem: refuse };
  assert.equal(readStore(STORE_KEYS.theme), null);
  assert.equal(writeStore(STORE_KEYS.theme, 'dark'), false);
  assert.equal(removeStore(STORE_KEYS.theme), false);
  delete globalThis.localStorage;
  assert.equal(readStore(STORE_KEYS.theme), null);
  assert.equal(writeStore(STORE_KEYS.theme, 'dark'), false);
});
