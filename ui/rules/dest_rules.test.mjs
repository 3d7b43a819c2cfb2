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

test('the heading counts separate drives that will hold a copy, never destinations', () => {
  const disk = (key, fields = {}) => ({ key, reachable: true, separate: true, folder_missing: false, unknown: false, cloud: null, ...fields });
  const facts = {
    '/a1': disk('disk:sda'), '/a2': disk('disk:sda'), '/b': disk('disk:sdb'), '/nas': disk('hostip:10.0.0.9'),
    '/ram': disk('velk-ram', { separate: false }), '/bind': disk('dev:0:50', { separate: false }),
    '/asleep': disk('', { reachable: false, unknown: true }), '/gone': disk('', { reachable: false }),
    '/nofolder': disk('disk:sdc', { folder_missing: true }), '/cloud': disk('disk:sdd', { cloud: 'Dropbox' }),
    '/off': disk('disk:sde'),
  };
  const states = { '/off': 'no-drive' };
  const heading = (...paths) => copyToHeading(paths.map((path) => ({ path })), (path) => states[path] ?? 'here', (path) => facts[path]);
  const TWO = 'Two copies · safe to format once verified';
  const ONE = 'One copy · the card is kept';
  const cases = [
    [[], 'No destination yet'],
    [['/a1'], ONE],
    [['/a1', '/a2'], ONE],                       // two folders on one disk
    [['/a1', '/b'], TWO],
    [['/a1', '/a2', '/nas'], TWO],
    [['/a1', '/ram'], ONE],                      // memory is no drive of its own
    [['/a1', '/bind'], ONE],                     // nor is storage with no drive to name
    [['/a1', '/asleep'], ONE],                   // not answered in time
    [['/a1', '/gone'], ONE],
    [['/a1', '/nofolder'], ONE],
    [['/a1', '/cloud'], ONE],                    // uploads after the copy is verified
    [['/a1', '/off'], ONE],                      // not plugged in
    [['/off'], 'Nothing here is plugged in yet'],
    [['/a1', '/not-asked-yet'], 'Checking the drives…'],
    [['/not-asked-yet', '/b', '/a1'], TWO],
  ];
  for (const [paths, words] of cases) assert.equal(heading(...paths), words, paths.join(' '));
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
