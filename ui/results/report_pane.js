// A finished card's report, shown in the left pane in place of the card
// list so the queue stays in view beside it. Drawn from the card record at
// every redraw: a card that changes (an unwrap, a report written) shows it
// the next time the pane is drawn.
import { invokeQuiet } from '../bridge.js';
import { byId, el, fill, setShown } from '../dom.js';
import { withCamera } from '../rules/card_names.js';
import { cardWrapState, wrapClicked } from '../wrap/wrapping.js';
import { destName } from '../state/destinations.js';
import { queue, queueChanged } from '../state/queue.js';
import { kindOf } from '../rules/chip_text.js';
import { driveForPath } from '../state/drives.js';
import { driveKindFor, driveNameFor, reportDestinations, reportPill, reportSummary } from './report_words.js';
import { cardStanding } from './run_verdict.js';
import { openCardSessionReport } from './session_report_open.js';

let reportCard = null;
let requeue = async () => false; // the queue's "Add to queue", handed in by the queue

// The queue holds the pane and hands in how a card goes back into it.
export function takeRequeue(fn) {
  requeue = fn;
}

export function shownReportCard() {
  return reportCard;
}

// Shows the card when it has a report or an error; otherwise nothing.
export function openCardReport(card) {
  if (!card || !(card.report || card.error)) return;
  reportCard = card;
  renderCardReport();
}

export function closeCardReport() {
  reportCard = null;
  renderCardReport();
}

// "Put it back in the queue": the card copies at the next Start, or takes
// its turn in a run that is going. What was verified stays on the drives.
async function putBack(card) {
  card.report = null;
  card.error = null;
  card.errorAccess = false;
  card.launched = false;
  card.status = 'queued';
  card.inQueue = false;
  closeCardReport();
  await requeue(card);
}

function revealQuietly(path) {
  invokeQuiet('reveal_folder', { path });
}

function destRow(dest) {
  const drive = driveForPath(dest.path);
  return el('div', { class: 'rp-dest' },
    el('span', { class: `icon ${kindOf(driveKindFor(drive)).icon}`, 'aria-hidden': 'true' }),
    el('div', { class: 'rp-dest-main' },
      el('strong', { class: 'rp-dest-name' }, driveNameFor(dest.path, drive, destName)),
      el('span', { class: 'rp-dest-place mono' }, dest.place)),
    el('span', { class: ['verdict', dest.verified ? 'is-safe' : 'is-fail'] }, dest.verified ? 'Verified' : 'Not verified'),
    el('button', { type: 'button', class: 'btn btn-ghost btn-tiny rp-open-folder', on: { click: () => revealQuietly(dest.place) } },
      'Open folder'));
}

const WRAP_WORDS = { unwrap: 'Unwrap card', wrap: 'Wrap card', locked: 'Wrap card' };

function wrapAction(card) {
  const state = cardWrapState(card);
  if (!WRAP_WORDS[state]) return null;
  return el('div', { class: 'rp-wrap' },
    el('button', {
      type: 'button', class: ['btn', 'btn-ghost', 'btn-small', 'rp-wrap-btn', state === 'locked' && 'is-locked'],
      on: { click: () => wrapClicked(card) },
    }, WRAP_WORDS[state]),
    el('p', { class: 'rp-wrap-note' }, 'Wrapping is reversible, and it never erases footage.'));
}

function reportAction(card) {
  if (Array.isArray(card.reportPaths) && card.reportPaths.length) {
    return el('button', {
      type: 'button', class: 'btn btn-ghost btn-small rp-session-report', title: 'Open the offload report for this run, from the session folder',
      on: { click: () => openCardSessionReport(card) },
    }, 'Open report');
  }
  return queue.runActive ? el('p', { class: 'rp-note' }, 'The report is written when the queue finishes.') : null;
}

function paneBody(card) {
  const pill = reportPill(card);
  const name = String(card.name ?? '').trim() || 'Card';
  const manifestDir = card.report && card.report.manifest_dir;
  return [
    el('div', { class: 'rp-head' },
      el('div', { class: 'rp-title' },
        el('h2', { class: 'rp-name' }, name),
        el('p', { class: 'rp-source mono' }, withCamera(card, String(card.source ?? '')))),
      el('span', { class: ['verdict', 'rp-verdict', `is-${pill.tone}`] }, pill.text)),
    el('p', { class: 'rp-summary readout' }, reportSummary(card)),
    el('div', { class: 'rp-dests' }, reportDestinations(card).map(destRow)),
    card.error ? el('p', { class: 'rp-error' }, String(card.error)) : null,
    el('div', { class: 'rp-actions' },
      cardStanding(card) === 'failed' && !card.removed
        ? el('button', { type: 'button', class: 'btn btn-primary btn-small rp-requeue', on: { click: () => putBack(card) } }, 'Put it back in the queue')
        : null,
      manifestDir
        ? el('button', { type: 'button', class: 'btn btn-ghost btn-small rp-log', on: { click: () => revealQuietly(manifestDir) } }, 'Open the offload log')
        : null,
      reportAction(card),
      wrapAction(card)),
  ];
}

// Draws the pane (or the card list when no card is shown), then the queue,
// which marks the open card's row.
export function renderCardReport() {
  drawReportPane();
  queueChanged();
}

// The pane alone; the queue's own redraw calls this.
export function drawReportPane() {
  if (reportCard && reportCard.removed) reportCard = null;
  setShown(byId('zone-report'), !!reportCard);
  setShown(byId('zone-cards'), !reportCard);
  const body = byId('report-body');
  if (body) fill(body, reportCard ? paneBody(reportCard) : null);
}

export const ACTIONS = Object.assign(Object.create(null), {
  'close-report': () => closeCardReport(),
});
