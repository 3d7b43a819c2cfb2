// Where a card is filed: the layout pattern and the six values its run
// sends. The "Filed as" line, the program's preview of it (`render_layout`)
// and the run request all take them from here, so the line shows the folder
// the run makes. Pure apart from the page's date and date style.
import { selected } from '../dates.js';
import { LAYOUT_PATTERNS, cardPattern, filedValues } from './layout_rules.js';
import { dateStyle } from './layout_state.js';

function text(value) {
  return typeof value === 'string' ? value : '';
}

// {pattern, fields}: fields are client, project, date, camera, card and
// label. A card that tops up an earlier session takes that session's values
// and layout, so it lands in the folders it was first filed in (a session
// recorded without a layout was filed by the built-in one).
export function cardFiling(card) {
  const session = card.resume && card.session ? card.session : null;
  if (session) {
    return {
      pattern: text(session.layout) || LAYOUT_PATTERNS.full,
      fields: {
        client: text(session.client),
        project: text(session.project),
        date: text(session.date),
        camera: text(session.camera),
        card: text(session.card),
        label: text(session.label),
      },
    };
  }
  return { pattern: cardPattern(card, dateStyle()), fields: filedValues(card, selected) };
}
