import assert from 'node:assert/strict';
import { test } from 'node:test';
import { changed, subscribe } from './notify.js';

test('a change reaches every subscriber of its topic, in order, with its details, and no other topic', () => {
  const heard = [];
  const stops = [
    subscribe('t-order', (...details) => heard.push(['first', ...details])),
    subscribe('t-order', (...details) => heard.push(['second', ...details])),
    subscribe('t-other', () => heard.push(['other'])),
  ];
  changed('t-order', 'card-1', 'open');
  changed('t-nobody');
  assert.deepEqual(heard, [['first', 'card-1', 'open'], ['second', 'card-1', 'open']]);
  for (const stop of stops) stop();
});

test('a subscriber that stopped hears nothing more; the others still do', () => {
  const heard = [];
  const stopA = subscribe('t-stop', () => heard.push('a'));
  subscribe('t-stop', () => heard.push('b'));
  changed('t-stop');
  assert.equal(stopA(), true);
  changed('t-stop');
  assert.deepEqual(heard, ['a', 'b', 'b']);
});

test('one function subscribed twice is told twice, and each stop ends one of them', () => {
  let count = 0;
  const fn = () => { count += 1; };
  const stopFirst = subscribe('t-twice', fn);
  subscribe('t-twice', fn);
  changed('t-twice');
  stopFirst();
  changed('t-twice');
  assert.equal(count, 3);
});

test('a subscriber that throws is reported and does not stop the ones after it', (t) => {
  const reported = t.mock.method(console, 'error', () => {});
  const heard = [];
  subscribe('t-throw', () => { throw new Error('drawing failed'); });
  subscribe('t-throw', () => heard.push('after'));
  changed('t-throw');
  assert.deepEqual(heard, ['after']);
  assert.equal(reported.mock.callCount(), 1);
  assert.match(String(reported.mock.calls[0].arguments[0]), /t-throw/);
});

test('a subscriber added or stopped while a topic is told counts from the next change', () => {
  const heard = [];
  let stopLate = () => {};
  const stopSecond = { fn: () => {} };
  subscribe('t-during', () => {
    heard.push('first');
    stopSecond.fn();
    stopLate = subscribe('t-during', () => heard.push('late'));
  });
  stopSecond.fn = subscribe('t-during', () => heard.push('second'));
  changed('t-during');
  assert.deepEqual(heard, ['first', 'second']);
  stopLate();
});

test('only a function can subscribe', () => {
  assert.throws(() => subscribe('t-bad', null), TypeError);
});
