// The queue: cards waiting for Start, the run, its progress and controls,
// and the checks before a run.
export const ACTIONS = Object.create(null);

export function init() {}

// Takes the cards-at-a-time choice from the settings read at start.
export function applySettings(_settings) {}

// Shows or hides the Start block and its reason line.
export function updateStartState() {}

// What the card set-up asks of the queue. Until the queue runs cards these
// keep a card's own queue marks right and do nothing else.

// Sends a card waiting in the queue back to the Cards pane, held.
export function backToSetup(card) {
  card.inQueue = false;
  card.pending = false;
  card.hold = true;
}

// Puts a card that was taken out of the queue by a pull back in.
export function requeueCard(_card) {}

// Works out again whether the queue is paused (any card paused).
export function updateQueuePaused() {}

// Lets the queue release the next card.
export function pumpQueue() {}

// Redraws the queue's rows.
export function renderQueue() {}
