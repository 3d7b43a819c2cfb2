import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  cameraShown, effectiveCamera, isGenericCardLabel, nextCardName, prettyDate, sanitiseCardName, shortPath,
  usableCardName, withCamera,
} from './card_names.js';

test('names keep letters, digits, blanks, dots, dashes and underscores', () => {
  const cases = [
    ['A001', 'A001'],
    ['  Day 1 / <b>A</b> ', 'Day 1  bAb'],
    ['clip..v2...', 'clip.v2'],
    ['Äpfel_01', 'pfel_01'],
    ['...', ''],
    [null, ''],
  ];
  for (const [name, clean] of cases) assert.equal(sanitiseCardName(name), clean, String(name));
});

test('generic labels are no names; numbered formatter defaults too, other numbers are names', () => {
  for (const label of ['Untitled', 'NO NAME', 'NO_NAME', 'SD_CARD', 'sdxc', 'New Volume', 'Untitled 1', 'NO NAME 12', 'card']) {
    assert.equal(isGenericCardLabel(label), true, label);
    assert.equal(usableCardName(label), '', label);
  }
  for (const label of ['A7S_001', 'CARD 2', 'SD 1', 'Untitled 1234', 'B-CAM']) {
    assert.equal(isGenericCardLabel(label), false, label);
    assert.equal(usableCardName(label), label, label);
  }
});

test('the next number counts the set-up, removed cards aside, two digits at least', () => {
  assert.equal(nextCardName([]), 'CARD01');
  assert.equal(nextCardName([{ name: 'card01' }, { name: ' CARD07 ' }, { name: 'CARD09', removed: true }, { name: 'A001' }]), 'CARD08');
  assert.equal(nextCardName([{ name: 'CARD99' }]), 'CARD100');
});

test('the camera shown, the camera the folders use, and the words with a camera', () => {
  assert.equal(cameraShown({ camera: 'Sony FX6', label: 'A' }), 'Sony FX6 A');
  assert.equal(cameraShown({ camera: 'Source_01', label: '' }), '');
  assert.equal(cameraShown({ camera: '', label: 'B' }), 'B');
  assert.equal(effectiveCamera({ camera: 'Source_01', label: '' }), 'Source_01');
  assert.equal(withCamera({ camera: 'Sony FX6', label: '' }, 'Reading card…'), 'Sony FX6 · Reading card…');
  assert.equal(withCamera({ camera: '', label: '' }, 'Reading card…'), 'Reading card…');
});

test('short forms of dates and paths', () => {
  assert.equal(prettyDate('2026-07-23'), '23 Jul');
  assert.equal(prettyDate('2026-07-03'), '3 Jul');
  assert.equal(prettyDate('2026-07'), '2026-07');
  const long = `/media/u/${'x'.repeat(50)}`;
  assert.equal(shortPath('/media/u/A001'), '/media/u/A001');
  assert.equal(shortPath(long), `…${long.slice(-39)}`);
  assert.equal(Array.from(shortPath(long)).length, 40);
});
