// Where each card is copied: adding a disk or a folder to a card's "Copy
// to" list, changing and removing a row, the remembered set a new card
// starts from, the operator's usual drives, and the background check of
// whether each destination is plugged in right now.
//
// Page-wide state kept here:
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
import { BRIDGE, invoke, invokeQuiet } from '../bridge.js';
import { showNotice } from '../dialogs/notice.js';
import { errorText } from '../errors.js';
import { leafName, normPath } from '../paths.js';
import { backToSetup, pumpQueue, renderQueue, updateStartState } from '../queue/queue.js';
import { drivesData } from '../tray/drives.js';
import { cardSettled, cards, waitsInQueue } from '../cards/card_state.js';
import { renderCards } from '../cards/cards.js';
import { refreshCardStatus } from '../cards/reading.js';
import { destFromPath, destPathProblem, isStagedCard, startingDests } from './dest_rules.js';
import { renderUsualDrives } from './usual_list.js';

let remembered = [];
let carryCard = null;
let usualDests = [];
const presence = new Map();
const storage = new Map();

export const PRESENCE_QUIET_MS = 300;
let presenceTimer = null;
let presenceAsk = 0;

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

// The program's facts of the storage a path is on, or undefined while they
// are not known. Without the program every path counts as a drive of its own.
export function storageOf(path) {
  if (!BRIDGE) return { path, key: `path:${normPath(path)}`, reachable: true, separate: true };
  return storage.get(normPath(path));
}

// The label of the remembered entry with exactly this path, else its last name.
export function destName(path) {
  const entry = remembered.find((dest) => dest.path === path);
  return entry && entry.label ? entry.label : leafName(path);
}

// From the settings read at start: the last session's destinations become
// the remembered set, and the usual drives are taken.
export function applyDestinationSettings(settings) {
  if (!settings) return;
  if (Array.isArray(settings.destinations)) {
    remembered = settings.destinations.filter((path) => typeof path === 'string' && path !== '')
      .map((path) => ({ path, label: leafName(path), kind: 'folder' }));
  }
  if (Array.isArray(settings.usual_destinations)) {
    usualDests = settings.usual_destinations.filter((path) => typeof path === 'string' && path !== '');
  }
  renderUsualDrives();
}

// A new card's starting list (and whether an entry on its own source was
// dropped). `source` is the new card's path. The card touched last is
// carried even after it left the set-up.
export function startingDestsFor(source) {
  const earlier = cards.filter((card) => !card.removed);
  return startingDests({
    carry: carryCard,
    last: earlier.length ? earlier[earlier.length - 1] : null,
    usual: usualDests,
    remembered,
    first: earlier.length === 0,
    source,
    drives: drivesData(),
  });
}

// The card's list becomes the remembered set, and the card the one the next
// card starts from.
export function rememberDests(card) {
  remembered = card.dests.map((dest) => ({ ...dest }));
  carryCard = card;
  refreshDestPresence();
}

// After any change of a card's list: remember it, ask whether an earlier
// copy of the card sits on the new list, and redraw.
function listChanged(card) {
  rememberDests(card);
  refreshCardStatus(card);
  renderCards();
  updateStartState();
}

function refusedPath(path) {
  const problem = destPathProblem(path);
  if (problem) showNotice(problem);
  return problem !== '';
}

// Adds a tray drive or a chosen folder ({path, label, kind}) to a card.
export function addCardDest(card, entry) {
  if (!card || !entry || !entry.path || cardSettled(card)) return;
  if (refusedPath(entry.path)) return;
  if (isStagedCard(entry.path, cards)) {
    showNotice(`"${entry.label || entry.path}" is a card in this offload, so it cannot also be a destination.`);
    return;
  }
  const wanted = normPath(entry.path);
  if (card.dests.some((dest) => normPath(dest.path) === wanted)) return;
  card.dests.push({ path: entry.path, label: entry.label ?? '', kind: entry.kind ?? 'folder' });
  card.needsDest = false;
  listChanged(card);
}

// Chooses a folder with the system's folder chooser and adds it.
export async function addCardDestFolder(card) {
  const path = await invokeQuiet('pick_folder');
  if (typeof path !== 'string' || path === '') return;
  addCardDest(card, { path, label: leafName(path), kind: 'folder' });
}

