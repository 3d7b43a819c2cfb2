// Where a card's builder is drawn and how it is redrawn: a card's row in the
// Cards pane, or the Settings page's Folder layouts section for the layout
// card.
import { byId } from '../dom.js';
import { cardSettled } from '../state/cards.js';
import { layoutsChanged } from './layout_state.js';

// The Settings page's Folder layouts section, where the layout card is drawn.
export function layoutSettingsHost() {
  return byId('layout-settings');
}

export function builderHost(card) {
  if (card.isLayoutCard) return layoutSettingsHost();
  const list = byId('card-list');
  return list ? list.querySelector(`.card-row[data-token="${CSS.escape(card.token)}"]`) : null;
}

// A card's folders are fixed once it is settled, and while it resumes an
// earlier copy (whose folders decide where it lands).
export function builderLocked(card) {
  return !card.isLayoutCard && (cardSettled(card) || !!card.resume);
}

// Redraws the card list, or the Settings section for the layout card.
export function repaintFor(card) {
  layoutsChanged(card);
}

// Every card and the Settings section: after a layout is saved, renamed,
// deleted or hidden, or the date style changed.
export function repaintAllLayouts() {
  layoutsChanged(null);
}
