// The words of the checks before a run: the readout above "Start copying"
// and each question asked at Start, from the cards and the program's facts
// about every destination (`destination_info`: {path, key, reachable,
// free_bytes, cloud, problem, folder_missing, unknown, not_separate}). Pure.
import { leafName, normPath } from '../paths.js';
import { cardDests } from '../state/cards.js';
import { fmtGB } from './progress.js';

// The union of the cards' destination paths, in first-seen order.
export function runDestinations(cards) {
  const paths = [];
  const seen = new Set();
  for (const card of cards) {
    for (const path of cardDests(card)) {
      const key = normPath(path);
      if (!seen.has(key)) {
        seen.add(key);
        paths.push(path);
      }
    }
  }
  return paths;
}

function plural(n, one, more) {
  return `${n} ${n === 1 ? one : more}`;
}

function cardLabel(card) {
  return String(card.name ?? '').trim() || leafName(card.source);
}

// Bytes needed on each path (normalised): the sum of the sizes of the cards
// that go there. `sizeOf(card)` is a known size.
export function neededByPath(cards, sizeOf) {
  const needed = new Map();
  for (const card of cards) {
    for (const path of cardDests(card)) {
      const key = normPath(path);
      needed.set(key, (needed.get(key) ?? 0) + sizeOf(card));
    }
  }
  return needed;
}

// The readout above Start: {text, caution}. `sizes` maps a card to its
// size, or null/undefined when unknown; `counting` says a count is still
// going; `freeOf(path)` is a known free space or null; `labelOf(path)`.
export function readoutText({ cards, sizes, counting, freeOf, labelOf }) {
  const opening = plural(cards.length, 'card', 'cards');
  const unknown = cards.filter((card) => !Number.isFinite(sizes.get(card)));
  if (unknown.length && counting) return { text: `${opening} · counting the size…`, caution: false };
  if (unknown.length) {
    return {
      text: `${opening} · the size of ${unknown.map(cardLabel).join(', ')} could not be counted, so free space is not checked`,
      caution: true,
    };
  }
  const paths = runDestinations(cards);
  const needed = neededByPath(cards, (card) => sizes.get(card));
  const total = cards.reduce((sum, card) => sum + sizes.get(card), 0);
  const short = paths.filter((path) => {
    const free = freeOf(path);
    const need = needed.get(normPath(path)) ?? 0;
    return Number.isFinite(free) && need > 0 && free < need;
  });
  let tail;
  if (short.length) tail = `short on ${short.map(labelOf).join(', ')}`;
  else if (cards.some((card) => cardDests(card).length === 1)) tail = 'one copy only, result will be amber';
  else tail = paths.length === 2 ? 'room on both' : 'room on all';
  return { text: `${opening} · ${fmtGB(total)} GB  →  ${paths.map(labelOf).join(' + ')} · ${tail}`, caution: short.length > 0 };
}

// The name questions: a card without a name, and two cards of one name.
export function nameQuestions(cards) {
  const asks = [];
  const names = cards.map((card) => String(card.name ?? '').trim());
  if (names.some((name) => name === '')) asks.push('A card has no name and will be filed as "CARDn". Continue?');
  const twice = names.find((name, i) => name !== '' && names.indexOf(name) !== i);
  if (twice) asks.push(sameNameQuestion(twice, 'Continue anyway?'));
  return asks;
}

export function sameNameQuestion(name, end) {
  return `Two cards are both named "${name}", so they would be filed into the SAME folder and could overwrite each other. ${end}`;
}

// Matches the program's facts to the paths asked about, by path. Answers
// the facts in the order of `paths`, or null when any path has none: a
// reply that leaves a destination out checked nothing about it.
export function factsFor(paths, reply) {
  if (!Array.isArray(reply)) return null;
  const byPath = new Map();
  for (const entry of reply) {
    if (entry && typeof entry.path === 'string') byPath.set(entry.path, entry);
  }
  const facts = paths.map((path) => byPath.get(path) ?? null);
  return facts.every(Boolean) ? facts : null;
}

export function checkFailedQuestion(error) {
  return `Velk could not check the destinations just now (${error}).\n\nStart anyway, without the offline and same-disk checks?`;
}

