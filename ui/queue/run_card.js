// One card's run: the request built from the card at the moment it starts,
// the program's progress events routed to it by token, Pause, Resume and
// Stop all, and what the reply leaves on the card.
import { invoke, invokeDirect, invokeQuiet } from '../bridge.js';
import { showAlert } from '../dialogs/alert.js';
import { ask } from '../dialogs/question.js';
import { showNotice } from '../dialogs/notice.js';
import { byId } from '../dom.js';
import { errorText } from '../errors.js';
import { cardDests, cards, cardsChanged } from '../state/cards.js';
import { refreshCardStatus } from '../status/status.js';
import { cardFiling } from '../layout/filing.js';
import { STOPPED_BEFORE_DONE, friendlyError, isAccessRefusal, isStoppedText } from './friendly_error.js';
import { packProgress, resetSpeed, sampleSpeed } from '../rules/progress.js';
import { backToSetup, byQueueOrder, progressChanged, queue, queueChanged, updateQueuePaused } from '../state/queue.js';
import { activeRun, addRunTask, joinRun } from '../state/run.js';

// The `manifest_dir` of the last card of this run that replied with a
// report; emptied at each Start.
let manifestDir = '';

export function lastManifestDir() {
  return manifestDir;
}

export function forgetManifestDir() {
  manifestDir = '';
}

