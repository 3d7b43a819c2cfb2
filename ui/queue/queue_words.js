// The words of the queue: the line that says what will happen to a card
// (shown on its set-up row and as a waiting queue row's status), a queue
// row's status text and colour, and its waiting line. Pure.
import { cards } from '../state/cards.js';
import { verdictWords } from '../results/run_verdict.js';
import { cardTimeLeft, fmtGB, fmtSpeed, phaseWord, progressAmount } from '../rules/progress.js';
import { queue } from '../state/queue.js';

function readingText(card) {
  if (card.adding === 'reading') return 'Reading card…';
  if (card.adding === 'checking') return 'Checking drives…';
  return '';
}

function trimmedName(card) {
  return String(card.name ?? '').trim();
}

// The names of the cards copying now, for "Queued · after …".
export function runningNames() {
  return cards.filter((card) => !card.removed && card.status === 'copying')
    .map((card) => trimmedName(card) || 'Card');
}

// What will happen to the card, or '' when there is nothing to say.
export function queueLine(card) {
  const p = card.progress;
  if (card.status === 'paused') return p ? `Paused at ${Math.round(p.pct)}% · not safe to format` : 'Paused';
  if (card.status === 'copying' && card.pausing) return 'Pausing · finishing safely';
  if (card.status === 'copying') return p ? `${phaseWord(p.phase)} · ${progressAmount(p)}` : 'Starting…';
  const reading = readingText(card);
  if (reading && !card.inQueue) return reading;
  if (card.hold && !card.inQueue) return '';
  if (card.pending && queue.queuePaused) return 'Waits · the queue is paused';
  if (card.pending) {
    const names = runningNames();
    return names.length ? `Queued · after ${names.join(', ')}` : 'Queued · starting';
  }
  if (reading && queue.runActive && (card.launched || card.launchArmed)) return `Starts as soon as it is read · ${reading}`;
  if (reading) return reading;
  if (card.joinedMidRun && queue.runActive && !card.report && card.status !== 'failed') return 'Copying now';
  return '';
}

const STATUS_WORD = {
  verified: 'Verified',
  single: 'Single copy',
  failed: 'Failed',
  copying: 'Copying…',
  paused: 'Paused',
  queued: 'Queued',
  preview: 'Preview only',
};

export function statusWord(status) {
  return STATUS_WORD[status] ?? STATUS_WORD.queued;
}

// A queue row's status: {text, tone} with tone "safe", "caution", "fail"
// or ''.
export function rowStatus(card) {
  let text = statusWord(card.status);
  let tone = '';
  if (card.status === 'queued') {
    const line = queueLine(card);
    if (line) text = line;
  }
  if (card.status === 'verified' || card.status === 'single' || card.status === 'failed') {
    ({ status: text, tone } = verdictWords(card));
  } else if (card.status === 'paused') {
    text = card.progress ? `Paused · ${Math.round(card.progress.pct)}%` : 'Paused';
    tone = 'caution';
  } else if (card.status === 'copying' && card.progress) {
    text = `${phaseWord(card.progress.phase)} · ${progressAmount(card.progress)}`;
  }
  if (card.status === 'copying' && card.pausing) text = 'Pausing · finishing safely';
  if (card.takingOut) text = 'Stopping…';
  return { text, tone };
}

// The line under a waiting row (`compact` is whether the card's compact
// queue control follows it).
export function waitingLine(card) {
  const size = Number(card.bytes) > 0 ? `${fmtGB(card.bytes)} GB · ` : '';
  let words = 'waiting…';
  if (card.takingOut) words = 'going back to Cards';
  else if (card.adding) {
    words = queue.runActive && (card.launched || card.launchArmed) ? 'starts as soon as it is read' : 'reading the card';
  } else if (!queue.runActive && card.inQueue && queue.preflightRunning) words = 'checking before the copy';
  else if (!queue.runActive && card.inQueue) words = 'waits for Start';
  else if (card.status === 'paused') words = 'paused · not safe to format';
  else if (card.hold) words = 'not in the queue yet';
  else if (card.pending && queue.queuePaused) words = 'waits while the queue is paused';
  else if (card.pending) words = 'starts when the current copy finishes';
  return `${size}${words}`;
}

// The progress line of a copying row: amounts, speed, time left, file.
export function progressLine(card) {
  const p = card.progress;
  const parts = [p.sizesKnown ? `${fmtGB(p.doneBytes)} / ${fmtGB(p.totalBytes)} GB` : `${fmtGB(p.doneBytes)} GB copied`];
  if (p.speed > 0) parts.push(fmtSpeed(p.speed));
  const left = cardTimeLeft(card);
  if (left) parts.push(left);
  if (p.file) parts.push(p.file);
  return parts.join(' · ');
}
