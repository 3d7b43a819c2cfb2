// Where cards go, page-wide. Changed only through the functions below; the
// Settings page's usual drives list follows "usual-dests".
//   remembered   the list of the card set up or edited last ({path, label,
//                kind}); at start the settings' `destinations`. Never shown;
//                the tray's In use mark and hide list read it.
//   carryCard    the card whose list the next card starts from.
//   usualDests   the operator's usual drives (paths), from the settings.
//   presence     normalised path -> "here", "no-folder", "no-drive" or
//                "unknown", as last answered; entries are only replaced.
//   storage      normalised path -> its `destination_info` facts (which
//                drive holds it, and whether that counts as a drive of its
//                own), asked with the presence; entries are only replaced.
import { leafName, normPath } from '../paths.js';
import { changed } from './notify.js';

let remembered = [];
let carryCard = null;
let usualDests = [];
const presence = new Map();
const storage = new Map();

export function rememberedDests() {
  return remembered;
}

// The card set up or edited last, or null.
export function carriedCard() {
  return carryCard;
}

export function usualDestinations() {
  return usualDests;
}

// The last presence state of a path, or '' when it never answered.
export function presenceOf(path) {
  return presence.get(normPath(path)) ?? '';
}

// The label of the remembered entry with exactly this path, else its last name.
export function destName(path) {
  const entry = remembered.find((dest) => dest.path === path);
  return entry && entry.label ? entry.label : leafName(path);
}

// From the settings read at start: the last session's destinations become
// the remembered set, and the usual drives are taken.
export function takeDestinationSettings(settings) {
  if (!settings) return;
  if (Array.isArray(settings.destinations)) {
    remembered = settings.destinations.filter((path) => typeof path === 'string' && path !== '')
      .map((path) => ({ path, label: leafName(path), kind: 'folder' }));
  }
  if (Array.isArray(settings.usual_destinations)) {
    usualDests = settings.usual_destinations.filter((path) => typeof path === 'string' && path !== '');
  }
  changed('usual-dests');
}

// The card's list becomes the remembered set, and the card the one the next
// card starts from.
export function rememberCardDests(card) {
  remembered = card.dests.map((dest) => ({ ...dest }));
  carryCard = card;
}

export function setUsualDestinations(paths) {
  usualDests = paths;
  changed('usual-dests');
}

// Keeps one answer of the presence check; answers whether it differs from
// the one kept before.
export function notePresence(path, state) {
  const key = normPath(path);
  if (presence.get(key) === state) return false;
  presence.set(key, state);
  return true;
}

// The facts last answered for the storage a path is on, or undefined.
export function storageFacts(path) {
  return storage.get(normPath(path));
}

// Keeps one answer of the storage facts; answers whether it differs from
// the one kept before.
export function noteStorage(path, facts) {
  const key = normPath(path);
  if (JSON.stringify(storage.get(key)) === JSON.stringify(facts)) return false;
  storage.set(key, facts);
  return true;
}
