import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  copyToHeading, destFromPath, destNote, destPathProblem, isAnyDestination, isStagedCard, sameDrives, startingDests,
} from './dest_rules.js';

const DOUBLE = "This folder path contains '..', which would put the footage somewhere else. Choose the folder again.";
const SINGLE = "This folder path contains '.', so it may not be the folder you can see. Choose the folder again.";

test('a step that is exactly "." or ".." is refused; names holding dots pass; a device prefix is passed over', () => {
  const cases = [
    ['/media/u/Shoot/Day.1', ''],
    ['/media/u/A..B', ''],
    ['/media/u/../etc', DOUBLE],
    ['/media/u/./x', SINGLE],
    ['/media/u/./../x', DOUBLE],
    ['D:\\Shoot\\..', DOUBLE],
    ['\\\\?\\D:\\Shoot', ''],
    ['\\\\.\\D:\\Shoot', ''],
    ['//?/D:/Shoot', ''],
    ['\\??\\D:\\Shoot', ''],
    ['\\\\?\\D:\\.\\Shoot', SINGLE],
  ];
  for (const [path, problem] of cases) assert.equal(destPathProblem(path), problem, path);
});

test('one disk, one role: a card and a destination may not lie within one another, either way', () => {
  const cards = [
    { source: '/media/u/CARD', dests: [{ path: '/media/u/RAID/Shoot' }] },
    { source: '/home/u/cards/B', dests: [], removed: true },
  ];
  assert.equal(isStagedCard('/media/u/CARD', cards), true);
  assert.equal(isStagedCard('/media/u/card/backup', cards), true);   // inside the card
  assert.equal(isStagedCard('/media/u', cards), true);               // holds the card
  assert.equal(isStagedCard('/media/u/CARD10', cards), false);
  assert.equal(isStagedCard('/home/u/cards/B', cards), false);       // a removed card counts for nothing
  assert.equal(isAnyDestination('/media/u/RAID/Shoot', cards), true);
  assert.equal(isAnyDestination('/media/u/RAID/Shoot/A001', cards), true);
  assert.equal(isAnyDestination('/media/u/RAID', cards), true);
  assert.equal(isAnyDestination('/media/u/RAID2', cards), false);
});

test("a new card starts from the last card's list, else the usual drives, else (first card only) the remembered set", () => {
  const drives = [{ path: '/media/u/RAID', label: 'RAID', letter: 'RAID', kind: 'usb' }];
  const base = { carry: null, last: null, usual: [], remembered: [], first: false, source: '/media/u/CARD', drives };
  const carry = { dests: [{ path: '/media/u/RAID', label: 'RAID', kind: 'usb' }, { path: '/media/u/CARD', label: 'CARD', kind: 'sd' }] };
  const carried = startingDests({ ...base, carry });
  assert.deepEqual(carried, { list: [{ path: '/media/u/RAID', label: 'RAID', kind: 'usb' }], dropped: true });
  assert.notEqual(carried.list[0], carry.dests[0]);
  assert.deepEqual(startingDests({ ...base, last: { dests: [] }, usual: ['/media/u/RAID', '/srv/Backup/'] }).list,
    [{ path: '/media/u/RAID', label: 'RAID', kind: 'usb' }, { path: '/srv/Backup/', label: 'Backup', kind: 'folder' }]);
  const remembered = [{ path: '/srv/x', label: 'x', kind: 'folder' }];
  assert.deepEqual(startingDests({ ...base, remembered, first: true }).list, remembered);
  assert.deepEqual(startingDests({ ...base, remembered }).list, []);
  assert.equal(startingDests({ ...base, remembered: [{ path: '/media/u/CARD/sub' }], first: true }).dropped, true);
});

test('the heading counts destinations that are there; silent ones count as there', () => {
  const dests = (n) => Array.from({ length: n }, (_, i) => ({ path: `/d${i}` }));
  const states = { '/d0': 'here', '/d1': 'no-drive', '/d2': 'unknown' };
  const stateOf = (path) => states[path] ?? '';
  assert.equal(copyToHeading([], stateOf), 'No destination yet');
  assert.equal(copyToHeading(dests(1), stateOf), 'One copy · the card is kept');
  assert.equal(copyToHeading(dests(2), stateOf), 'One copy · the card is kept');
  assert.equal(copyToHeading(dests(3), stateOf), 'Two copies · safe to format once verified');
  assert.equal(copyToHeading(dests(4), stateOf), 'Two copies · safe to format once verified');
  assert.equal(copyToHeading([{ path: '/d1' }], stateOf), 'Nothing here is plugged in yet');
});

test('row notes: a held path first, then a missing drive or folder; nothing for unknown', () => {
  assert.deepEqual(destNote('/a/../b', 'here', false), { text: `${DOUBLE} Nothing is copied there until you do.`, held: true });
  assert.deepEqual(destNote('/a/../b', 'here', true), { text: DOUBLE, held: true });
  assert.equal(destNote('/a', 'no-drive', false).text, 'Not plugged in. Nothing is copied here until it is back.');
  assert.equal(destNote('/a', 'no-folder', true).text, 'This folder is not on the drive plugged in now, and Velk will not make it.');
  assert.match(destNote('/a', 'no-folder', false).text, /press Change to choose a folder on this one\.$/);
  assert.equal(destNote('/a', 'unknown', false).text, '');
  assert.equal(destNote('/a', '', false).text, '');
  assert.equal(sameDrives([{ path: '/A/' }, { path: '/b' }], ['/B', '/a']), true);
  assert.equal(sameDrives([{ path: '/a' }], ['/a', '/b']), false);
  assert.deepEqual(destFromPath('/media/u/RAID/', [{ path: '/media/u/RAID', label: '', letter: 'R', kind: 'usb' }]),
    { path: '/media/u/RAID/', label: 'R:', kind: 'usb' });
});
