// Where a card's builder is drawn and how it is redrawn: a card's row in the
// Cards pane, or the Settings page's Folder layouts section for the layout
// card.
import { byId } from '../dom.js';
import { renderCards } from '../cards/cards.js';
import { cardSettled } from '../cards/card_state.js';
import { paintFiledAs } from './filed_as.js';
import { cardFolderTail } from './builder.js';
import { usingWords } from './organise_words.js';
import { layoutSettingsHost, paintLayoutSettings } from './settings_card.js';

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
  if (card.isLayoutCard) paintLayoutSettings();
  else renderCards();
}

// Every card and the Settings section: after a layout is saved, renamed,
// deleted or hidden, or the date style changed.
export function repaintAllLayouts() {
  renderCards();
  paintLayoutSettings();
}

// One card's "Filed as" line, its "changed on this card" mark and the line
// under its own folder, without rebuilding the row, so a box being typed in
// keeps the focus.
export function refreshFiledAs(card) {
  const host = builderHost(card);
  if (!host) return;
  const line = host.querySelector(`.filed-as[data-token="${CSS.escape(card.token)}"]`);
  if (line) paintFiledAs(line, card);
  const tail = host.querySelector('.lvl-card');
  if (tail) tail.replaceWith(cardFolderTail(card, builderLocked(card)));
  const using = host.querySelector('.layout-using');
  if (using) {
    using.textContent = usingWords(card);
    using.hidden = using.textContent === '';
  }
}
