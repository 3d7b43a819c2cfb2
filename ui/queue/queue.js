// The queue: cards waiting for Start, the run, its progress and controls,
// and the checks before a run.
//
//   ../state/queue.js  page-wide queue state, the line and what waits for Start
//   ../state/run.js    the run that is going and its own list of cards
//   scheduling.js    adding, taking out and the drain
//   start.js         "Start copying", from the checks to the run's close
//   run_card.js      one card's run, progress routing, Pause, Resume, Stop
//                    all, and the release rule that launches the next card
//   rows.js          the queue's rows, their repaint and the total
//   start_box.js     the Start box; preflight.js its readout and questions
//   queue_words.js, friendly_error.js, ../rules/progress.js and
//   ../rules/start_checks.js   words
import { byId, markSegment, setText } from '../dom.js';
import { subscribe } from '../state/notify.js';
import { setRunProbe } from '../state/cards.js';
import { cardsAtATimeOf, queue, queueModeOf } from '../state/queue.js';
import { paintProgressSoon, renderQueueResult } from './rows.js';
import { takeRequeue } from '../results/report_pane.js';
import { addToQueue } from './scheduling.js';
import { stopAll } from './run_card.js';
import { startQueue } from './start.js';
import { updateStartState } from './start_box.js';
import { followSettings } from '../state/settings.js';

export { pumpQueue } from './run_card.js';
export { requeueCard, addToQueue, takeOutOfQueue } from './scheduling.js';
export { updateStartState } from './start_box.js';
export { queueOverride, queueOverride as queueControl } from './queue_control.js';
export { queueLine } from './queue_words.js';

export const ACTIONS = Object.create(null);
ACTIONS['start-queue'] = () => startQueue();
ACTIONS['stop-all'] = () => stopAll();

// The queue pane is drawn afresh whenever the queue changes, and the Start
// box after every redraw of the card list.
export function init() {
  setRunProbe(() => queue.runActive);
  subscribe('queue', renderQueueResult);
  subscribe('cards-drawn', updateStartState);
  subscribe('progress', paintProgressSoon);
  takeRequeue(addToQueue);
  renderQueueResult();
  // Cards at a time as the Settings page reads and changes it; each run still
  // takes its own snapshot at Start.
  followSettings((settings) => {
    queue.cardsAtATime = cardsAtATimeOf(settings.cards_at_a_time);
  });
}

// Cards at a time: marks the Settings control and its line; each run takes
// its own snapshot at Start.
export function applyCardsAtATime(value) {
  queue.cardsAtATime = cardsAtATimeOf(value);
  markSegment(byId('cards-seg'), 'cmode', queue.cardsAtATime);
  setText('cards-sub', queue.cardsAtATime === 'one'
    ? 'One card after another. Best for a NAS or hard drives.'
    : 'Every card copies at once. Best with SSDs and fast drives.');
  applyQueueMode(queue.queueMode);
}

export function applyQueueMode(value) {
  queue.queueMode = queueModeOf(value);
  renderQueueResult();
}

// Takes the cards-at-a-time choice and the queue mode from the settings
// read at start ("one" when they could not be read).
export function applySettings(settings) {
  if (settings) {
    const stored = settings.queue_mode;
    queue.queueMode = queueModeOf(stored ? stored : (settings.auto_queue === false ? 'wait' : 'join'));
  }
  applyCardsAtATime(settings ? settings.cards_at_a_time : 'one');
  updateStartState();
}
