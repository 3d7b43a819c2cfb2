// Which card copies when. A card is put in the queue with its own "Add to
// queue" and waits for Start; while a run goes, a card added joins the line
// and takes its turn without Start. Cards at a time decides whether the
// line is released one card after another or all at once, and a paused
// card holds everything behind it.
//
// The program keeps no queue: each released card is one `run_offload`
// call (run_card.js). Every card task of a run is in the run's task set,
// and the release after a card's end runs inside that card's task, so the
// drain never sees an empty set while a card is still to be released.
import { invoke } from '../bridge.js';
import { ask } from '../dialogs/question.js';
import { showNotice } from '../dialogs/notice.js';
import { errorText } from '../errors.js';
import { cannotQueue, cardHasNoMedia, cards, cardsChanged } from '../state/cards.js';
import { destPathProblem } from '../rules/dest_rules.js';
import { activeRun, joinRun } from '../state/run.js';
import { backToSetup, queue, queueChanged, takePlace, updateQueuePaused } from '../state/queue.js';
import { sameNameQuestion } from '../rules/start_checks.js';
import { pumpQueue } from './run_card.js';
import { updateStartState } from './start_box.js';

const DRAIN_LOOK_MS = 200;

function trimmedName(card) {
  return String(card.name ?? '').trim();
}

function canAdd(card) {
  return !card.removed && !card.inQueue && !cannotQueue(card);
}

// "Add to queue". Answers whether the card went in.
export async function addToQueue(card) {
  if (!card || !canAdd(card)) return false;
  if (cardHasNoMedia(card) && !card.noMediaOk) {
    const name = trimmedName(card) || 'This card';
    const yes = await ask(`"${name}" has no footage on it.\n\nVelk found only empty folders and camera files: no video, photos or audio. ` +
      'A camera connected by USB may be showing its own internal storage rather than its card.\n\nCopy it anyway?', { ok: 'Copy anyway' });
    // The card may have changed while the question was open.
    if (!yes || !canAdd(card)) return false;
    card.noMediaOk = true;
  }
  if (card.dests.length === 0) {
    card.needsDest = true;
    cardsChanged();
    return false;
  }
  const refused = card.dests.find((dest) => destPathProblem(dest.path));
  if (refused) {
    showNotice(destPathProblem(refused.path));
    cardsChanged();
    return false;
  }
  const name = trimmedName(card);
  if (queue.runActive && name &&
      cards.some((other) => other !== card && !other.removed && other.inQueue && !other.report && trimmedName(other) === name)) {
    if (!(await ask(sameNameQuestion(name, 'Add it anyway?'))) || !canAdd(card)) return false;
  }
  card.needsDest = false;
  card.inQueue = true;
  card.hold = false;
  takePlace(card);
  card.status = 'queued';
  card.launched = false;
  if (queue.runActive) {
    card.pending = true;
    joinRun(activeRun(), card);
    queueChanged();
    cardsChanged();
    pumpQueue();
  } else {
    card.pending = false;
    cardsChanged();
    queueChanged();
    updateStartState();
  }
  return true;
}

// A card pulled out while it waited goes back in, at the end of the line,
// once it is back in its reader.
export function requeueCard(card) {
  return addToQueue(card);
}

async function stopForTakeOut(card) {
  card.takingOut = true;
  queueChanged();
  try {
    await invoke('cancel_card', { token: card.token });
  } catch (reason) {
    card.takingOut = false;
    showNotice(`Could not stop that card. ${errorText(reason)}`);
    queueChanged();
  }
}

// "Take out of queue" and a queue row's ×.
export async function takeOutOfQueue(card) {
  if (!card || card.removed || !card.inQueue || card.report) return;
  if (card.status === 'copying') {
    const name = trimmedName(card) || 'this card';
    const yes = await ask(`Stop copying "${name}" and take it out of the queue?\n\n` +
      'Files already copied and verified stay where they are. Add it to the queue again and Velk copies only what is missing.');
    if (!yes || card.removed || !card.inQueue || card.report) return;
  }
  if (card.status === 'copying' || (card.status === 'paused' && card.held)) {
    await stopForTakeOut(card);
    return;
  }
  if (card.launched && card.status === 'queued') {
    // Released and still being read: it goes back once the read ends.
    card.takingOut = true;
    queueChanged();
    return;
  }
  backToSetup(card);
  updateQueuePaused();
  pumpQueue();
  cardsChanged();
  queueChanged();
  updateStartState();
}

function waitMs(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Waits until the run has nothing left to do: no task in flight and, unless
// Stop all was pressed, no card paused or waiting in the line. A paused
// card keeps the run alive, so Resume has a run to rejoin.
export async function drainRun(run) {
  while (activeRun() === run) {
    if (run.promises.size > 0) {
      await Promise.allSettled([...run.promises]);
      continue;
    }
    if (queue.stopRequested) return;
    if (!cards.some((card) => !card.removed && (card.status === 'paused' || card.pending))) return;
    await waitMs(DRAIN_LOOK_MS);
  }
}