// Shows the last run's proof folder.
export function openManifest() {
  if (manifestDir) invokeQuiet('reveal_folder', { path: manifestDir });
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

// "media" only when the card is to be copied media only and the program
// offered that for it.
function cardContents(card) {
  return card.contents === 'media' && card.clips && card.clips.offered ? 'media' : 'full';
}

// The `run_offload` request of the card as it is now. Its layout and names
// are those its "Filed as" line shows; a card that tops up an earlier
// session takes that session's, so it lands in the same folders.
export function buildRequest(card) {
  const session = card.resume && card.session ? card.session : null;
  const { pattern, fields } = cardFiling(card);
  const req = {
    token: card.token,
    source: card.source,
    client: fields.client,
    project: fields.project,
    date: fields.date,
    camera: fields.camera,
    card: fields.card,
    label: fields.label,
    layout: pattern,
    contents: session ? (text(session.contents) || 'full') : cardContents(card),
    destinations: cardDests(card),
    filter_known: !!card.filterKnown,
  };
  if (card.expect) req.expect_card = card.expect;
  return req;
}

function afterReply(card) {
  card.takingOut = false;
  card.held = false;
  if (card.removed) return;
  queueChanged();
  if (card.status !== 'paused') refreshCardStatus(card);
}

// Copies one released card and keeps what the program answers.
export async function runOneCard(card) {
  if (card.adding && card.ready) await card.ready;
  if (card.removed) return;
  if (card.takingOut) {
    backToSetup(card);
    updateQueuePaused();
    cardsChanged();
    queueChanged();
    return;
  }
  card.status = 'copying';
  card.progress = packProgress({ phase: 'copying' }, 0);
  card.stoppedPct = null;
  resetSpeed(card);
  queueChanged();
  let reply;
  try {
    reply = await invokeDirect('run_offload', { req: buildRequest(card) });
  } catch (reason) {
    takeFailure(card, errorText(reason));
    afterReply(card);
    return;
  }
  if (card.takingOut && !card.removed) {
    // Taken out while it finished: back in Cards whatever the reply; what
    // it verified stays on the drives and its status says so.
    backToSetup(card);
    updateQueuePaused();
    cardsChanged();
  } else if (!card.removed) {
    card.report = reply && typeof reply === 'object' ? reply : { safety: 'failed' };
    card.status = ['verified', 'single'].includes(card.report.safety) ? card.report.safety : 'failed';
    card.progress = null;
    if (card.pausing) settleLatePause(card);
    if (card.report.manifest_dir) manifestDir = card.report.manifest_dir;
  }
  afterReply(card);
}

function takeFailure(card, message) {
  if (card.removed) return;
  const stopped = isStoppedText(message);
  if (card.takingOut) {
    backToSetup(card);
    updateQueuePaused();
    cardsChanged();
    return;
  }
  // A run stopped because it could not be held, or a held run stopped by
  // a late cancel of the same pause: the card is paused, not held.
  if (stopped && (card.pausing || (card.status === 'paused' && !queue.stopRequested))) {
    card.pausing = false;
    card.pauseRetry = false;
    card.paused = true;
    card.status = 'paused';
    card.launched = false;
    card.error = null;
    return;
  }
  settleLatePause(card);
  card.status = 'failed';
  card.paused = false;
  // How far it got stays readable in the card's report after the bar goes.
  card.stoppedPct = card.progress ? card.progress.pct : null;
  card.progress = null;
  card.errorAccess = isAccessRefusal(message);
  card.error = stopped ? STOPPED_BEFORE_DONE : friendlyError(message);
}

// One "offload-progress" event.
export function routeProgress(payload) {
  if (!payload || typeof payload.token !== 'string' || payload.token === '') return;
  const card = cards.find((c) => c.token === payload.token);
  if (!card || card.removed) return;
  if (payload.phase === 'paused') {
    // The program holds the card at its pause gate, the clip in flight kept.
    if (card.status !== 'copying' || card.takingOut) return;
    card.pausing = false;
    card.pauseRetry = false;
    card.paused = true;
    card.held = true;
    card.status = 'paused';
    queue.queuePaused = true;
    queueChanged();
    cardsChanged();
    return;
  }
  // A late event from before the hold, or for a card that has finished.
  if ((card.paused && card.held) || card.status !== 'copying') return;
  if (card.pausing && card.pauseRetry) {
    card.pauseRetry = false;
    askToPause(card);
  }
  const done = Number(payload.done_bytes) || 0;
  sampleSpeed(card, Date.now(), done);
  card.progress = packProgress(payload, card._speed);
  progressChanged(card);
}

// Asks the program to hold the card. When it has no run under the token
// (just starting or just finishing), the run is stopped instead, and the
// pause is asked again on the card's next progress event: a run that
// started right after an earlier one under the same token can miss the
// stop, and the pause must not be left waiting for a run that never heard it.
async function askToPause(card) {
  try {
    const held = await invoke('pause_card', { token: card.token });
    if (held === true) return;
    card.pauseRetry = true;
    await invoke('cancel_card', { token: card.token });
  } catch (reason) {
    settleLatePause(card);
    showNotice(`Could not pause that card. ${errorText(reason)}`);
    queueChanged();
  }
}

// The "Pause" button of a copying row.
export async function pauseCard(card) {
  if (!card || card.removed || card.status !== 'copying' || card.pausing) return;
  queue.queuePaused = true;
  card.pausing = true;
  queueChanged();
  cardsChanged();
  await askToPause(card);
}

// A pause that will not happen any more: the queue holds only for cards
// really paused.
export function settleLatePause(card) {
  card.pausing = false;
  card.pauseRetry = false;
  updateQueuePaused();
}

// The "Resume" button of a paused row.
export async function resumeCard(card) {
  if (!card || card.removed || card.status !== 'paused') return;
  if (card.unplugged) {
    showNotice(`"${String(card.name ?? '').trim() || 'This card'}" is not plugged in. Put it back in to carry on.`);
    return;
  }
  if (card.held) {
    // Carries on from the same byte.
    card.held = false;
    card.paused = false;
    card.pausing = false;
    card.status = 'copying';
    updateQueuePaused();
    queueChanged();
    cardsChanged();
    try {
      await invoke('resume_card', { token: card.token });
    } catch (reason) {
      showNotice(`Could not resume that card. ${errorText(reason)}`);
    }
    pumpQueue();
    return;
  }
  // Its run was stopped: it keeps its place in the line, and the new run
  // copies only what is missing.
  card.paused = false;
  card.pausing = false;
  card.status = 'queued';
  card.pending = true;
  card.launched = false;
  card.launchArmed = false;
  updateQueuePaused();
  queueChanged();
  cardsChanged();
  pumpQueue();
}

export function resetStopButton() {
  queue.stopRequested = false;
  const button = byId('q-stop-all');
  if (!button) return;
  button.disabled = false;
  button.textContent = 'Stop all';
}

// Stops every run; nothing more is released.
export async function stopOffload() {
  queue.stopRequested = true;
  try {
    await invoke('cancel_offload');
  } catch (reason) {
    resetStopButton();
    showAlert('Could not stop the offload.', errorText(reason));
  }
}

// "Stop all" in the queue's header.
export async function stopAll() {
  if (!queue.runActive) return;
  const yes = await ask('Stop every card?\n\nFiles already copied and verified stay where they are. ' +
    'Cards still waiting stay in the queue, and a stopped card copies only what is missing when you put it back.');
  if (!yes || !queue.runActive) return;
  const button = byId('q-stop-all');
  if (button) {
    button.disabled = true;
    button.textContent = 'Stopping…';
  }
  await stopOffload();
}

function holdsTheLine(card) {
  return card.status === 'copying' || card.status === 'paused' || !!card.launchArmed ||
    (!!card.launched && card.status === 'queued');
}

// The release rule: after an add during a run, each card's end, a resume,
// a take-out, a removal and an unplug.
export function pumpQueue() {
  const run = activeRun();
  for (;;) {
    if (!queue.runActive || !run || queue.stopRequested || queue.queuePaused) return;
    if (run.cardsAtATime === 'one' && cards.some((card) => !card.removed && holdsTheLine(card))) return;
    const next = cards.filter((card) => card.pending && !card.removed && !card.unplugged).sort(byQueueOrder)[0];
    if (!next) return;
    next.pending = false;
    launchWhenReady(next);
    queueChanged();
  }
}

// Launches the card once its read has ended; one armed launch per card.
export function launchWhenReady(card) {
  const run = activeRun();
  if (!queue.runActive || !run || card.removed || card.launched || card.launchArmed) return;
  card.launchArmed = true;
  const go = () => {
    card.launchArmed = false;
    if (activeRun() !== run || card.removed || card.hold || card.pending || card.launched || card.status !== 'queued') return;
    launchCard(card);
  };
  if (card.adding && card.ready) addRunTask(run, () => card.ready.then(go, go), pumpQueue);
  else go();
}

// Commits the card to the run and starts its copy as a task of the run.
export function launchCard(card) {
  const run = activeRun();
  if (!queue.runActive || !run || card.removed || card.launched || card.status !== 'queued') return;
  card.launched = true;
  // The card's choices lock on the next turn of the page.
  setTimeout(cardsChanged, 0);
  card.pending = false;
  card.joinedMidRun = true;
  joinRun(run, card);
  addRunTask(run, () => runOneCard(card), pumpQueue);
}
