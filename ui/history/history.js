// The History view: past offloads from the offload history, newest first,
// under a heading for each day, with a search that redraws the list on
// every keystroke. Card, camera and folder names are the operator's and the
// cameras' own words: they reach the page as text.
import { BRIDGE, invoke, invokeQuiet } from '../bridge.js';
import { byId, el, fill, setShown } from '../dom.js';
import { errorText } from '../errors.js';
import { showAlert } from '../dialogs/alert.js';
import { showNotice } from '../dialogs/notice.js';
import { ask } from '../dialogs/question.js';
import { countsText, durationText, emptyNote, filterHistory, groupByDay, hasDuration, verdictOf } from './history_rules.js';

export const HISTORY_LIMIT = 300;

let historyRows = [];
let readNumber = 0;   // only the newest read is drawn

// Reads and draws the list; runs whenever the view is shown. A refusal
// leaves the list empty.
export async function loadHistory() {
  if (BRIDGE) {
    const number = ++readNumber;
    let rows = [];
    try {
      rows = await invoke('offload_history', { limit: HISTORY_LIMIT });
    } catch (reason) {
      console.warn('offload_history failed', errorText(reason));
    }
    if (number !== readNumber) return;
    historyRows = Array.isArray(rows) ? rows.filter((row) => row && typeof row === 'object') : [];
  }
  renderHistory();
}

function historyRow({ row, clock }) {
  const folders = Array.isArray(row.folders) ? row.folders.map(String).filter((f) => f !== '') : [];
  const verdict = verdictOf(row);
  return el('div', { class: 'hist-row' },
    el('div', { class: 'hist-card' },
      el('span', { class: 'hist-name' }, row.card ? String(row.card) : 'Card'),
      row.camera ? el('span', { class: 'hist-camera' }, String(row.camera)) : null,
      row.contents === 'media' ? el('span', { class: 'hist-note' }, 'footage only') : null),
    folders.length
      ? el('span', { class: 'readout hist-folders' }, folders.join('  ·  '))
      : el('span', { class: 'readout hist-folders is-muted' }, 'no folder recorded'),
    el('span', { class: 'readout hist-counts' }, countsText(row)),
    el('span', { class: 'readout hist-time' }, `at ${clock}${hasDuration(row) ? ` · took ${durationText(row.seconds)}` : ''}`),
    el('span', { class: ['verdict', `is-${verdict.tone}`] }, verdict.text),
    folders.length
      ? el('button', {
        type: 'button', class: 'btn btn-ghost btn-small hist-open',
        on: { click: () => invokeQuiet('reveal_folder', { path: folders[0] }) },
      }, 'Open folder')
      : el('span', { class: 'hist-open' }));
}

// Draws the list from what was read last, filtered by the search box.
export function renderHistory() {
  const list = byId('hist-list');
  if (!list) return;
  const search = byId('hist-find') ? byId('hist-find').value : '';
  const rows = filterHistory(historyRows, search);
  const groups = groupByDay(rows, new Date());
  fill(list, groups.map((group) => [
    el('p', { class: 'eyebrow hist-day' }, group.heading),
    group.rows.map(historyRow),
  ]));
  const note = emptyNote(historyRows.length, rows.length, search);
  const empty = byId('hist-empty');
  if (empty) {
    empty.textContent = note ?? '';
    setShown(empty, note !== null);
  }
}

// "Clear" in History, and "Clear the History list" in Settings.
export async function clearOffloadHistory() {
  const yes = await ask('Clear the list of cards this computer has offloaded?\n\nThe footage, the proof files and the reports on your drives are not touched.');
  if (!yes) return;
  if (BRIDGE) {
    try {
      await invoke('clear_offload_history');
    } catch (reason) {
      showAlert('Could not clear the History list.', errorText(reason));
      return;
    }
  }
  historyRows = [];
  renderHistory();
  await loadHistory();
  showNotice('The History list is clear.');
}

export const ACTIONS = Object.assign(Object.create(null), {
  'clear-offload-history': () => clearOffloadHistory(),
});

export function init() {
  byId('hist-find')?.addEventListener('input', renderHistory);
}
