// "How to organise it" on a card's row: straight into the card's own
// folder, or under folders built on the card; the builder, the saved
// layouts and the "Filed as" line.
import { selected } from '../dates.js';
import { el, putInPlace } from '../dom.js';
import { cardSettled } from '../state/cards.js';
import { declineResume } from '../status/earlier_copy.js';
import { builderRows } from './builder.js';
import { filedAsLine } from './filed_as.js';
import { usingWords } from './organise_words.js';
import { moreLayouts } from './saved_layouts.js';
import { builderLocked, repaintFor } from './hosts.js';

function chooseFolder(card, folder) {
  if (card.folder === folder) return;
  if (card.resume) declineResume(card);
  card.folder = folder;
  if (folder === 'sorted' && !card.shootDate) card.shootDate = selected;
  repaintFor(card);
}

function choice(card, folder, label, settled) {
  const on = (card.folder === 'sorted') === (folder === 'sorted');
  return el('label', { class: ['radio-choice', on && 'is-on'] },
    el('input', {
      type: 'radio', name: `organise-${card.token}`, value: folder, checked: on, disabled: settled,
      on: { change: () => chooseFolder(card, folder) },
    }),
    el('span', { class: 'radio-label' }, label));
}

// The block, built afresh from the card record.
export function organiseBlock(card) {
  const settled = cardSettled(card);
  const sorted = card.folder === 'sorted';
  const using = sorted ? usingWords(card) : '';
  return el('section', { class: 'organise', 'data-token': card.token, 'aria-label': 'How to organise it' },
    el('span', { class: 'eyebrow' }, 'How to organise it'),
    el('div', { class: 'radio-pair' },
      choice(card, 'card', "Just the card's folder", settled),
      choice(card, 'sorted', 'Build my own folders', settled)),
    sorted ? el('p', { class: 'layout-using', hidden: using === '' }, using) : null,
    sorted ? builderRows(card, builderLocked(card)) : null,
    settled ? null : moreLayouts(card),
    filedAsLine(card));
}

// Draws the block into the card's row, in place of the one drawn before.
export function paintCardOrganise(row, card) {
  return putInPlace(row, '.organise', organiseBlock(card));
}
