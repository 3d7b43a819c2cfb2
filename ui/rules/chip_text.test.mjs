import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  barPercent, chipBadge, chipName, chipSub, chipTooltip, driveBusLabel, freeText, kindOf, sortForTray, usedTotalText, veilState,
} from './chip_text.js';

const GB = 1073741824;
const drive = (fields) => ({
  path: '/media/u/X', letter: 'X', label: 'X', kind: 'usb', total_bytes: 500 * GB, free_bytes: 380 * GB,
  ejectable: true, bus: 'USB', internal: false, camera: null, wrapped: false, wrapped_nb: false, ...fields,
});

test('sizes are GB of 2^30 bytes, TB of 1024 GB from 1000 GB up', () => {
  assert.equal(freeText(380 * GB), '380 GB free');
  assert.equal(freeText(1780 * GB), '1.7 TB free');
  assert.equal(freeText(999.6 * GB), '1.0 TB free');
  assert.equal(usedTotalText(12 * GB, 64 * GB), '12 / 64 GB');
  assert.equal(usedTotalText(1200 * GB, 1800 * GB), '1.2 / 1.8 TB');
  assert.equal(usedTotalText(0, 0), '');
});

test('the sub-line: empty slots, wrapped cards, free space or used and total', () => {
  const cases = [
    [drive({}), 'USB · 380 GB free'],
    [drive({ free_bytes: 1780 * GB, total_bytes: 2000 * GB }), 'USB · 1.7 TB free'],
    [drive({ free_bytes: undefined, total_bytes: 64 * GB }), 'USB · 64 / 64 GB'],
    [drive({ total_bytes: 0, free_bytes: 0, kind: 'sd' }), 'Card · empty slot'],
    [drive({ total_bytes: 0, free_bytes: 0, kind: 'sd', wrapped: true }), 'Wrapped · footage intact'],
    [drive({ total_bytes: 0, free_bytes: 0, kind: 'sd', wrapped: true, wrapped_nb: true }), 'Wrapped · not backed up'],
  ];
  for (const [d, text] of cases) assert.equal(chipSub(d), text);
  // A card this page wrapped on one verified copy is never called safe to format.
  const wrapped = drive({ total_bytes: 0, free_bytes: 0, kind: 'sd', wrapped: true });
  assert.deepEqual([chipSub(wrapped), veilState(wrapped, false)], ['Wrapped · footage intact', 'Wrapped · safe to format']);
  const oneCopy = { oneCopy: true };
  assert.deepEqual([chipSub(wrapped, oneCopy), veilState(wrapped, false, oneCopy)], ['Wrapped · single copy', 'Wrapped · single copy · keep the card']);
  assert.doesNotMatch(chipTooltip(wrapped, oneCopy), /safe to format/);
  assert.equal(barPercent(drive({})), 24);
  assert.equal(barPercent(drive({ total_bytes: 0, free_bytes: 0 })), null);
  assert.equal(barPercent(drive({ total_bytes: 0, wrapped: true })), null);
});

test('the bus word and the kind word', () => {
  assert.equal(driveBusLabel(drive({ internal: true, kind: 'drive', bus: 'SATA' })), 'Internal');
  assert.equal(driveBusLabel(drive({ kind: 'sd', bus: 'USB' })), 'Card');
  assert.equal(driveBusLabel(drive({ bus: '' })), 'USB');
  assert.equal(driveBusLabel(drive({ bus: '', kind: 'nas' })), 'NAS');
  assert.equal(kindOf('tape').word, 'Disk');
  assert.equal(kindOf('folder').word, 'Folder');
});

test('the name line shows a camera after the volume name, else the name once', () => {
  assert.equal(chipName(drive({ letter: 'A001', label: 'A001', camera: 'Sony FX6' })), 'A001: Sony FX6');
  assert.equal(chipName(drive({ letter: 'A001', label: 'A001' })), 'A001');
  assert.equal(chipName(drive({ letter: 'E', label: '' })), 'E:');
  assert.equal(chipName(drive({ letter: '', label: '' })), '');
});

test('cards first, then wrapped cards, ejectable drives, fixed drives, the system disk; ties keep order', () => {
  const list = [
    drive({ path: '/home/u', kind: 'drive', ejectable: false, internal: true }),
    drive({ path: '/mnt/a', kind: 'drive', ejectable: false }),
    drive({ path: '/media/u/B', ejectable: true }),
    drive({ path: '/dev/sdc1', kind: 'sd', wrapped: true }),
    drive({ path: '/media/u/C1', kind: 'sd' }),
    drive({ path: '/media/u/C2', kind: 'sd' }),
  ];
  assert.deepEqual(sortForTray(list).map((d) => d.path), ['/media/u/C1', '/media/u/C2', '/dev/sdc1', '/media/u/B', '/mnt/a', '/home/u']);
  assert.equal(chipBadge(drive({ kind: 'sd' }), false), 'Card');
  assert.equal(chipBadge(drive({ kind: 'sd' }), true), 'In use');
  assert.equal(chipBadge(drive({ kind: 'sd', wrapped: true }), true), '');
  assert.equal(chipBadge(drive({}), false), '');
});
