import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cardIdentity, cardOffline, sameCardAs } from './identity.js';

const GB = 1073741824;
const disk = (fields) => ({ path: '/media/u/A001', label: 'A001', total_bytes: 64 * GB, free_bytes: 10 * GB, serial: '77', ...fields });

test('serials decide when both sides have one; labels only without a serial pair; sizes must agree', () => {
  const setUp = cardIdentity(disk({}));
  const cases = [
    [setUp, disk({}), true],
    [setUp, disk({ free_bytes: 1 }), true],                 // free space never counts
    [setUp, disk({ serial: '78' }), false],
    [setUp, disk({ serial: ' 77 ', label: 'OTHER' }), true],  // serials agree, the label may differ
    [setUp, disk({ serial: null }), true],                    // a serial missing from one poll
    [setUp, disk({ serial: null, label: 'B001' }), false],
    [setUp, disk({ serial: null, label: '' }), true],
    [setUp, disk({ total_bytes: 128 * GB }), false],
    [setUp, disk({ total_bytes: 0 }), true],
    [null, disk({}), true],
  ];
  for (const [identity, drive, same] of cases) assert.equal(sameCardAs(identity, drive), same, JSON.stringify(drive));
});

test('a card is gone, unknown, swapped or present, and learns what it could not be known by', () => {
  const card = (fields) => ({ source: '/media/u/A001', unplugged: false, expect: cardIdentity(disk({})), ...fields });
  assert.equal(cardOffline(card({}), []), 'gone');
  assert.equal(cardOffline(card({}), [disk({ total_bytes: 0 })]), 'gone');          // an empty slot
  assert.equal(cardOffline(card({}), [disk({ total_bytes: 0, wrapped: true })]), null);
  assert.equal(cardOffline(card({}), [disk({ path: '/media/u/A001/' })]), null);
  assert.equal(cardOffline(card({}), [disk({ serial: '99' })]), 'swapped');
  assert.equal(cardOffline(card({ unplugged: true, expect: null }), [disk({})]), 'unknown');

  const learner = card({ expect: null });
  assert.equal(cardOffline(learner, [disk({ total_bytes: 0, wrapped: true })]), null);
  assert.equal(learner.expect, null);
  assert.equal(cardOffline(learner, [disk({ serial: null })]), null);
  assert.deepEqual(learner.expect, { serial: null, label: 'A001', total_bytes: 64 * GB, listing: null });
  assert.equal(cardOffline(learner, [disk({ serial: '42' })]), null);
  assert.equal(learner.expect.serial, '42');
  assert.equal(cardOffline(learner, [disk({ serial: '43' })]), 'swapped');
});
