// The Cards pane: the cards set up for this run of the program, added from
// the tray or the source picker, read without making the operator wait,
// watched for being pulled out, and named.
//
// The set-up itself (the `cards` list and the card record) lives in
// card_state.js; the destinations of each card in ../destinations/.
import { byId, fill } from '../dom.js';
import { updateStartState } from '../queue/queue.js';
import { applyDestinationSettings } from '../destinations/destinations.js';
import { refreshDropTargets } from '../tray/drag.js';
import { renderDrives } from '../tray/tray.js';
import * as cameraDialog from './camera_dialog.js';
import { cardRow, emptySlot } from './card_row.js';
import { cardsOnPane, setContentsMode } from './card_state.js';
import { addCardSlot } from './reading.js';
import { clearFinished } from './removing.js';

export const ACTIONS = Object.create(null);
ACTIONS['add-card'] = () => addCardSlot();
ACTIONS['clear-finished'] = () => clearFinished();
Object.assign(ACTIONS, cameraDialog.ACTIONS);

export function init() {
  cameraDialog.init();
}

// Takes the contents choice, the last session's destinations and the usual
// drives from the settings read at start (null when they could not be read).
export function applySettings(settings) {
  if (settings) setContentsMode(settings.card_contents);
  applyDestinationSettings(settings);
}

// Redraws every card, then the tray (its In use marks follow the set-up) and
// the Start state. A name box being typed in keeps the focus and the caret.
export function renderCards() {
  const list = byId('card-list');
  if (list) {
    const focused = document.activeElement;
    const typing = focused && focused.classList && focused.classList.contains('card-name') && list.contains(focused)
      ? { token: focused.dataset.token, start: focused.selectionStart, end: focused.selectionEnd }
      : null;
    fill(list, cardsOnPane().map(cardRow), emptySlot());
    if (typing) {
      const box = list.querySelector(`.card-name[data-token="${CSS.escape(typing.token)}"]`);
      if (box && !box.disabled) {
        box.focus();
        box.setSelectionRange(typing.start, typing.end);
      }
    }
  }
  refreshDropTargets();
  renderDrives();
  updateStartState();
}
