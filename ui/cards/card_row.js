// One card of the Cards pane, drawn from its record: name, camera, source,
// the words of its read, a pulled-out or unreadable card's state, and its
// "Copy to" box. Rebuilt whole on every redraw; it keeps no state.
import { el } from '../dom.js';
import { copyToBox } from '../destinations/copy_to.js';
import { cardSettled } from './card_state.js';
import { nameCamera } from './camera_naming.js';
import { shortPath } from './names.js';
import { removeCard } from './removing.js';
import { addCardSlot } from './reading.js';

// The words of a card still being read.
export function readingWords(card) {
  if (card.adding === 'reading') return 'Reading card…';
  if (card.adding === 'checking') return 'Checking drives…';
  return '';
}

const OFFLINE_TIP = {
  swapped: 'A different card is in this reader now. This card keeps its setup: put it back in to carry on.',
  unknown: 'Velk could not tell which card this was before it came out, so it cannot vouch for a card put back here.',
  gone: 'This card is no longer plugged in. It keeps its setup: put it back in to carry on.',
};

const OFFLINE_NOTE = {
  unknown: 'Velk could not tell which card this was before it came out, so a card in this reader is not taken for it. ' +
    'Remove this one and add the card from the tray as a new card.',
  swapped: "A different card is in this reader. Nothing is copied from it under this card's setup: add it from the tray as a new card.",
  gone: 'Card pulled out. Nothing can be copied until it is back.',
};

export function offlineNote(card) {
  const base = OFFLINE_NOTE[card.offlineWhy] ?? OFFLINE_NOTE.gone;
  return `${base} ${card.requeue ? 'It goes back in the queue when you put it back in.' : 'Put it back in to carry on, or remove it.'}`;
}

function pill(card) {
  if (card.adding) return null;
  if (card.unplugged) {
    return el('span', { class: 'pill', title: OFFLINE_TIP[card.offlineWhy] ?? OFFLINE_TIP.gone },
      el('span', { class: 'state-dot is-caution', 'aria-hidden': 'true' }), 'Source offline');
  }
  if (card.readError) {
    return el('span', { class: 'pill', title: card.readError },
      el('span', { class: 'state-dot is-fail', 'aria-hidden': 'true' }), 'Could not read');
  }
  return null;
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
    type: 'button', class: ['cam-chip-btn', !named && card.identity && 'is-unnamed'], title,
    disabled: card.unplugged, on: { click: () => nameCamera(card) },
  }, text);
}

function pathLine(card) {
  const named = !!card.camera && card.camera !== 'Source_01';
  let text = shortPath(card.source);
  if (!named && card.code) text += ` · model code ${card.code}`;
  return el('span', { class: 'card-path readout', title: card.source }, text);
}

export function cardRow(card) {
  const words = readingWords(card);
  const row = el('article', {
    class: ['card-row', 'panel', card.unplugged && 'is-unplugged', cardSettled(card) && 'is-settled'],
    'data-token': card.token,
  },
  el('div', { class: 'card-top' },
    el('span', { class: 'icon icon-kind-sd', 'aria-hidden': 'true' }),
    el('input', {
      class: 'card-name', type: 'text', value: card.name, 'aria-label': 'Card name', title: 'Card name - click to edit',
      spellcheck: 'false', autocomplete: 'off', disabled: card.unplugged || cardSettled(card),
      'data-token': card.token, on: { input: (event) => { card.name = event.target.value; } },
    }),
    pill(card),
    el('button', {
      type: 'button', class: 'icon-btn icon-btn-small card-remove',
      title: card.unplugged ? 'Remove this card from the Offload tab' : 'Remove', 'aria-label': 'Remove',
      on: { click: () => removeCard(card) },
    }, el('span', { class: 'icon icon-close', 'aria-hidden': 'true' }))),
  el('div', { class: 'card-id' }, cameraChip(card), pathLine(card)),
  words ? el('p', { class: 'card-status' }, words) : null,
  card.unplugged ? el('p', { class: 'card-note is-caution' }, offlineNote(card)) : null,
  copyToBox(card));
  return row;
}

// The slot after the last card: a click chooses a folder, a drop adds a card.
export function emptySlot() {
  return el('button', { type: 'button', class: 'card-slot', on: { click: () => addCardSlot() } },
    el('span', { class: 'card-slot-title' }, 'Drop a card here, or click to choose a folder'),
    el('span', { class: 'card-slot-line' }, "The camera card with today's footage"),
    el('span', { class: 'card-slot-line' }, 'or drag one up from the disks below ↓'));
}
