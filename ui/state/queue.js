// The queue's page-wide state. Pure, so the rules that read it are
// reachable from Node tests; only the queue's own modules change it. Any
// area that changes the queue or a queued card's run calls queueChanged(),
// and the queue pane redraws itself.
//   runActive        a run is going
//   queuePaused      some card not removed is paused (recomputed after every
//                    pause, resume, take-out, removal and unplug)
//   stopRequested    Stop all was pressed in this run
//   startInFlight    a Start is being handled, until its run has closed
//   preflightRunning the checks before a run are going
//   cardsAtATime     "one" or "all", as the Settings control shows it
//   queueMode        the stored queue mode, kept to be written back
//   queueSeq         the last place given in the line
import { cards } from './cards.js';
import { changed } from './notify.js';

export const queue = {
  runActive: false,
  queuePaused: false,
  stopRequested: false,
  startInFlight: false,
  preflightRunning: false,
  cardsAtATime: 'one',
  queueMode: 'join',
  queueSeq: 0,
};

// The line: ascending place, a card never added counting 0.
export function byQueueOrder(a, b) {
  return (a.queuedAt || 0) - (b.queuedAt || 0);
}

// Gives the card the next place at the end of the line.
export function takePlace(card) {
  queue.queueSeq += 1;
  card.queuedAt = queue.queueSeq;
}

// "one" stays "one"; anything else, an absent value too, is "all".
export function cardsAtATimeOf(value) {
  return value === 'one' ? 'one' : 'all';
}

// "after" and "wait" are kept; anything else is "join".
export function queueModeOf(value) {
  return value === 'after' || value === 'wait' ? value : 'join';
}

// The queue or a card's place or run in it changed.
export function queueChanged() {
  changed('queue');
}

// After every pause, resume, take-out, removal and unplug: the queue holds
// while some card is paused, or a pause was pressed and not yet settled.
export function updateQueuePaused() {
  queue.queuePaused = cards.some((card) => !card.removed && (card.status === 'paused' || !!card.pausing));
}

export function queueIsPaused() {
  return queue.queuePaused;
}

// The cards Start copies, in line order.
export function queuedCards() {
  return cards.filter((card) => !card.removed && card.inQueue && !card.report && !card.error && !card.launched &&
    card.status === 'queued' && card.dests.length > 0).sort(byQueueOrder);
}

// The card leaves the queue for Cards, held. What was copied and verified
// stays on the drives; added again, the card tops that copy up.
export function backToSetup(card) {
  card.inQueue = false;
  card.pending = false;
  card.launched = false;
  card.launchArmed = false;
  card.takingOut = false;
  card.pausing = false;
  card.paused = false;
  card.hold = true;
  card.status = 'queued';
  card.progress = null;
  card.error = null;
  card.report = null;
}

// A card's progress moved: its row repaints on the next paint of progress.
export function progressChanged(card) {
  changed('progress', card);
}
