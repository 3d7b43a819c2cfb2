// Where a card's builder is drawn and how it is redrawn: a card's row in the
// Cards pane, or the Settings page's Folder layouts section for the layout
// card.
import { byId } from '../dom.js';
import { renderCards } from '../cards/cards.js';
import { paintFiledAs } from './filed_as.js';
import { usingWords } from './organise_words.js';
import { layoutSettingsHost, paintLayoutSettings } from './settings_card.js';

export function builderHost(card) {
  if (card.isLayoutCard) return layoutSettingsHost();
  const list = byId('card-list');
  return list ? list.querySelector(`.card-row[data-token="${CSS.escape(card.token)}"]`) : null;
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

// One card's "Filed as" line and its "changed on this card" mark, without
// rebuilding the row.
export function refreshFiledAs(card) {
  const host = builderHost(card);
  if (!host) return;
  const line = host.querySelector(`.filed-as[data-token="${CSS.escape(card.token)}"]`);
  if (line) paintFiledAs(line, card);
  const using = host.querySelector('.layout-using');
  if (using) {
    using.textContent = usingWords(card);
    using.hidden = using.textContent === '';
  }
}
