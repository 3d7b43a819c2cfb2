// One card of the Cards pane, drawn from its record: its name, camera and
// source, the assessment pill with its Wrap or Unwrap control, one status
// line, "What to copy", "Copy to", "How to organise it" and the queue
// control. Rebuilt whole on every redraw; it keeps no state.
import { el } from '../dom.js';
import { normPath } from '../paths.js';
import { queueControl, queueLine } from '../queue/queue.js';
import { copyToBox } from '../destinations/copy_to.js';
import { destName } from '../state/destinations.js';
import { driveForPath } from '../state/drives.js';
import { paintCardOrganise } from '../layout/organise.js';
import { refreshFiledAs } from '../layout/builder.js';
import { openSettingsPage } from '../settings/settings.js';
import { assessCard, statusLine } from './assessment.js';
import { cardFinished, cardSettled, contentsMode, isLiveInRun, runGoing } from '../state/cards.js';
import { nameCamera } from './camera_naming.js';
import { effectiveCamera, shortPath } from '../rules/card_names.js';
import { removeCard, takeOffSetup } from './removing.js';
import { addCardSlot } from './reading.js';
import { contentsChoice } from './what_to_copy.js';
import { cardWrapState, wrapClicked } from '../wrap/wrapping.js';

// The words of a card still being read.
export function readingWords(card) {
  if (card.adding === 'reading') return 'Reading card…';
  if (card.adding === 'checking') return 'Checking drives…';
  return '';
}

// A destination named for the status line: its name, and the drive it is
// on when that says more.
export function destPlace(path) {
  const name = destName(path);
  const drive = driveForPath(path);
  if (!drive || !drive.label || normPath(drive.path) === normPath(path) || drive.label === name) return name;
  return `${name} on ${drive.label}`;
}

const DOT = { ok: 'is-safe', warn: 'is-caution', bad: 'is-fail', idle: 'is-muted' };

function pill(verdict) {
  if (!verdict || !verdict.text) return null;
  return el('span', { class: ['pill', `tone-${verdict.tone}`], title: verdict.tip },
    el('span', { class: ['state-dot', DOT[verdict.tone]], 'aria-hidden': 'true' }), verdict.text);
}

function wrapButton(card, verdict) {
  if (!verdict || !verdict.control) return null;
  const state = cardWrapState(card);
  if (state === 'none') return null;
  if (state === 'unwrap') {
    return el('button', {
      type: 'button', class: 'btn btn-ghost btn-small card-wrap', title: 'Restore this card so it can be read again',
      on: { click: () => wrapClicked(card) },
    }, 'Unwrap');
  }
  const locked = state === 'locked';
  return el('button', {
    type: 'button', class: ['btn', 'btn-ghost', 'btn-small', 'card-wrap', locked && 'is-locked'],
    title: locked ? 'Turn on "Wrap cards" in Settings to use this' : 'Mark this card as done - the camera will offer to format it (reversible)',
    on: { click: () => wrapClicked(card) },
  }, locked ? el('span', { class: 'icon icon-lock', 'aria-hidden': 'true' }) : null, 'Wrap');
}

function removeButton(card) {
  if (cardFinished(card)) {
    return el('button', {
      type: 'button', class: 'btn btn-ghost btn-small card-remove card-take-off',
      title: 'Take this finished card off the Offload tab. Its report stays in the queue and in History.',
      on: { click: () => takeOffSetup(card) },
    }, 'Remove');
  }
  let title = 'Remove';
  if (card.unplugged) title = 'Remove this card from the Offload tab';
  else if (runGoing() && !card.hold && card.status === 'copying') {
    title = 'This card is copying now. Removing it stops that copy, and it asks first.';
  } else if (runGoing() && !card.hold && card.status === 'queued') {
    title = 'This card is waiting its turn in this run. Removing it takes it out, and it asks first.';
  }
  return el('button', {
    type: 'button', class: 'icon-btn icon-btn-small card-remove', title, 'aria-label': 'Remove',
    on: { click: () => removeCard(card) },
  }, el('span', { class: 'icon icon-close', 'aria-hidden': 'true' }));
}

