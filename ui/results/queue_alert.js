// The words of the end-of-queue alert, for the desktop and the phone alike.
// Pure.
import { cardStanding } from './run_verdict.js';

const CARD_LINES = 8;

const plural = (n, one, many) => (n === 1 ? one : many);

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
  else if (single > 0) tally += verified > 0 ? ` · ${single} on a single copy` : ' · single copy only';
  const lines = [];
  if (machine) lines.push(machine);
  lines.push(tally);
  cards.slice(0, CARD_LINES).forEach((card, i) => {
    lines.push(`${String(card.name ?? '').trim() || 'Card'} - ${standings[i]}`);
  });
  if (cards.length > CARD_LINES) lines.push(`and ${cards.length - CARD_LINES} more`);
  return { title, body: lines.join('\n') };
}
