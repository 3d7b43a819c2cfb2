// The "Filed as" line: where a card's footage will land. The page draws its
// own rendering of the card's pattern at once, then the program's answer
// (`render_layout`), which always wins. The program refuses names its runs
// refuse, with the run's own words: the line then says what is wrong, and
// never shows a folder the run would not make. Answers are kept for the
// page's lifetime by pattern and values, so a repaint draws from them at
// once; an answer is drawn only into a line that still shows its pattern and
// values.
import { invoke } from '../bridge.js';
import { el, fill } from '../dom.js';
import { errorText } from '../errors.js';
import { leafName } from '../paths.js';
import { cardFiling } from './filing.js';
import { namingProblem, renderPattern } from './layout_rules.js';

const answered = new Map();   // key -> {levels} or {problem}, the program's answer
const asking = new Map();     // key -> the answer on its way

function headOf(card) {
  const first = card.dests && card.dests[0];
  if (first) return first.label || leafName(first.path);
  return card.isLayoutCard ? 'Your drive' : 'No destination yet';
}

// The program's sentence as a line of its own: a capital first, a full stop.
function problemWords(problem) {
  const text = String(problem).trim().replace(/\.+$/, '');
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}. Change it before this card is copied.`;
}

function draw(line, card, answer) {
  line.classList.toggle('is-refused', !!answer.problem);
  if (answer.problem) {
    fill(line, 'Filed as ', el('strong', { class: 'filed-path' }, headOf(card)), ' · ',
      el('span', { class: 'filed-problem' }, problemWords(answer.problem)));
    return;
  }
  const more = (card.dests ?? []).length - 1;
  fill(line, 'Filed as ',
    el('strong', { class: 'filed-path' }, [headOf(card), ...answer.levels].join(' / ')),
    more > 0 ? ` and the same on ${more} more drive${more > 1 ? 's' : ''}` : null);
}

// The page's own first answer, by its copy of the program's rules.
function firstAnswer(pattern, fields) {
  const problem = namingProblem(pattern, fields);
  return problem ? { problem } : { levels: renderPattern(pattern, fields) };
}

// The program's answer, or null without one (the browser preview).
function askProgram(key, pattern, fields) {
  if (!asking.has(key)) {
    const answer = invoke('render_layout', { pattern, fields })
      .then((reply) => (reply && Array.isArray(reply.levels) ? { levels: reply.levels.map(String) } : null),
        (reason) => ({ problem: errorText(reason) || 'this layout cannot be used' }))
      .then((known) => {
        if (known) answered.set(key, known);
        return known;
      })
      .finally(() => asking.delete(key));
    asking.set(key, answer);
  }
  return asking.get(key);
}

// Draws the card's line into `line` (an element the caller placed).
export function paintFiledAs(line, card) {
  const { pattern, fields } = cardFiling(card);
  const key = JSON.stringify([pattern, fields]);
  line.dataset.key = key;
  const known = answered.get(key);
  draw(line, card, known ?? firstAnswer(pattern, fields));
  if (known) return line;
  askProgram(key, pattern, fields).then((answer) => {
    if (answer && line.isConnected && line.dataset.key === key) draw(line, card, answer);
  });
  return line;
}

export function filedAsLine(card) {
  return paintFiledAs(el('p', { class: 'filed-as', 'data-token': card.token }), card);
}
