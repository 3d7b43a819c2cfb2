// The words that say which saved layout a card was set from.
import { levelsPattern } from './layout_rules.js';
import { layoutOf } from './layout_state.js';

// "Using the layout Full", and " · changed on this card" once the card's rows
// no longer make that layout; '' when the card was not set from one.
export function usingWords(card) {
  const layout = card.layoutName ? layoutOf(card.layoutName) : null;
  if (!layout) return '';
  const changed = levelsPattern(card.levels, card.noCardFolder) !== card.layoutPattern;
  return `Using the layout ${layout.label}${changed ? ' · changed on this card' : ''}`;
}
