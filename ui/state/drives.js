// The page's one picture of the attached disks: the last good answer of the
// `drives` command, in the command's order. The tray polls and redraws it;
// destinations, cards, the wraps, the Start checks and the Black box read it.
// Nothing here touches the page or the program, so Node tests reach it.
//
// A drive is a DriveDto: {path, letter, label, kind, total_bytes,
// free_bytes, ejectable, bus, internal, camera, wrapped, wrapped_nb,
// removable, serial}. `path` is the mount point, the home folder for the
// computer's own disk, or the partition's device node for a wrapped card
// that cannot be mounted.
import { normPath } from '../paths.js';
import { changed, subscribe } from './notify.js';

let drives = [];

// The drives as last listed (empty until the first good answer).
export function drivesData() {
  return drives;
}

export function setDrivesData(list) {
  drives = Array.isArray(list) ? list : [];
}

// Takes one drive out of the picture at once (after an eject), before the
// next poll confirms it has gone.
export function forgetDrive(path) {
  drives = drives.filter((d) => d.path !== path);
}

// Runs fn(drives) after every good poll, eject and unwrap; answers the
// function that stops it. The Black box follows the tray this way.
export function watchDrives(fn) {
  return subscribe('drives', () => fn(drives));
}

export function tellWatchers() {
  changed('drives');
}

// The drive picture is known to be old (a card was just wrapped, unwrapped
// or named): the tray polls again at once.
export function drivesStale() {
  changed('drives-stale');
}

function components(path) {
  return String(path ?? '').split('/').filter((name) => name !== '');
}

// The drive that holds `path`: the one whose mount point is the longest
// prefix of the path in whole components ("/media/u/CARD" holds
// "/media/u/CARD/DCIM" but not "/media/u/CARD10"); none when no listed drive
// holds it. Mount points are compared as written, case and all, as the
// system mounts them.
export function driveForPath(path, list = drives) {
  const wanted = components(path);
  if (!String(path ?? '').startsWith('/')) return null;
  let best = null;
  let bestLength = -1;
  for (const drive of list) {
    if (!String(drive.path ?? '').startsWith('/')) continue;
    const mount = components(drive.path);
    if (mount.length > wanted.length || mount.length <= bestLength) continue;
    if (mount.every((name, i) => name === wanted[i])) {
      best = drive;
      bestLength = mount.length;
    }
  }
  return best;
}

// The drive listed at exactly this path (normalised), or none.
export function driveAt(path, list = drives) {
  const wanted = normPath(path);
  return list.find((d) => normPath(d.path) === wanted) ?? null;
}

// The program's own rule for what a wrap may touch: removable media (a card
// in a reader), ejectable and not inside the computer. A USB disk or a disk
// image is ejectable but not removable media, and is never wrapped.
export function mayBeWrapped(drive) {
  return !!drive && drive.removable === true && drive.ejectable === true && drive.internal !== true;
}

// Where the desktop mounts drives that come and go. A folder there is a
// drive of its own, never the computer's own disk.
const MOUNT_ROOTS = [/^\/media\/[^/]+\/[^/]+/, /^\/run\/media\/[^/]+\/[^/]+/, /^\/mnt\/[^/]+/];

// The disk the system lives on: never an ejectable drive; otherwise a drive
// letter "C" on a "C:" path, or a fixed disk whose path is a folder of the
// system rather than a place where drives are mounted (the home folder's
// entry).
export function isSystemDisk(drive) {
  if (!drive || drive.ejectable) return false;
  const path = String(drive.path ?? '');
  if (String(drive.letter ?? '').toUpperCase() === 'C' && /^[A-Za-z]:/.test(path)) return true;
  return drive.kind === 'drive' && path.startsWith('/') && !MOUNT_ROOTS.some((root) => root.test(path));
}

// The name a drive goes by when it becomes a destination: its label, else
// its letter and a colon, else the last name of its path.
export function driveDestLabel(drive, leaf) {
  if (drive.label) return drive.label;
  if (drive.letter) return `${drive.letter}:`;
  return leaf;
}

// A disk listed at 0 bytes that is not wrapped is an empty reader slot.
export function isEmptySlot(drive) {
  return !drive.wrapped && !(Number(drive.total_bytes) > 0);
}

// Two device paths name one device when they are equal without "/dev/" and
// one leading "r" (the raw and the block node of one partition).
export function sameDevice(a, b) {
  const bare = (path) => String(path ?? '').replace(/^\/dev\//, '').replace(/^r/, '');
  return bare(a) !== '' && bare(a) === bare(b);
}
