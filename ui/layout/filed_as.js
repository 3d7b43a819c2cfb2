// The "Filed as" line: where a card's footage will land. The page draws its
// own rendering of the card's pattern at once, then the program's answer
// (`render_layout`), which always wins. Answers are kept for the page's
// lifetime by pattern and values, so a repaint draws from them at once; an
// answer is drawn only into a line that still shows its pattern and values.
import { invoke } from '../bridge.js';
import { selected } from '../dates.js';
import { el, fill } from '../dom.js';
import { leafName } from '../paths.js';
import { cardPattern, filedValues, renderPattern } from './layout_rules.js';
import { dateStyle } from './layout_state.js';

const rendered = new Map();   // key -> the program's levels
const asking = new Map();     // key -> the answer on its way

// The pattern and values the card's run sends.
export function filedInputs(card) {
  return { pattern: cardPattern(card, dateStyle()), fields: filedValues(card, selected) };
}

function headOf(card) {
  const first = card.dests && card.dests[0];
  if (first) return first.label || leafName(first.path);
  return card.isLayoutCard ? 'Your drive' : 'No destination yet';
}

function draw(line, card, levels) {
  const more = (card.dests ?? []).length - 1;
  fill(line, 'Filed as ',
    el('strong', { class: 'filed-path' }, [headOf(card), ...levels].join(' / ')),
    more > 0 ? ` and the same on ${more} more drive${more > 1 ? 's' : ''}` : null);
}

function askProgram(key, pattern, fields) {
  if (!asking.has(key)) {
    const answer = invoke('render_layout', { pattern, fields })
      .then((reply) => {
        const levels = reply && Array.isArray(reply.levels) ? reply.levels.map(String) : null;
        if (levels) rendered.set(key, levels);
        return levels;
      })
      // A pattern the program cannot use keeps the page's own picture.
      .catch(() => null)
      .finally(() => asking.delete(key));
    asking.set(key, answer);
  }
  return asking.get(key);
}

// Draws the card's line into `line` (an element the caller placed).
export function paintFiledAs(line, card) {
  const { pattern, fields } = filedInputs(card);
  const key = JSON.stringify([pattern, fields]);
  line.dataset.key = key;
  const known = rendered.get(key);
  draw(line, card, known ?? renderPattern(pattern, fields));
  if (known) return line;
  askProgram(key, pattern, fields).then((levels) => {
    if (levels && line.isConnected && line.dataset.key === key) draw(line, card, levels);
  });
  return line;
}

export function filedAsLine(card) {
  return paintFiledAs(el('p', { class: 'filed-as', 'data-token': card.token }), card);
}
