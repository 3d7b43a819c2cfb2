// The queue's page-wide state. Pure, so the rules that read it are
// reachable from Node tests; only the queue's own modules change it.
//   runActive        a run is going
//   queuePaused      some card not removed is paused (recomputed after every
//                    pause, resume, take-out, removal and unplug)
//   stopRequested    Stop all was pressed in this run
//   startInFlight    a Start is being handled, until its run has closed
//   preflightRunning the checks before a run are going
//   cardsAtATime     "one" or "all", as the Settings control shows it
//   queueMode        the stored queue mode, kept to be written back
//   queueSeq         the last place given in the line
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
