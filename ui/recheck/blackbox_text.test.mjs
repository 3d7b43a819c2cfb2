import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  cardName, consentView, gbText, wrappableCards, wrappableSignature, wrappedAlert, wrappedCards, wrappedSignature,
} from './blackbox_text.js';

const GB = 1073741824;
const card = (fields) => ({ path: '/media/u/A001', label: 'A001', kind: 'sd', total_bytes: 64 * GB, free_bytes: GB,
  wrapped: false, wrapped_nb: false, ...fields });

describe('the two lists', () => {
  const drives = [
    card({}),
    card({ path: '/media/u/SLOT', label: '', total_bytes: 0 }),
    card({ path: '/media/u/T7', label: 'T7', kind: 'usb' }),
    card({ path: '/dev/sdc1', label: 'B002', wrapped: true, wrapped_nb: true }),
    card({ path: '/dev/sdd1', label: '', kind: 'other', wrapped: true }),
  ];

  test('cards that can be wrapped are unwrapped cards with a size; wrapped cards are every wrapped drive', () => {
    assert.deepEqual(wrappableCards(drives).map((d) => d.path), ['/media/u/A001']);
    assert.deepEqual(wrappedCards(drives).map((d) => d.path), ['/dev/sdc1', '/dev/sdd1']);
    assert.deepEqual(wrappableCards(null), []);
    assert.deepEqual(drives.map(cardName), ['A001', 'SLOT', 'T7', 'B002', 'sdd1']);
  });

  test('a list is drawn again only when what it shows changes', () => {
    const before = wrappableSignature(wrappableCards(drives));
    const freer = drives.map((d) => ({ ...d, free_bytes: 9 * GB }));
    assert.equal(wrappableSignature(wrappableCards(freer)), before);
    assert.notEqual(wrappableSignature(wrappableCards([card({ label: 'A002' })])), before);
    const wrapped = wrappedCards(drives);
    assert.equal(wrappedSignature(wrappedCards(freer), null), wrappedSignature(wrapped, null));
    assert.notEqual(wrappedSignature(wrapped, '/dev/sdc1'), wrappedSignature(wrapped, null));
    assert.notEqual(wrappedSignature([{ ...wrapped[0], wrapped_nb: false }], null), wrappedSignature([wrapped[0]], null));
  });
});

test('sizes in GB: whole from 10 GB, one decimal below', () => {
  assert.deepEqual([64 * GB, 10 * GB, 3.04 * GB, 0.06 * GB, 0, 'x'].map(gbText), ['64', '10', '3.0', '0.1', '0.0', '0.0']);
});

describe('the consent', () => {
  test('an empty card is wrapped without ceremony', () => {
    const view = consentView('A001', { clips: 0, files: 3, bytes: 1200, on_record: false });
    assert.equal(view.empty, true);
    assert.equal(view.title, 'Wrap A001');
    assert.equal(view.wrapLabel, 'Wrap');
  });

  test('a card with clips names what is at stake, plainly when an offload log is on it', () => {
    const amber = consentView('A001', { clips: 12, files: 14, bytes: 3 * GB, on_record: false });
    assert.deepEqual([amber.empty, amber.plain, amber.title, amber.figures, amber.verdict, amber.wrapLabel],
      [false, false, 'Wrap A001 without a backup', '12 clips · 3.0 GB', 'No verified offload of this card on record', 'Wrap without backup']);
    assert.deepEqual(amber.text[1], { strong: 'Velk has no copy of it' });
    assert.equal(amber.tick, 'This footage is not backed up by Velk. Wrap the card anyway.');
    const plain = consentView('A001', { clips: 12, files: 14, bytes: 3 * GB, on_record: true });
    assert.deepEqual([plain.plain, plain.verdict, plain.tick], [true, 'A Velk offload log is on this card', 'Wrap the card.']);
    assert.equal(plain.hint.join(''), 'In the tray this card will read "Wrapped · not backed up" until you unwrap it here, under Wrapped cards.');
  });
});

test('the alert after a wrap quotes the card\'s name', () => {
  assert.equal(wrappedAlert('A001')[0], '"A001" is wrapped, and marked "not backed up".');
});
