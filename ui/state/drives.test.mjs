import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  driveAt, driveForPath, drivesData, forgetDrive, isSystemDisk, sameDevice, setDrivesData, tellWatchers, watchDrives,
} from './drives.js';

const home = { path: '/home/ana', letter: 'Home', label: 'Home', kind: 'drive', internal: true, ejectable: false };
const card = { path: '/media/ana/CARD', letter: 'CARD', label: 'CARD', kind: 'sd', ejectable: true };
const card10 = { path: '/media/ana/CARD10', letter: 'CARD10', label: 'CARD10', kind: 'sd', ejectable: true };
const nested = { path: '/media/ana/CARD/inner', letter: 'inner', label: 'inner', kind: 'usb', ejectable: true };
const drives = [home, card, card10, nested];

test('a path belongs to the drive whose mount point is its longest whole-component prefix', () => {
  const cases = [
    ['/media/ana/CARD', card],
    ['/media/ana/CARD/', card],
    ['/media/ana/CARD/DCIM/100MSDCF', card],
    ['/media/ana/CARD10/DCIM', card10],
    ['/media/ana/CARD1', null],
    ['/media/ana/CARD/inner/clips', nested],
    ['/home/ana/Footage', home],
    ['/home/anabel', null],
    ['/srv/backup', null],
    ['relative/CARD', null],
    ['', null],
  ];
  for (const [path, drive] of cases) assert.equal(driveForPath(path, drives), drive, path);
  assert.equal(driveAt('/media/ana/card/', drives), card);
  assert.equal(driveAt('/media/ana/CARD/DCIM', drives), null);
});

test('the system disk is the fixed disk outside the places drives are mounted', () => {
  const cases = [
    [home, true],
    [{ ...home, ejectable: true }, false],
    [{ path: '/mnt/data', kind: 'drive', ejectable: false }, false],
    [{ path: '/media/ana/Spare', kind: 'drive', ejectable: false }, false],
    [{ path: '/run/media/ana/Spare', kind: 'drive', ejectable: false }, false],
    [{ path: 'C:\\', letter: 'C', kind: 'drive', ejectable: false }, true],
    [{ path: '/home/ana', kind: 'usb', ejectable: false }, false],
    [card, false],
  ];
  for (const [drive, system] of cases) assert.equal(isSystemDisk(drive), system, drive.path);
});

test('the raw and the block node of one partition are one device', () => {
  assert.equal(sameDevice('/dev/rdisk4s1', '/dev/disk4s1'), true);
  assert.equal(sameDevice('/dev/sdc1', '/dev/sdc1'), true);
  assert.equal(sameDevice('/dev/sdc1', '/dev/sdc2'), false);
  assert.equal(sameDevice('/dev/sdc1', null), false);
  assert.equal(sameDevice('', ''), false);
});

test('a watcher hears the drives at every change until it stops; a forgotten drive is gone at once', () => {
  const heard = [];
  const stop = watchDrives((list) => heard.push(list.map((d) => d.path)));
  setDrivesData([{ path: '/media/u/A001' }, { path: '/media/u/RAID' }]);
  tellWatchers();
  forgetDrive('/media/u/A001');
  tellWatchers();
  stop();
  tellWatchers();
  assert.deepEqual(heard, [['/media/u/A001', '/media/u/RAID'], ['/media/u/RAID']]);
  setDrivesData('not a list');
  assert.deepEqual(drivesData(), []);
});
