// The rules of a card's destinations: the "." and ".." check, one disk one
// role, a new card's starting list, and the words of the "Copy to" box.
// Pure, so Node tests reach every rule.
import { leafName, normPath, pathsOverlap } from '../paths.js';
import { driveAt, driveDestLabel } from '../state/drives.js';

const DOUBLE_DOT = "This folder path contains '..', which would put the footage somewhere else. Choose the folder again.";
const SINGLE_DOT = "This folder path contains '.', so it may not be the folder you can see. Choose the folder again.";

// The same check the program makes of a destination root, made the moment a
// folder arrives: a step that is exactly ".." (tested first) or "." is
// refused; names that merely hold dots (Day.1, A..B) pass. One leading
// Windows device prefix ("\\?\", "\\.\", "//?/", "//./", "\??\") is passed over.
export function destPathProblem(path) {
  const text = String(path ?? '').replace(/^(?:\\\\[?.]\\|\/\/[?.]\/|\\\?\?\\)/, '');
  const steps = text.split(/[/\\]/);
  if (steps.includes('..')) return DOUBLE_DOT;
  if (steps.includes('.')) return SINGLE_DOT;
  return '';
}

// A destination entry for a path: the tray's name and kind for a disk
// listed at exactly that path, else a folder named by its last name.
export function destFromPath(path, drives) {
  const drive = driveAt(path, drives);
  const leaf = leafName(path);
  if (drive) return { path, label: driveDestLabel(drive, leaf), kind: drive.kind };
  return { path, label: leaf, kind: 'folder' };
}

// The entry of a tray drive dropped on a card.
export function destFromDrive(drive) {
  return { path: drive.path, label: driveDestLabel(drive, leafName(drive.path)), kind: drive.kind };
}

// The same set of places (normalised, order aside).
export function sameDrives(list, paths) {
  if (list.length !== paths.length) return false;
  const a = list.map((entry) => normPath(typeof entry === 'string' ? entry : entry.path)).sort();
  const b = paths.map((path) => normPath(path)).sort();
  return a.every((path, i) => path === b[i]);
}

// True when `path` is, holds or lies within the source of a card that is
// not removed: one disk is either read as a card or written as a
// destination, never both.
export function isStagedCard(path, cards) {
  return cards.some((card) => !card.removed && card.source && pathsOverlap(path, card.source));
}

// True when `path` is, holds or lies within a destination of a card that is
// not removed. Only destinations on cards count, not the remembered set.
export function isAnyDestination(path, cards) {
  return cards.some((card) => !card.removed && card.dests.some((dest) => pathsOverlap(path, dest.path)));
}

// A new card's destinations, in this order: the list of the card set up or
// edited last, else of the last card of the set-up; when that is empty, the
// usual drives; when there are none, the remembered set for the first card
// and nothing for a later one. Entries that overlap the new card's own
// source are dropped (`dropped` tells whether any was).
//   from: {carry, last, usual, remembered, first, source, drives}
export function startingDests({ carry, last, usual, remembered, first, source, drives }) {
  let list = null;
  if (carry) list = carry.dests.map((dest) => ({ ...dest }));
  else if (last) list = last.dests.map((dest) => ({ ...dest }));
  if (!list || list.length === 0) list = usual.map((path) => destFromPath(path, drives));
  if (list.length === 0) list = first ? remembered.map((dest) => ({ ...dest })) : [];
  const kept = list.filter((dest) => !pathsOverlap(dest.path, source));
  return { list: kept, dropped: kept.length !== list.length };
}

// A destination counts as there unless it is known to be missing; a path
// that has not answered, or a network drive still waking, is never missing.
export function destIsThere(state) {
  return state !== 'no-drive' && state !== 'no-folder';
}

// The destination takes a copy that counts as a drive of its own, by the
// program's facts (`destination_info`): reachable, answered in time, the
// folder there, not a cloud folder (it uploads later), and on storage that
// counts as a separate drive (not memory, nor storage with no drive to name).
export function takesSeparateCopy(facts) {
  return !!facts && facts.reachable === true && !facts.unknown && !facts.folder_missing && !facts.cloud &&
    facts.separate === true && typeof facts.key === 'string' && facts.key !== '';
}

// The "Copy to" heading: how many separate drives will hold a copy, one per
// independence key, so two folders on one disk are one copy. `stateOf` gives
// a path's presence, `storageOf` its facts (undefined while not yet known).
export function copyToHeading(dests, stateOf, storageOf) {
  if (dests.length === 0) return 'No destination yet';
  const there = dests.filter((dest) => destIsThere(stateOf(dest.path)));
  if (there.length === 0) return 'Nothing here is plugged in yet';
  const drives = new Set();
  let unsure = 0;
  for (const dest of there) {
    const facts = storageOf(dest.path);
    if (facts === undefined) unsure += 1;
    else if (takesSeparateCopy(facts)) drives.add(facts.key);
  }
  if (drives.size >= 2) return 'Two copies · safe to format once verified';
  // Never a promise on a guess: until the drives have answered, they are checked.
  if (drives.size + unsure >= 2) return 'Checking the drives…';
  return 'One copy · the card is kept';
}

// What a destination row says under its path: its path problem, else
// whether its drive or folder is missing; '' when there is nothing to say.
// `held` tells that nothing is copied there until the row changes.
export function destNote(path, state, locked) {
  const problem = destPathProblem(path);
  if (problem) return { text: locked ? problem : `${problem} Nothing is copied there until you do.`, held: true };
  if (state === 'no-drive') return { text: 'Not plugged in. Nothing is copied here until it is back.', held: false };
  if (state === 'no-folder') {
    const base = 'This folder is not on the drive plugged in now, and Velk will not make it.';
    return { text: locked ? base : `${base} Plug in the drive it was on, or press Change to choose a folder on this one.`, held: false };
  }
  return { text: '', held: false };
}