// Replaces one row with a folder chosen from where the row points.
export async function changeCardDest(card, index) {
  const before = card.dests[index];
  if (!before || cardSettled(card)) return;
  const path = await invokeQuiet('pick_folder', { start: before.path ?? null });
  if (typeof path !== 'string' || path === '') return;
  if (card.dests[index] !== before || card.removed || cardSettled(card)) return;
  if (refusedPath(path)) return;
  if (isStagedCard(path, cards)) {
    showNotice('That folder is a card in this offload, so it cannot also be a destination.');
    return;
  }
  card.dests[index] = { path, label: leafName(path), kind: 'folder' };
  listChanged(card);
}

// Takes a row off. A card waiting in the queue that is left with nowhere to
// go goes back to the Cards pane asking for a destination.
export function removeCardDest(card, index) {
  if (!card.dests[index] || cardSettled(card)) return;
  card.dests.splice(index, 1);
  if (card.dests.length === 0 && waitsInQueue(card)) {
    backToSetup(card);
    card.needsDest = true;
    pumpQueue();
    renderQueue();
  }
  listChanged(card);
}

// "Back to usual drives": the card's list becomes the usual drives.
export function useUsualDrives(card) {
  if (cardSettled(card) || usualDests.length === 0) return;
  const entries = usualDests.map((path) => destFromPath(path, drivesData()));
  const staged = entries.find((entry) => isStagedCard(entry.path, cards));
  if (staged) showNotice(`"${staged.label || staged.path}" is a card in this offload, so it cannot also be a destination.`);
  card.dests = entries.filter((entry) => !isStagedCard(entry.path, cards));
  card.needsDest = false;
  listChanged(card);
}

// Saves a new list of usual drives. A path newly added with a "." or ".."
// step is refused; paths saved before with one may stay.
export async function setUsualDests(paths) {
  const known = new Set(usualDests.map(normPath));
  for (const path of paths) {
    if (!known.has(normPath(path)) && refusedPath(path)) return false;
  }
  let stored;
  try {
    stored = await invoke('set_usual_destinations', { paths });
  } catch (reason) {
    showNotice(`Could not save the usual drives. ${errorText(reason)}`);
    return false;
  }
  usualDests = Array.isArray(stored) && stored.length ? stored : [...paths];
  renderCards();
  renderUsualDrives();
  return true;
}

// Asks, 300 ms after the last change, whether each destination of every
// card still being set up is plugged in. Only the newest answer counts.
export function refreshDestPresence() {
  if (!BRIDGE) return;
  clearTimeout(presenceTimer);
  presenceTimer = setTimeout(checkPresence, PRESENCE_QUIET_MS);
}

// Takes the answers of one ask, each {path, ...} stored under its path by
// `take`; answers whether anything changed.
function takeAnswers(answer, map, take) {
  if (!Array.isArray(answer)) return false;
  let changed = false;
  for (const entry of answer) {
    if (!entry || typeof entry.path !== 'string') continue;
    const key = normPath(entry.path);
    const value = take(entry);
    if (JSON.stringify(map.get(key)) !== JSON.stringify(value)) {
      map.set(key, value);
      changed = true;
    }
  }
  return changed;
}

async function checkPresence() {
  presenceTimer = null;
  const paths = [];
  for (const card of cards) {
    if (card.removed || cardSettled(card)) continue;
    for (const dest of card.dests) if (!paths.includes(dest.path)) paths.push(dest.path);
  }
  if (paths.length === 0) return;
  presenceAsk += 1;
  const ask = presenceAsk;
  const [states, facts] = await Promise.allSettled([
    invoke('dest_presence', { paths }),
    invoke('destination_info', { paths }),
  ]);
  if (ask !== presenceAsk) return;
  const present = states.status === 'fulfilled' && takeAnswers(states.value, presence, (entry) => entry.state);
  const stored = facts.status === 'fulfilled' && takeAnswers(facts.value, storage, (entry) => ({ ...entry }));
  if (present || stored) renderCards();
}
