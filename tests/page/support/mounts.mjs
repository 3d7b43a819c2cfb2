// Drives for the tests of the whole program (they need root): a camera card
// as an ext4 image on a loop device, mounted where the desktop mounts
// removable drives. (A network share that counts as a drive of its own is
// netns_share.mjs.) Every mount made here is undone by its unmount function,
// which is safe to call with nothing mounted.
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const MOUNT = '/usr/bin/mount';
const UMOUNT = '/usr/bin/umount';
const LOSETUP = '/usr/sbin/losetup';
const MKFS = '/usr/sbin/mkfs.ext4';
const MIB = 1024 * 1024;

const run = (command, args) => execFileSync(command, args, { encoding: 'utf8' }).trim();

// Why cards cannot be mounted here, or null.
export function cardImageSkipReason() {
  if (process.getuid() !== 0) return 'mounting a card image needs root';
  for (const tool of [MKFS, LOSETUP]) if (!fs.existsSync(tool)) return `${tool} is missing`;
  return null;
}

// Writes `files` ({relative path: MiB}) of random data under `folder`.
export function writeRandomFiles(folder, files) {
  for (const [rel, mib] of Object.entries(files)) {
    const file = path.join(folder, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, crypto.randomBytes(mib * MIB));
  }
  return folder;
}

// A 64 MiB ext4 card labelled `label`, mounted at /media/velk-e2e-<pid>/<label>;
// `fill(mountPoint)` puts the footage on it. Answers {loop, mountPoint}.
export function mountCardImage(scratch, label, fill) {
  const image = path.join(scratch, `${label}.img`);
  fs.writeFileSync(image, '');
  fs.truncateSync(image, 64 * MIB);
  run(MKFS, ['-q', '-F', '-L', label, image]);
  const loop = run(LOSETUP, ['-f', '--show', image]);
  const mountPoint = `/media/velk-e2e-${process.pid}/${label}`;
  fs.mkdirSync(mountPoint, { recursive: true });
  try {
    run(MOUNT, [loop, mountPoint]);
  } catch (error) {
    spawnSync(LOSETUP, ['-d', loop]);
    throw error;
  }
  const card = { loop, mountPoint };
  try {
    fill(mountPoint);
    run('/usr/bin/sync', []);
  } catch (error) {
    unmountCardImage(card);
    throw error;
  }
  return card;
}

// Never removes anything recursively: a folder that is still a mount point
// (a busy card) keeps its files.
export function unmountCardImage(card) {
  if (!card) return;
  spawnSync(UMOUNT, [card.mountPoint]);
  spawnSync(LOSETUP, ['-d', card.loop]);
  for (const folder of [card.mountPoint, path.dirname(card.mountPoint)]) {
    try { fs.rmdirSync(folder); } catch { /* busy, or another card's folder is still in it */ }
  }
}
