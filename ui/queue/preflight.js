// The checks before a run: the readout above "Start copying", refreshed
// while cards wait, and the questions asked at Start. Each question must be
// answered before anything is copied; a No means no run.
import { BRIDGE, invoke, invokeQuiet } from '../bridge.js';
import { ask } from '../dialogs/question.js';
import { showNotice } from '../dialogs/notice.js';
import { byId } from '../dom.js';
import { errorText } from '../errors.js';
import { leafName, normPath } from '../paths.js';
import { driveForPath, drivesData } from '../state/drives.js';
import { cards } from '../state/cards.js';
import {
  checkFailedQuestion, cloudQuestion, factsFor, missingFolderQuestion, nameQuestions, neededByPath, notSeparateQuestion,
  offlineQuestion, readoutText, roomQuestion, runDestinations, sameStorageQuestion, singleCopyQuestion, wakingNotice,
} from '../rules/start_checks.js';

const PREVIEW_SIZE = 4 * 1073741824;

// A card's size in bytes, or null when it cannot be counted. Counting reads
// every file's size, so the answer is kept on the card and a count in
// flight is shared; an unknown size is never kept.
export function sizeOf(card) {
  if (Number.isFinite(card.bytes)) return Promise.resolve(card.bytes);
  if (card.bytesPromise) return card.bytesPromise;
  if (!BRIDGE) {
    const drive = driveForPath(card.source);
    const used = drive ? Number(drive.total_bytes) - Number(drive.free_bytes) : NaN;
    return Promise.resolve(Number.isFinite(used) && used >= 0 ? used : PREVIEW_SIZE);
  }
  card.bytesPromise = invoke('source_sizes', { paths: [card.source] })
    .then((reply) => {
      const bytes = Array.isArray(reply) ? reply[0] : null;
      if (typeof bytes === 'number' && Number.isFinite(bytes) && bytes >= 0) {
        card.bytes = bytes;
        return bytes;
      }
      return null;
    }, () => null)
    .finally(() => { card.bytesPromise = null; });
  return card.bytesPromise;
}

// The label of a destination path: the page's entry for it, else its last name.
export function destLabel(path) {
  const wanted = normPath(path);
  for (const card of cards) {
    if (card.removed) continue;
    const entry = card.dests.find((dest) => normPath(dest.path) === wanted);
    if (entry && entry.label) return entry.label;
  }
  return leafName(path);
}

function trayFree(path) {
  const drive = driveForPath(path, drivesData());
  const free = drive ? Number(drive.free_bytes) : NaN;
  return Number.isFinite(free) ? free : null;
}

let preflightSeq = 0;

function writeReadout({ text, caution }) {
  const box = byId('preflight');
  if (!box) return;
  box.textContent = text;
  box.classList.toggle('is-caution', caution);
}

// Rewrites the readout for the cards waiting for Start. A refresh that a
// newer one overtook drops its answer.
export async function refreshPreflight(waiting) {
  preflightSeq += 1;
  const seq = preflightSeq;
  if (!waiting.length) return;
  const sizes = new Map(waiting.map((card) => [card, Number.isFinite(card.bytes) ? card.bytes : null]));
  const free = new Map();
  const show = (counting) => writeReadout(readoutText({
    cards: waiting, sizes, counting, labelOf: destLabel, freeOf: (path) => free.get(normPath(path)) ?? trayFree(path),
  }));
  if (waiting.some((card) => sizes.get(card) === null)) {
    show(true);
    const counted = await Promise.all(waiting.map((card) => sizeOf(card)));
    if (seq !== preflightSeq) return;
    waiting.forEach((card, i) => sizes.set(card, counted[i]));
  }
  const paths = runDestinations(waiting);
  const unknown = paths.filter((path) => trayFree(path) === null);
  if (unknown.length && waiting.every((card) => sizes.get(card) !== null)) {
    const reply = await invokeQuiet('destination_info', { paths: unknown });
    if (seq !== preflightSeq) return;
    for (const entry of Array.isArray(reply) ? reply : []) {
      if (entry && typeof entry.path === 'string' && Number.isFinite(entry.free_bytes)) free.set(normPath(entry.path), entry.free_bytes);
    }
  }
  show(false);
}

async function confirm(question) {
  return !question || ask(question);
}

// The room check; never blocks the run.
async function roomCheck(runCards, facts) {
  try {
    const sizes = await Promise.all(runCards.map((card) => sizeOf(card)));
    if (sizes.some((size) => size === null)) {
      showNotice('The free-space check could not run; starting without it.');
      return true;
    }
    const known = new Map(runCards.map((card, i) => [card, sizes[i]]));
    return confirm(roomQuestion(facts ?? [], neededByPath(runCards, (card) => known.get(card))));
  } catch {
    showNotice('The free-space check could not run; starting without it.');
    return true;
  }
}

// The questions at Start, in their order; true when the run may start.
export async function preflight(destinations, runCards) {
  for (const question of nameQuestions(runCards)) if (!(await ask(question))) return false;
  let facts = null;
  try {
    facts = factsFor(destinations, await invoke('destination_info', { paths: destinations }));
    if (!facts) throw new Error(`no answer came for every destination`);
  } catch (reason) {
    if (!(await ask(checkFailedQuestion(errorText(reason))))) return false;
    facts = null;
  }
  const problem = (facts ?? []).find((f) => f.problem);
  if (problem) {
    showNotice(`${problem.problem} (${problem.path})`);
    return false;
  }
  if (!(await roomCheck(runCards, facts))) return false;
  if (facts) {
    const waking = wakingNotice(facts, destLabel);
    if (waking) showNotice(waking);
    for (const question of [offlineQuestion(facts), missingFolderQuestion(facts), sameStorageQuestion(facts), notSeparateQuestion(facts), cloudQuestion(facts)]) {
      if (!(await confirm(question))) return false;
    }
  }
  return confirm(singleCopyQuestion(runCards, facts));
}
