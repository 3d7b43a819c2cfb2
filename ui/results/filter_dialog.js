// The dialog of the new-files offer: one card at a time, one answer
// pending. Every name reaches it as a text node; emphasis is a <strong>
// node holding text, never markup built from a string.
import { byId, el, fill, setText } from '../dom.js';
import { closeModal, isModalOpen, openModal, registerModal } from '../dialogs/modal.js';
import { filterOffer } from './filter_offer.js';

const MODAL_ID = 'flt-modal';

// {resolve, offer, answer} of the card on screen.
let pending = null;

function introNodes(pieces) {
  return pieces.map((piece) => (piece.strong ? el('strong', null, piece.text) : piece.text));
}

// fltRow: one line of the comparison, label and value, with its sub-line.
function fltRow(row) {
  return el('div', { class: ['flt-row', row.highlight && 'is-new'] },
    el('span', { class: 'flt-label' }, row.label),
    el('span', { class: 'flt-value readout' }, row.value),
    row.sub ? el('span', { class: 'flt-sub' }, row.sub) : null);
}

let registered = false;
function ensureRegistered() {
  if (registered) return;
  registered = true;
  // Closing without a choice answers the variant's default; a click on the
  // backdrop does not close this dialog.
  registerModal(MODAL_ID, {
    onClose: () => {
      const shown = pending;
      pending = null;
      if (shown) shown.resolve(shown.answer ?? shown.offer.closeAnswer);
    },
  });
}

// Shows the offer for one card; answers "new", "all", "done" or "wait".
export function showFilterDialog(card, probe, options) {
  ensureRegistered();
  const offer = filterOffer(card, probe, options);
  setText('flt-title', offer.title);
  const body = byId('flt-body');
  if (body) {
    fill(body,
      el('p', { class: 'flt-intro' }, introNodes(offer.intro)),
      el('div', { class: 'flt-rows' }, offer.rows.map(fltRow)),
      offer.hint ? el('p', { class: 'flt-hint' }, offer.hint) : null);
  }
  setText('flt-all', offer.allLabel);
  setText('flt-primary', offer.primaryLabel);
  const backdrop = byId(MODAL_ID);
  if (backdrop) backdrop.dataset.variant = offer.variant;
  return new Promise((resolve) => {
    pending = { resolve, offer, answer: null };
    openModal(MODAL_ID, { focus: false });
    const primary = byId('flt-primary');
    if (primary) primary.focus();
  });
}

// fltChoose: one of the two buttons.
function fltChoose(which) {
  if (!pending || !isModalOpen(MODAL_ID)) return;
  pending.answer = which === 'primary' ? pending.offer.primaryAnswer : pending.offer.allAnswer;
  closeModal(MODAL_ID);
}

export const ACTIONS = Object.assign(Object.create(null), {
  'flt-all': () => fltChoose('all'),
  'flt-primary': () => fltChoose('primary'),
  'flt-close': () => closeModal(MODAL_ID),
});
