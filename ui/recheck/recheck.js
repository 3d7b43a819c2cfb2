// The backup re-check dialog: the operator picks a card folder Velk wrote,
// the program reads every file listed in its proof files back and compares
// it, and the dialog shows what still matches. Checking only reads. A
// check never runs on behind a closed dialog: closing it by any means
// stops the check. The Black box lives beside it (blackbox.js).
import { BRIDGE, invokeDirect, invokeQuiet, listen } from '../bridge.js';
import { byId, el, fill } from '../dom.js';
import { closeModal, isModalOpen, openModal, registerModal } from '../dialogs/modal.js';
import { errorText } from '../errors.js';
import * as blackbox from './blackbox.js';
import { IDLE_TEXT, PREVIEW_ONLY, READING_MANIFEST, progressView, refusalView, resultView } from './recheck_text.js';

const MODAL = 'chk-modal';

// view: "idle", "running" or "done"; strip: {text, calm} under it, or null.
const chk = { view: 'idle', strip: null, result: null, running: false, stopping: false };

function idleView() {
  return [
    el('p', null, IDLE_TEXT),
    el('div', { class: 'chk-actions' },
      el('button', { type: 'button', class: 'btn btn-primary', id: 'chk-pick', 'data-action': 'chk-pick' }, 'Choose a card folder')),
    el('p', { class: 'chk-hint' }, 'Pick the card folder Velk created (it contains a ', el('strong', null, '_verification'),
      ' folder). Nothing is ever written or changed - checking only reads.'),
  ];
}

function runningView() {
  return [
    el('p', { class: 'chk-counter readout', id: 'chk-counter' }, READING_MANIFEST),
    el('div', { class: 'progress' }, el('div', { class: 'progress-fill is-verifying is-active', id: 'chk-bar' })),
    el('p', { class: 'chk-file mono', id: 'chk-file' }),
    el('div', { class: 'chk-actions' },
      el('button', {
        type: 'button', class: 'btn btn-ghost btn-small', id: 'chk-stop', 'data-action': 'chk-stop', disabled: chk.stopping,
      }, chk.stopping ? 'Stopping…' : 'Stop')),
  ];
}

function doneView() {
  const result = chk.result;
  return [
    el('div', { class: 'chk-result' },
      el('div', { class: ['dial', result.intact ? 'is-safe' : 'is-fail'], id: 'chk-dial' },
        el('span', { class: ['icon', result.intact ? 'icon-check' : 'icon-warning'], 'aria-hidden': 'true' })),
      el('div', null,
        el('p', { class: 'chk-headline', id: 'chk-headline' }, result.headline),
        el('p', { class: 'chk-summary readout', id: 'chk-summary' }, result.summary))),
    result.problems.map((group) => el('div', { class: 'chk-problems' },
      el('p', { class: 'chk-problem-head' }, group.heading),
      group.names.map((name) => el('p', { class: 'chk-problem mono' }, name)),
      group.more > 0 ? el('p', { class: 'chk-problem-more' }, `…and ${group.more} more`) : null)),
    el('div', { class: 'chk-actions' },
      el('button', { type: 'button', class: 'btn btn-ghost', id: 'chk-pick', 'data-action': 'chk-pick' }, 'Check another')),
  ];
}

// Draws the state; focus that was on a control of the old state moves to
// the new state's button, so the keyboard stays in the dialog.
function redraw() {
  const body = byId('chk-body');
  if (!body) return;
  const hadFocus = body.contains(document.activeElement);
  const views = { idle: idleView, running: runningView, done: doneView };
  fill(body, views[chk.view](),
    chk.strip ? el('p', { class: ['chk-strip', chk.strip.calm && 'is-calm'], id: 'chk-strip', role: 'alert' }, chk.strip.text) : null);
  if (hadFocus) {
    const button = body.querySelector('button:not(:disabled)');
    if (button) button.focus();
  }
}

function showProgress(event) {
  const view = progressView(event);
  const bar = byId('chk-bar');
  if (bar) bar.style.width = `${view.percent}%`;
  const counter = byId('chk-counter');
  if (counter) counter.textContent = view.counter;
  const file = byId('chk-file');
  if (file) file.textContent = view.file;
}

// Opens the dialog on its idle state, or on the check still running.
export function openArchiveCheck() {
  if (!chk.running) Object.assign(chk, { view: 'idle', strip: null, result: null });
  redraw();
  openModal(MODAL);
}

// Asks for a card folder and checks it against its proof files.
export async function chkPick() {
  if (chk.running) return;
  const path = await invokeQuiet('pick_folder');
  if (!path) {
    if (!BRIDGE) {
      Object.assign(chk, { view: 'idle', strip: { text: PREVIEW_ONLY, calm: false } });
      redraw();
    }
    return;
  }
  // Closed while the chooser was open: nothing starts behind it.
  if (chk.running || !isModalOpen(MODAL)) return;
  Object.assign(chk, { view: 'running', strip: null, result: null, running: true, stopping: false });
  redraw();
  const unlisten = listen('archive-progress', showProgress);
  try {
    const reply = await invokeDirect('check_archive', { path });
    Object.assign(chk, { view: 'done', result: resultView(reply) });
  } catch (reason) {
    Object.assign(chk, { view: 'idle', strip: refusalView(errorText(reason)) });
  } finally {
    chk.running = false;
    chk.stopping = false;
    unlisten();
  }
  redraw();
}

// Asks the program to stop the running check; its reply ends it.
export function chkStop() {
  if (!chk.running || chk.stopping) return;
  chk.stopping = true;
  const button = byId('chk-stop');
  if (button) {
    button.disabled = true;
    button.textContent = 'Stopping…';
  }
  invokeQuiet('cancel_archive_check');
}

export const ACTIONS = Object.assign(Object.create(null), {
  'open-archive-check': () => openArchiveCheck(),
  'chk-pick': () => chkPick(),
  'chk-stop': () => chkStop(),
  'close-chk': () => closeModal(MODAL),
}, blackbox.ACTIONS);

export function init() {
  registerModal(MODAL, { onClose: () => chkStop(), onBackdrop: () => closeModal(MODAL) });
  blackbox.init();
}
