// Where each card is copied: adding a disk or a folder to a card's "Copy
// to" list, changing and removing a row, the remembered set a new card
// starts from, the operator's usual drives, and the background check of
// whether each destination is plugged in right now.
//
// The remembered set, the carried card, the usual drives and the presence
// and storage answers are kept in ../state/destinations.js.
import { BRIDGE, invoke, invokeQuiet } from '../bridge.js';
import { showNotice } from '../dialogs/notice.js';
import { leafName, normPath } from '../paths.js';
import { pumpQueue } from '../queue/queue.js';
import { drivesData } from '../state/drives.js';
import { cards, cardsChanged, cardSettled, waitsInQueue } from '../state/cards.js';
import { refreshCardStatus } from '../status/status.js';
import { destFromPath, destPathProblem, isStagedCard, startingDests } from '../rules/dest_rules.js';
import { backToSetup, queueChanged } from '../state/queue.js';
import {
  carriedCard, notePresence, noteStorage, rememberCardDests, rememberedDests, storageFacts, usualDestinations,
} from '../state/destinations.js';
import { followUsualDrives } from './usual_list.js';

export const PRESENCE_QUIET_MS = 300;
let presenceTimer = null;
let presenceAsk = 0;

export const ACTIONS = Object.create(null);

// The Settings page's usual drives list follows the usual drives.
export function init() {
  followUsualDrives();
}

// The program's facts of the storage a path is on, or undefined while they
// are not known. Without the program every path counts as a drive of its own.
export function storageOf(path) {
  if (!BRIDGE) return { path, key: `path:${normPath(path)}`, reachable: true, separate: true };
  return storageFacts(path);
}

// A new card's starting list (and whether an entry on its own source was
// dropped). `source` is the new card's path. The card touched last is
// carried even after it left the set-up.
export function startingDestsFor(source) {
  const earlier = cards.filter((card) => !card.removed);
  return startingDests({
    carry: carriedCard(),
    last: earlier.length ? earlier[earlier.length - 1] : null,
    usual: usualDestinations(),
    remembered: rememberedDests(),
    first: earlier.length === 0,
    source,
    drives: drivesData(),
  });
}

// The card's list becomes the remembered set, and the card the one the next
// card starts from.
export function rememberDests(card) {
  rememberCardDests(card);
  refreshDestPresence();
}

// After any change of a card's list: remember it, ask whether an earlier
// copy of the card sits on the new list, and redraw.
function listChanged(card) {
  rememberDests(card);
  refreshCardStatus(card);
  cardsChanged();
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
    queueChanged();
  }
  listChanged(card);
}

// "Back to usual drives": the card's list becomes the usual drives.
export function useUsualDrives(card) {
  if (cardSettled(card) || usualDestinations().length === 0) return;
  const entries = usualDestinations().map((path) => destFromPath(path, drivesData()));
  const staged = entries.find((entry) => isStagedCard(entry.path, cards));
  if (staged) showNotice(`"${staged.label || staged.path}" is a card in this offload, so it cannot also be a destination.`);
  card.dests = entries.filter((entry) => !isStagedCard(entry.path, cards));
  card.needsDest = false;
  listChanged(card);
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
function takeAnswers(answer, note) {
  if (!Array.isArray(answer)) return false;
  let changed = false;
  for (const entry of answer) {
    if (!entry || typeof entry.path !== 'string') continue;
    if (note(entry)) changed = true;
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
  const present = states.status === 'fulfilled' && takeAnswers(states.value, (entry) => notePresence(entry.path, entry.state));
  const stored = facts.status === 'fulfilled' && takeAnswers(facts.value, (entry) => noteStorage(entry.path, { ...entry }));
  if (present || stored) cardsChanged();
}
