// The queue's list: one row per card, drawn from the card record alone, the
// empty note, the header's controls and the whole-queue total; and the
// progress repaint, which patches rows in place so their buttons stay the
// same buttons under a flood of events.
import { byId, el, fill, setShown, setText } from '../dom.js';
import { cards, isLiveInRun } from '../state/cards.js';
import { withCamera } from '../rules/card_names.js';
import { fmtLogDate } from '../results/filter_offer.js';
import { queue, byQueueOrder } from '../state/queue.js';
import { activeRun } from '../state/run.js';
import { aggregate, fmtGB } from '../rules/progress.js';
import { progressLine, rowStatus, statusWord, waitingLine } from './queue_words.js';
import { queueOverride } from './queue_control.js';
import { pauseCard, resumeCard } from './run_card.js';
import { takeOutOfQueue } from './scheduling.js';
import { cardWrapState, wrapClicked } from '../wrap/wrapping.js';
import { drawReportPane, openCardReport, shownReportCard } from '../results/report_pane.js';
import { openCardSessionReport } from '../results/session_report_open.js';

export const PROGRESS_PAINT_MS = 250;

const GLYPH = {
  verified: 'is-safe', single: 'is-caution', failed: 'is-fail', copying: 'is-copying', paused: 'is-paused',
  queued: 'is-queued', preview: 'is-preview',
};

// The status glyph: a shape per state, so colour is never the only sign.
export function statusGlyph(status) {
  const known = GLYPH[status] ? status : 'queued';
  return el('span', { class: ['glyph-well', GLYPH[known]], role: 'img', 'aria-label': statusWord(known) },
    el('span', { class: `icon icon-glyph-${known}`, 'aria-hidden': 'true' }));
}

// The cards the queue shows, in line order.
export function shownCards() {
  return cards.filter((card) => !card.removed && (card.inQueue ||
    (!card.hold && (card.report || card.error || card.status === 'preview' || runHas(card)))))
    .sort(byQueueOrder);
}

function runHas(card) {
  const run = activeRun();
  return !!run && run.cards.includes(card);
}

function holdButton(card) {
  if (card.status === 'copying' && card.pausing) {
    return el('button', { type: 'button', class: 'btn btn-ghost btn-tiny q-hold', disabled: true, title: 'Pausing this card. It stops in a moment.' }, 'Pausing…');
  }
  if (card.status === 'copying') {
    return el('button', {
      type: 'button', class: 'btn btn-ghost btn-tiny q-hold', title: 'Stop this card for now. What is already verified stays verified.',
      on: { click: () => pauseCard(card) },
    }, 'Pause');
  }
  if (card.status === 'paused') {
    return el('button', {
      type: 'button', class: 'btn btn-primary btn-tiny q-hold', title: 'Carry on with this card. Only what is missing is copied.',
      on: { click: () => resumeCard(card) },
    }, 'Resume');
  }
  return null;
}

function takeOutButton(card) {
  if (!card.inQueue || card.report || card.error || card.takingOut || card.pausing || card.status === 'preview') return null;
  const title = card.status === 'copying'
    ? 'Stop this card and put it back in Cards. It asks first.'
    : 'Take this card out of the queue and back to Cards';
  return el('button', {
    type: 'button', class: 'icon-btn icon-btn-small q-out', title, 'aria-label': 'Take out of the queue',
    on: { click: () => takeOutOfQueue(card) },
  }, el('span', { class: 'icon icon-close', 'aria-hidden': 'true' }));
}

const WRAP_BUTTON = {
  unwrap: { label: 'Unwrap', title: 'Restore this card so it can be read again' },
  wrap: { label: 'Wrap', title: 'Mark this card as done - the camera will offer to format it (reversible)' },
  locked: { label: 'Wrap', title: 'Wrapping is switched off. Click to turn it on.' },
};

// Wrap or Unwrap, only while no run is going; the click asks the card's
// state again, so a row drawn a moment ago cannot wrap a card that no
// longer qualifies.
function wrapButton(card) {
  if (queue.runActive) return null;
  const state = cardWrapState(card);
  const look = WRAP_BUTTON[state];
  if (!look) return null;
  return el('button', {
    type: 'button', class: ['btn', 'btn-ghost', 'btn-tiny', 'q-wrap', state === 'locked' && 'is-locked'], title: look.title,
    on: { click: () => wrapClicked(card) },
  }, look.label);
}

