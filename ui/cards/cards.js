// The Cards pane: the cards set up for this run of the program, added from
// the tray or the source picker, read without making the operator wait,
// watched for being pulled out, and named.
//
// The set-up itself (the `cards` list and the card record) lives in
// ../state/cards.js; the destinations of each card in ../destinations/.
import { byId, fill } from '../dom.js';
import { changed, subscribe } from '../state/notify.js';
import { cardsOnPane, setContentsMode } from '../state/cards.js';
import { takeDestinationSettings } from '../state/destinations.js';
import { followSettings } from '../state/settings.js';
import { setWrapPermissions } from '../wrap/wrapping.js';
import { cardRow, emptySlot, noCardHint } from './card_row.js';
import { addCardSlot } from './reading.js';
import { clearFinished } from './removing.js';

export const ACTIONS = Object.create(null);
ACTIONS['add-card'] = () => addCardSlot();
ACTIONS['clear-finished'] = () => clearFinished();

// The pane is drawn afresh whenever the set-up changes. The wrap
// permissions follow the Settings page as it reads and changes them.
export function init() {
  subscribe('cards', renderCards);
  followSettings((settings) => setWrapPermissions(settings));
}

// Takes the contents choice, the wrap permissions, the last session's
// destinations and the usual drives from the settings read at start (null
// when they could not be read).
export function applySettings(settings) {
  if (settings) setContentsMode(settings.card_contents);
  setWrapPermissions(settings);
  takeDestinationSettings(settings);
}

// Redraws every card, the empty slot and the hint under an empty pane, then
// tells "cards-drawn": the tray (its In use marks follow the set-up, its
// drop targets the new rows), the Start box and the access banner redraw. A
// box being typed in (a card's name, a folder of its builder) keeps the
// focus and the caret.
export function renderCards() {
  const list = byId('card-list');
  if (list) {
    const typing = typingIn(list);
    const shown = cardsOnPane();
    fill(list, shown.map(cardRow), emptySlot(), shown.length === 0 ? noCardHint() : null);
    if (typing) typing.restore(list);
  }
  changed('cards-drawn');
}

// The text box of a card row that has the focus, found again after a
// redraw by its card and its place among the row's boxes.
function typingIn(list) {
  const focused = document.activeElement;
  if (!focused || focused.tagName !== 'INPUT' || !list.contains(focused) || !focused.closest('.card-row')) return null;
  const row = focused.closest('.card-row');
  const token = row.dataset.token;
  const at = Array.from(row.querySelectorAll('input')).indexOf(focused);
  const text = focused.type === 'text';
  const start = text ? focused.selectionStart : null;
  const end = text ? focused.selectionEnd : null;
  return {
    restore(again) {
      const next = again.querySelector(`.card-row[data-token="${CSS.escape(token)}"]`);
      const box = next ? next.querySelectorAll('input')[at] : null;
      if (!box || box.disabled || box.type !== focused.type) return;
      box.focus();
      if (text) box.setSelectionRange(start, end);
    },
  };
}
