// Folder layouts on the page: how each card is filed (its builder, the
// saved layouts and the "Filed as" line, drawn on the card's row), the same
// builder on the Settings page's layout card, the date style of folder
// names, the report paper and the page-wide layout recorded with a run.
import { invoke } from '../bridge.js';
import { settingSaveFailed } from '../dialogs/notice.js';
import { applyLayoutSettings, setDateStyle, setPaper } from './layout_state.js';
import { paintLayoutSettings } from './settings_card.js';
import { repaintAllLayouts } from './hosts.js';
import { followSettings } from '../state/settings.js';
import { cardsChanged } from '../state/cards.js';
import { subscribe } from '../state/notify.js';

export { applyLayoutPreset, currentPattern } from './layout_state.js';
export { paintCardOrganise } from './organise.js';
export { cardPattern, cardFields } from './layout_rules.js';
export { cardFiling } from './filing.js';
export { paintLayoutSettings };

export const ACTIONS = Object.create(null);

// The date style and the report paper follow the Settings page.
// A card's folders redraw its row, or the Settings section for the layout
// card; a change of every layout redraws both.
export function init() {
  subscribe('layouts', (card) => {
    if (!card || !card.isLayoutCard) cardsChanged();
    if (!card || card.isLayoutCard) paintLayoutSettings();
  });
  followSettings((settings) => {
    applyDateFormat(settings.date_format);
    applyReportPaper(settings.report_paper, false);
  });
}

// Takes the saved and hidden layouts, the preset, the date style and the
// paper from the settings read at start (null when they could not be read:
// the defaults); every card and the Settings page's layout card follow.
export function applySettings(settings) {
  applyLayoutSettings(settings);
  repaintAllLayouts();
}

// The date style of folder names, as the Settings page sets it: every
// "Filed as" line follows.
export function applyDateFormat(format) {
  setDateStyle(format);
  repaintAllLayouts();
}

// The report paper, as read by the Settings page; `save` sends it at once
// (a click on the other paper button).
export function applyReportPaper(paper, save) {
  setPaper(paper);
  if (save) invoke('set_report_paper', { paper: paper === 'letter' ? 'letter' : 'a4' }).catch(settingSaveFailed);
}
