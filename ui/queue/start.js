// "Start copying": the checks, the run's commitment, its release, its drain
// and its close. Whatever happens on the way, a run that began is closed,
// so the page never shows a run with nothing behind it.
import { invokeQuiet, listen } from '../bridge.js';
import { selected } from '../dates.js';
import { showAlert } from '../dialogs/alert.js';
import { cards, cardsChanged } from '../state/cards.js';
import { refreshAllCardStatuses } from '../status/status.js';
import { carriedCard } from '../state/destinations.js';
import { offerIncrementalFilter, queueEnded } from '../results/end_of_queue.js';
import { closeRun, joinRun, openRun } from '../state/run.js';
import { STOPPED_BY_YOU } from './friendly_error.js';
import { preflight } from './preflight.js';
import { byQueueOrder, queue, queueChanged, queuedCards } from '../state/queue.js';
import { buildRequest, forgetManifestDir, launchCard, resetStopButton, routeProgress } from './run_card.js';
import { drainRun } from './scheduling.js';
import { runDestinations } from '../rules/start_checks.js';
import { updateStartState } from './start_box.js';

// The run's client and project: the cards carry their own folder fields,
// so these only reach the remembered session and the session report.
const RUN_CLIENT = '';
const RUN_PROJECT = '';

// Readies the cards of the run and stands every other card down.
function commitCards(runCards) {
  for (const card of runCards) card.inQueue = true;
  for (const card of cards) {
    card.hold = !runCards.includes(card);
    card.pending = false;
    card.joinedMidRun = false;
    card.launchArmed = false;
    card.takingOut = false;
  }
  for (const card of runCards) {
    card.launched = false;
    card.paused = false;
    card.pausing = false;
    card.status = 'queued';
    card.report = null;
    card.progress = null;
    card.error = null;
    card.errorAccess = false;
    card.filterKnown = false;
    card.filterProbe = null;
    card.reportPaths = null;
  }
}

// Releases the run's starters: the first alone, or all at once.
function releaseStarters(run) {
  const starters = cards.filter((card) => !card.removed && !card.hold).sort(byQueueOrder);
  for (const card of starters) joinRun(run, card);
  cardsChanged();
  if (run.cardsAtATime === 'one') {
    starters.slice(1).forEach((card) => { card.pending = true; });
    if (starters.length) launchCard(starters[0]);
  } else {
    starters.forEach(launchCard);
  }
}

// Closes the run, whatever happened in it.
function closeTheRun(run) {
  if (run) run.un();
  closeRun();
  queue.runActive = false;
  for (const card of cards) {
    if (card.status === 'paused') {
      card.status = 'failed';
      card.paused = false;
      card.pausing = false;
      card.launched = false;
      card.error = STOPPED_BY_YOU;
    }
    card.pending = false;
  }
  queue.queuePaused = false;
  resetStopButton();
}

// The run itself, from its commitment to its close; answers once the cards'
// statuses have been asked again.
async function runTheQueue() {
  queue.runActive = true;
  queue.preflightRunning = false;
  updateStartState();
  queueChanged();
  let run = null;
  try {
    const settings = await invokeQuiet('load_settings');
    const cardsAtATime = settings && settings.cards_at_a_time === 'one' ? 'one' : 'all';
    const un = listen('offload-progress', routeProgress);
    run = openRun({ cardsAtATime, date: selected, client: RUN_CLIENT, project: RUN_PROJECT });
    run.un = un;
    releaseStarters(run);
    await drainRun(run);
  } finally {
    closeTheRun(run);
  }
  const statusesChecked = refreshAllCardStatuses();
  if (run) queueEnded(run, statusesChecked);
  await statusesChecked;
  cardsChanged();
  queueChanged();
}

// Everything of a Start up to the run; answers whether a run went.
async function startQueueInner() {
  const first = queuedCards();
  if (!first.length) {
    showAlert('Add at least one card to offload.');
    return false;
  }
  const destinations = runDestinations(first);
  await Promise.allSettled(first.map((card) => card.ready).filter(Boolean));
  if (!(await preflight(destinations, first.filter((card) => !card.removed)))) return false;
  const carry = carriedCard();
  const remembered = carry && carry.dests.length ? carry.dests.map((dest) => dest.path) : destinations;
  invokeQuiet('remember_session', { destinations: remembered, client: RUN_CLIENT, project: RUN_PROJECT });
  queue.queuePaused = false;
  // Taken again: a card added while the checks ran belongs to this run.
  commitCards(queuedCards());
  forgetManifestDir();
  resetStopButton();
  const runCards = cards.filter((card) => !card.removed && !card.hold);
  if (!(await offerIncrementalFilter(runCards, (card) => buildRequest(card).contents))) return false;
  await runTheQueue();
  return true;
}

// The "Start copying" button. A press while a Start is handled or a run
// goes is ignored.
export async function startQueue() {
  if (queue.startInFlight || queue.runActive) return;
  queue.startInFlight = true;
  queue.preflightRunning = true;
  updateStartState();
  queueChanged();
  let ran = false;
  try {
    ran = await startQueueInner();
  } finally {
    // Cleared before the redraw: a Start answered No, or an offer that stood
    // every card down, leaves no row saying it is checking before the copy.
    queue.startInFlight = false;
    queue.preflightRunning = false;
    if (!ran) {
      cardsChanged();
      queueChanged();
    }
    updateStartState();
  }
}
