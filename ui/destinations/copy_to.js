// A card's "Copy to" box: how many separate drives will hold a copy, one row per
// destination with its free space and what is wrong with it, the usual-drive
// links and the add button. The box is also where a disk from the tray is
// dropped to become a destination of this card.
import { el, putInPlace } from '../dom.js';
import { leafName } from '../paths.js';
import { cardSettled } from '../state/cards.js';
import { driveForPath } from '../state/drives.js';
import { freeText, kindOf } from '../rules/chip_text.js';
import { copyToHeading, destNote, sameDrives } from '../rules/dest_rules.js';
import { destName, presenceOf, usualDestinations } from '../state/destinations.js';
import { addCardDestFolder, changeCardDest, removeCardDest, storageOf, useUsualDrives } from './destinations.js';
import { setUsualDests } from './usual_list.js';

function destRow(card, dest, index, locked) {
  const drive = driveForPath(dest.path);
  const free = drive && typeof drive.free_bytes === 'number' ? ` · ${freeText(drive.free_bytes)}` : '';
  const note = destNote(dest.path, presenceOf(dest.path), locked);
  const state = presenceOf(dest.path);
  const missing = !note.held && (state === 'no-drive' || state === 'no-folder');
  return el('li', { class: ['dest-row', note.held && 'is-held', missing && 'is-missing'] },
    el('span', { class: ['icon', kindOf(dest.kind).icon], 'aria-hidden': 'true' }),
    el('div', { class: 'dest-text' },
      el('span', { class: 'dest-label' }, dest.label || leafName(dest.path)),
      el('span', { class: 'dest-path readout' }, `${dest.path}${free}`),
      note.text ? el('span', { class: 'dest-note' }, note.text) : null),
    locked ? null : el('button', {
      type: 'button', class: 'linklike dest-change', on: { click: () => changeCardDest(card, index) },
    }, 'Change'),
    locked ? null : el('button', {
      type: 'button', class: 'icon-btn icon-btn-small dest-remove', title: 'Remove this destination',
      'aria-label': 'Remove this destination', on: { click: () => removeCardDest(card, index) },
    }, el('span', { class: 'icon icon-close', 'aria-hidden': 'true' })));
}

function usualLinks(card) {
  const usual = usualDestinations();
  const isUsual = usual.length > 0 && sameDrives(card.dests, usual);
  const links = [];
  if (usual.length > 0 && !isUsual) {
    links.push(el('button', {
      type: 'button', class: 'linklike', title: usual.map((path) => destName(path)).join(', '),
      on: { click: () => useUsualDrives(card) },
    }, 'Back to usual drives'));
  }
  if (card.dests.length > 0 && !isUsual) {
    links.push(el('button', {
      type: 'button', class: 'linklike', on: { click: () => setUsualDests(card.dests.map((dest) => dest.path)) },
    }, 'Make these my usual drives'));
  }
  if (isUsual) links.push(el('span', { class: 'dest-usual-words' }, 'Your usual drives'));
  return links.length ? el('div', { class: 'dest-usual' }, links) : null;
}

// The box of one card, built afresh from the card record.
export function copyToBox(card) {
  const locked = cardSettled(card);
  return el('section', { class: 'dest-box', 'data-token': card.token, 'aria-label': 'Copy to' },
    el('div', { class: 'dest-head' },
      el('span', { class: 'eyebrow' }, 'Copy to'),
      el('span', { class: 'dest-count' }, copyToHeading(card.dests, presenceOf, storageOf))),
    card.dests.length ? el('ul', { class: 'dest-list' }, card.dests.map((dest, i) => destRow(card, dest, i, locked))) : null,
    card.needsDest && card.dests.length === 0
      ? el('p', { class: 'dest-need' }, 'Add a destination before adding this card to the queue.')
      : null,
    locked ? null : usualLinks(card),
    locked ? null : el('button', {
      type: 'button', class: 'dest-add', on: { click: () => addCardDestFolder(card) },
    }, card.dests.length ? 'Drag another drive here, or choose a folder' : 'Drag a drive here, or choose a folder'));
}

// Draws the card's box into its row, in place of the one drawn before.
export function paintCardDests(row, card) {
  return putInPlace(row, '.dest-box', copyToBox(card));
}