function cameraChip(card) {
  const named = !!card.camera && card.camera !== 'Source_01';
  let text = card.camera;
  let title;
  if (card.identity) {
    if (!named) text = 'Name this camera';
    title = named ? 'Rename this camera everywhere' : 'Name this camera - every machine will recognise it from now on';
  } else {
    if (!named) text = 'Unknown source';
    title = named ? 'Rename this source for this card' : 'Name this source for this card';
  }
  return el('button', {
    type: 'button', class: ['chip-btn', 'cam-chip-btn', !named && card.identity && 'is-unnamed'], title,
    disabled: card.unplugged, on: { click: () => nameCamera(card) },
  }, text);
}

function pathLine(card) {
  const named = !!card.camera && card.camera !== 'Source_01';
  let text = shortPath(card.source);
  if (!named && card.code) text += ` · model code ${card.code}`;
  if (card.label) text += ` · files under ${effectiveCamera(card)}/`;
  return el('span', { class: 'card-path readout', title: card.source }, text);
}

function nameBox(card, fixed) {
  const frozen = card.unplugged || cardSettled(card) || fixed;
  const fixedTip = 'This card resumes into its earlier folder, so its name is fixed for this run';
  const box = el('input', {
    class: 'card-name', type: 'text', value: card.name, 'aria-label': 'Card name',
    title: fixed ? fixedTip : 'Card name - click to edit', spellcheck: 'false', autocomplete: 'off', disabled: frozen,
    'data-token': card.token, on: { input: (event) => { card.name = event.target.value; refreshFiledAs(card); } },
  });
  const pencil = el('button', {
    type: 'button', class: 'icon-btn icon-btn-small card-rename', title: fixed ? fixedTip : 'Rename this card',
    'aria-label': 'Rename this card', disabled: frozen,
    on: { click: () => { box.focus(); box.select(); } },
  }, el('span', { class: 'icon icon-pencil', 'aria-hidden': 'true' }));
  return [box, pencil];
}

export function cardRow(card) {
  const verdict = assessCard(card, isLiveInRun(card));
  const line = statusLine(card, { queueLine: queueLine(card) || readingWords(card), mode: contentsMode(), names: { destName, destPlace } });
  const note = verdict && verdict.note
    ? el('p', { class: ['card-note', `is-${verdict.noteTone}`] }, verdict.note) : null;
  const control = queueControl(card);
  const row = el('article', {
    class: ['card-row', 'panel', card.unplugged && 'is-unplugged', cardSettled(card) && 'is-settled',
      cardFinished(card) && 'is-finished', verdict && verdict.damaged && 'is-damaged'],
    'data-token': card.token,
  },
  el('div', { class: 'card-top' },
    el('span', { class: 'icon icon-kind-sd', 'aria-hidden': 'true' }),
    nameBox(card, !!(line && line.resume)),
    pill(verdict),
    wrapButton(card, verdict),
    removeButton(card)),
  el('div', { class: 'card-id' }, cameraChip(card), pathLine(card)),
  line ? el('p', { class: ['card-status', `is-${line.tone}`] }, line.text) : null,
  note,
  contentsChoice(card),
  copyToBox(card));
  paintCardOrganise(row, card);
  if (control) row.appendChild(el('div', { class: 'card-actions' }, control));
  return row;
}

// The slot after the last card: a click chooses a folder, a drop adds a card.
export function emptySlot() {
  return el('button', { type: 'button', class: 'card-slot', on: { click: () => addCardSlot() } },
    el('span', { class: 'card-slot-title' }, 'Drop a card here, or click to choose a folder'),
    el('span', { class: 'card-slot-line' }, "The camera card with today's footage"),
    el('span', { class: 'card-slot-line' }, 'or drag one up from the disks below ↓'));
}

// Under an empty Cards pane: the way to prepare layouts before the shoot.
export function noCardHint() {
  return el('p', { class: 'card-hint' }, 'No card yet? ',
    el('button', { type: 'button', class: 'linklike', on: { click: () => openSettingsPage('layouts') } },
      'Set up your folder layouts'),
    ' ready for the shoot.');
}