// The room question, or '' when every destination has room. `needed` is
// neededByPath's map.
export function roomQuestion(facts, needed) {
  const tight = facts.filter((f) => f.reachable && Number.isFinite(f.free_bytes) &&
    (needed.get(normPath(f.path)) ?? 0) > 0 && f.free_bytes < needed.get(normPath(f.path)));
  if (!tight.length) return '';
  const lines = tight.map((f) => `  ${leafName(f.path)} - needs ${fmtGB(needed.get(normPath(f.path)))} GB, has ${fmtGB(f.free_bytes)} GB free`);
  const consequence = facts.length - tight.length >= 2
    ? 'Those drives would be skipped; the rest would still get a verified copy.'
    : 'That drive would be skipped, so you would finish with a single copy and the cards would NOT be safe to format.';
  return ['Not enough room on:', lines.join('\n'), consequence, 'Start anyway?'].join('\n\n');
}

// The notice about network destinations still waking up, or ''.
export function wakingNotice(facts, placeOf) {
  const waking = facts.filter((f) => f.unknown);
  if (!waking.length) return '';
  const one = waking.length === 1;
  return `${waking.map((f) => placeOf(f.path)).join(', ')} ${one ? 'is' : 'are'} still waking up, so Velk could not check ` +
    `${one ? 'it' : 'them'} before starting. The copy goes ahead and checks again when it gets there.`;
}

export function offlineQuestion(facts) {
  const offline = facts.filter((f) => !f.reachable && !f.unknown);
  if (!offline.length) return '';
  return `A destination looks offline or unplugged (${offline.map((f) => f.path).join(', ')}) and would be skipped (no copy made there). Continue?`;
}

export function missingFolderQuestion(facts) {
  const missing = facts.filter((f) => f.reachable && f.folder_missing);
  if (!missing.length) return '';
  return ['This folder is not on the drive plugged in now:', missing.map((f) => f.path).join('\n'),
    'Velk does not make it, so nothing is copied there. Continue without it?'].join('\n\n');
}

export function sameStorageQuestion(facts) {
  const groups = new Map();
  for (const f of facts) {
    if (!f.reachable || f.folder_missing || !f.key) continue;
    if (!groups.has(f.key)) groups.set(f.key, []);
    groups.get(f.key).push(f.path);
  }
  const shared = [...groups.values()].find((paths) => paths.length >= 2);
  if (!shared) return '';
  return ['These destinations are on the SAME physical storage:', shared.join('\n'),
    'Two copies there are not real redundancy (one failure loses both), so the result will be amber, not safe to format. Continue?'].join('\n\n');
}

// The destinations whose copy the program says would not count as a
// separate drive (kept in memory, on storage no drive can be named for, on a
// share this computer serves itself), each in the program's own sentence,
// which names it: the run rates them the same way.
export function notSeparateQuestion(facts) {
  const notes = facts.filter((f) => f.reachable && !f.folder_missing && f.not_separate).map((f) => f.not_separate);
  if (!notes.length) return '';
  return ['A copy will not count as a separate drive:', notes.join('\n'),
    'Velk still makes and checks that copy, but the card is safe to format only with verified copies on two separate drives. Continue?'].join('\n\n');
}

export function cloudQuestion(facts) {
  const cloud = facts.filter((f) => f.reachable && f.cloud);
  if (!cloud.length) return '';
  return ['A destination is a cloud folder:', cloud.map((f) => `  ${f.path}  (${f.cloud})`).join('\n'),
    'The copy is written to this computer first and uploads afterwards, so when Velk verifies it, it is not yet a second physical drive. Continue?'].join('\n\n');
}

// How many physically separate places a card's copy can reach: its
// destinations that can take a copy, one per independence key. Without the
// program's facts (`facts` null) every path counts as its own place; a path
// whose key is not known (still waking up) counts on its own too.
export function independentPlaces(card, facts) {
  const paths = cardDests(card);
  if (!facts) return new Set(paths.map(normPath)).size;
  const byPath = new Map(facts.map((f) => [normPath(f.path), f]));
  const places = new Set();
  for (const path of paths) {
    const f = byPath.get(normPath(path));
    if (!f) continue;
    if (f.unknown || (f.reachable && !f.key)) places.add(`path:${normPath(path)}`);
    else if (f.reachable && !f.folder_missing) places.add(`key:${f.key}`);
  }
  return places.size;
}

export const SINGLE_COPY_QUESTION = 'Only ONE copy will be made, so the card will NOT be safe to format. ' +
  'Add a second, separate drive for a verified safe-to-format result.\n\nContinue with a single copy?';

// Asked whenever any card of the run can reach fewer than two separate places.
export function singleCopyQuestion(cards, facts) {
  return cards.some((card) => independentPlaces(card, facts) < 2) ? SINGLE_COPY_QUESTION : '';
}
