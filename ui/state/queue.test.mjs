import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cards } from './cards.js';
import { backToSetup, queue, queuedCards, takePlace, updateQueuePaused } from './queue.js';

const dest = [{ path: '/media/u/RAID', label: 'RAID', kind: 'drive' }];

function withCards(list, fn) {
  cards.splice(0, cards.length, ...list);
  try {
    fn();
  } finally {
    cards.splice(0, cards.length);
  }
}

function waiting(name, more = {}) {
  const card = { name, removed: false, inQueue: true, report: null, error: null, launched: false, status: 'queued', dests: dest, ...more };
  takePlace(card);
  return card;
}

test('Start copies the cards waiting in the line, in line order, and none that cannot go', () => {
  const second = waiting('B');
  const first = waiting('A');
  first.queuedAt = 0;
  const others = [
    waiting('removed', { removed: true }),
    waiting('not in the queue', { inQueue: false }),
    waiting('has a report', { report: {} }),
    waiting('failed', { error: 'x' }),
    waiting('launched', { launched: true }),
    waiting('copying', { status: 'copying' }),
    waiting('nowhere to go', { dests: [] }),
  ];
  withCards([second, ...others, first], () => {
    assert.deepEqual(queuedCards().map((card) => card.name), ['A', 'B']);
  });
});

test('the queue holds while a card is paused or a pause is pending; a removed card does not count', () => {
  const cases = [
    [[{ status: 'copying' }], false],
    [[{ status: 'paused' }], true],
    [[{ status: 'copying', pausing: true }], true],
    [[{ status: 'paused', removed: true }], false],
  ];
  for (const [list, held] of cases) {
    withCards(list, () => {
      updateQueuePaused();
      assert.equal(queue.queuePaused, held, JSON.stringify(list));
    });
  }
});

test('a card sent back to Cards is held and keeps nothing of its run', () => {
  const card = waiting('A', { pending: true, launched: true, status: 'failed', progress: {}, error: 'x', report: {}, pausing: true });
  backToSetup(card);
  assert.deepEqual(
    [card.inQueue, card.pending, card.launched, card.hold, card.status, card.progress, card.error, card.report, card.pausing],
    [false, false, false, true, 'queued', null, null, null, false]);
});
