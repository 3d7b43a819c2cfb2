// The words of the end-of-queue alert, for the desktop and the phone alike.
// Pure.
import { noFootageCopied } from '../state/cards.js';
import { cardStanding, isFilteredRun } from './run_verdict.js';

const CARD_LINES = 8;

const plural = (n, one, many) => (n === 1 ? one : many);

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

// Why the good cards that are not green are not: a single verified copy, a
// run of only the new files (its copies verified, the card not cleared), or
// no footage copied at all. Each reason is said in its own words.
function amberReasons(cards, standings, verified) {
  const amber = cards.filter((_, i) => standings[i] === 'single');
  const greenRun = (card) => card.report.safety === 'verified';
  const newOnly = amber.filter((card) => greenRun(card) && isFilteredRun(card));
  const empty = amber.filter((card) => greenRun(card) && !newOnly.includes(card) && noFootageCopied(card));
  const oneCopy = amber.length - newOnly.length - empty.length;
  const reasons = [];
  if (oneCopy > 0) reasons.push(verified > 0 || oneCopy < amber.length ? `${oneCopy} on a single copy` : 'single copy only');
  if (newOnly.length === 1) {
    const { report } = newOnly[0];
    reasons.push(`${count(report.dest_verified)}/${count(report.dest_count)} copies verified, card not cleared`);
  } else if (newOnly.length > 1) {
    reasons.push(`${newOnly.length} with only new files copied, cards not cleared`);
  }
  if (empty.length) reasons.push(`${empty.length} with no footage copied`);
  return reasons;
}

// The alert for a run's cards (see cardsOfRun), or null when the run has no
// card left: everything was taken out, so nothing was copied. `machine` is
// the computer's name, or empty.
export function queueAlert(cards, machine = '') {
  if (!cards.length) return null;
  const standings = cards.map(cardStanding);
  const count = (word) => standings.filter((s) => s === word).length;
  const verified = count('verified');
  const single = count('single');
  const failed = count('failed');
  const good = verified + single;
  let title = 'Velk: verified, single copy - keep the cards';
  if (failed > 0) title = 'Velk: problem - do NOT format';
  else if (verified === cards.length) title = 'Velk: verified - safe to format';
  let tally = `${good} of ${cards.length} ${plural(cards.length, 'card', 'cards')} verified`;
  if (failed > 0) tally += ` · ${failed} failed`;
  else if (single > 0) tally += amberReasons(cards, standings, verified).map((reason) => ` · ${reason}`).join('');
  const lines = [];
  if (machine) lines.push(machine);
  lines.push(tally);
  cards.slice(0, CARD_LINES).forEach((card, i) => {
    lines.push(`${String(card.name ?? '').trim() || 'Card'} - ${standings[i]}`);
  });
  if (cards.length > CARD_LINES) lines.push(`and ${cards.length - CARD_LINES} more`);
  return { title, body: lines.join('\n') };
}