// "Open report": the session report of the run the card belonged to.
function sessionReportButton(card) {
  if (!Array.isArray(card.reportPaths) || card.reportPaths.length === 0) return null;
  return el('button', {
    type: 'button', class: 'btn btn-ghost btn-tiny q-report', title: 'Open the offload report for this run, from the session folder',
    on: { click: () => openCardSessionReport(card) },
  }, 'Open report');
}

function reportLine(card) {
  const r = card.report;
  const files = Number(r.total_files) || 0;
  const copies = `${Number(r.dest_verified) || 0}/${Number(r.dest_count) || 0} verified copies`;
  const filtered = Number(r.filtered) || 0;
  if (filtered > 0) {
    const date = card.filterProbe && card.filterProbe.last_date;
    const rest = date ? ` · rest verified ${fmtLogDate(date)}` : ' · rest not re-checked';
    return `${files} of ${files + filtered} files this run · ${fmtGB(r.total_bytes)} GB · ${copies}${rest}`;
  }
  let line = `${files} files · ${fmtGB(r.total_bytes)} GB · ${copies}`;
  if (r.contents === 'media') {
    const left = Number(r.left_on_card) || 0;
    line += ` · media only · ${left} ${left === 1 ? 'file' : 'files'} left on the card`;
    const renamed = Number(r.renamed_bundles) || 0;
    if (renamed > 0) line += ` · ${renamed} renamed to avoid a clash`;
  }
  return line;
}

const NO_FOOTAGE_NOTE = 'No video, photos or audio were on this card: only empty folders and camera files were copied. ' +
  'If you expected footage, check the camera was showing its card and not its own internal storage.';

function rowBody(card) {
  if (card.status === 'copying' && card.progress) {
    return el('div', { class: 'q-body' },
      el('p', { class: 'q-progress readout' }, progressLine(card)),
      el('div', { class: 'progress' }, el('div', {
        class: ['progress-fill', 'is-active', (card.progress.phase === 'verifying' || card.progress.phase === 'checking') && 'is-verifying'],
        'data-pct': card.progress.pct,
      })));
  }
  if (card.status === 'preview') {
    return el('div', { class: 'q-body' }, el('p', { class: 'q-note' }, 'Preview only - the engine is not attached, so nothing was copied or verified.'));
  }
  if (card.report) {
    const warnings = Array.isArray(card.report.warnings) ? card.report.warnings : [];
    const noFootage = Number(card.report.media_files ?? 0) === 0 && !(Number(card.report.filtered) > 0);
    return el('div', { class: 'q-body' },
      el('p', { class: 'q-line readout' }, reportLine(card)),
      noFootage ? el('p', { class: 'q-note is-caution' }, NO_FOOTAGE_NOTE) : null,
      warnings.map((warning) => el('p', { class: 'q-note' }, String(warning))),
      sessionReportButton(card));
  }
  if (card.error) {
    return el('div', { class: 'q-body' }, el('p', { class: 'q-note is-fail' }, card.error), sessionReportButton(card));
  }
  const control = queueOverride(card, true);
  return el('div', { class: 'q-body' }, el('p', { class: 'q-line' }, waitingLine(card), control ? [' · ', control] : null));
}

// A finished row is a door to the card's report; its buttons keep their
// own jobs.
function rowClicked(card, event) {
  if (event.target.closest('button, a')) return;
  openCardReport(card);
}

// One row of the queue.
export function queueRow(card) {
  const { text, tone } = rowStatus(card);
  const name = String(card.name ?? '').trim() || 'Card';
  const openable = !!(card.report || card.error) && card.status !== 'copying';
  return el('article', {
    class: ['q-row', openable && 'is-openable', openable && shownReportCard() === card && 'is-open',
      card.hold && queue.runActive && 'is-held'],
    'data-token': card.token,
    on: openable ? { click: (event) => rowClicked(card, event) } : {},
  },
  el('div', { class: 'q-top' },
    statusGlyph(card.status),
    el('div', { class: 'q-main' },
      el('p', { class: 'q-name' }, withCamera(card, name)),
      el('div', { class: 'q-status-line' },
        el('span', { class: ['q-status', tone && `is-${tone}`] }, text),
        el('span', { class: 'q-buttons' }, wrapButton(card), holdButton(card), takeOutButton(card))))),
  rowBody(card));
}

// What makes a row's shape: when it is unchanged, a repaint may patch the
// row's words and bar in place.
export function queueRowShape(row) {
  const status = row.querySelector('.q-status');
  const glyph = row.querySelector('.glyph-well');
  return JSON.stringify([
    status ? status.className : '',
    row.querySelector('.q-name')?.textContent ?? '',
    glyph ? glyph.getAttribute('aria-label') : '',
    !!row.querySelector('.q-progress'),
    !!row.querySelector('.progress'),
    [...row.querySelectorAll('button')].map((button) => button.outerHTML),
  ]);
}

function setBarWidths(root) {
  for (const bar of root.querySelectorAll('.progress-fill[data-pct]')) bar.style.width = `${Number(bar.dataset.pct) || 0}%`;
}

function findRow(token) {
  const list = byId('queue-side');
  return list ? list.querySelector(`.q-row[data-token="${CSS.escape(token)}"]`) : null;
}

// Patches one card's row in place; false when the row is missing or has
// changed its shape.
export function patchQueueRow(card) {
  const row = findRow(card.token);
  if (!row) return false;
  const fresh = queueRow(card);
  if (queueRowShape(row) !== queueRowShape(fresh)) return false;
  row.querySelector('.q-status').textContent = fresh.querySelector('.q-status').textContent;
  const line = row.querySelector('.q-progress');
  if (line) line.textContent = fresh.querySelector('.q-progress').textContent;
  const bar = row.querySelector('.progress-fill');
  const freshBar = fresh.querySelector('.progress-fill');
  if (bar && freshBar) {
    bar.className = freshBar.className;
    bar.dataset.pct = freshBar.dataset.pct;
    bar.style.width = `${Number(freshBar.dataset.pct) || 0}%`;
  }
  return true;
}

// The whole queue's total in the box at the top of the queue.
export function renderAggregate(shown = shownCards()) {
  const box = byId('agg');
  if (!box) return;
  const total = aggregate(shown, queue.runActive, (card) => (Number.isFinite(card.bytes) ? card.bytes : null));
  setShown(box, !!total);
  if (!total) return;
  const fillBar = byId('agg-fill');
  if (fillBar) fillBar.style.width = `${total.pct}%`;
  const bytes = byId('agg-bytes');
  if (bytes) fill(bytes, total.done, el('small', { class: 'agg-of' }, ` / ${total.total} GB`));
  setText('agg-label', total.label);
  setText('agg-eta', total.eta);
  setText('agg-speed', total.speed);
}

function modeLine() {
  if (queue.queuePaused) return 'Paused';
  const run = activeRun();
  const mode = run ? run.cardsAtATime : queue.cardsAtATime;
  return mode === 'one' ? 'One at a time' : 'All at once';
}

// Redraws the queue: rows, empty note, mode line, Stop all, Clear finished
// and the total.
export function renderQueueResult() {
  const list = byId('queue-side');
  if (!list) return;
  const shown = shownCards();
  fill(list, shown.map(queueRow));
  setBarWidths(list);
  setShown(byId('queue-empty'), shown.length === 0);
  setText('queue-mode-line', modeLine());
  setShown(byId('q-stop-all'), queue.runActive);
  setShown(byId('q-clear-done'), cards.some((card) => !card.removed && !!card.report && !isLiveInRun(card)));
  drawReportPane();
  if (!queue.runActive && shown.length === 0) return;
  renderAggregate(shown);
}

// The progress repaint: at most one per PROGRESS_PAINT_MS for all cards.
const marked = new Set();
let paintTimer = null;

export function paintProgressSoon(card) {
  marked.add(card);
  if (paintTimer === null) paintTimer = setTimeout(paintProgressNow, PROGRESS_PAINT_MS);
}

export function paintProgressNow() {
  clearTimeout(paintTimer);
  paintTimer = null;
  const due = [...marked];
  marked.clear();
  for (const card of due) {
    if (card.removed) continue;
    if (!patchQueueRow(card)) {
      renderQueueResult();
      return;
    }
  }
  renderAggregate();
}
