// What a card's run is worth and what a whole run is worth, in one place:
// the queue row, the card report, the end-of-queue alert and the session
// report all take their words from here, so no two of them can disagree.
// Pure, so Node tests reach every rule.
import { noFootageCopied } from '../state/cards.js';

// This run copied only the files that were new on the card; the older ones
// were not read back in it.
export function isFilteredRun(card) {
  return !!card.report && Number(card.report.filtered ?? 0) > 0;
}

// One card's standing after a run: "verified", "single", "failed", or
// "queued" for a card that never started.
//   verified  the program verified it on two independent drives, the run
//             copied the whole card and there was footage on it;
//   single    one verified copy, or a verified run that speaks for less
//             than the whole card (only new files, or no footage at all);
//   failed    the program said so, or the run ended in an error.
export function cardStanding(card) {
  if (card.error || card.status === 'failed') return 'failed';
  const report = card.report;
  if (!report) return 'queued';
  if (report.safety === 'verified') return isFilteredRun(card) || noFootageCopied(card) ? 'single' : 'verified';
  if (report.safety === 'single') return 'single';
  return 'failed';
}

// The run's verdict over its cards (those not held): "verified" when every
// card verified; "failed" when any failed or never started, since a card
// that was never copied is no copy at all; otherwise "single".
export function runVerdict(cards) {
  const standings = cards.map(cardStanding);
  if (standings.length > 0 && standings.every((s) => s === 'verified')) return 'verified';
  if (standings.length === 0 || standings.some((s) => s === 'failed' || s === 'queued')) return 'failed';
  return 'single';
}

// A finished card's words: `word` (its one-word state: "verified",
// "single", "failed", "queued"), `status` (the row's status text) and
// `tone` ("safe", "caution", "fail", or '' for a card without a result).
export function verdictWords(card) {
  const word = cardStanding(card);
  if (word === 'queued') return { word, status: '', tone: '' };
  if (word === 'failed') return { word, status: 'Failed · keep the card', tone: 'fail' };
  if (card.report && noFootageCopied(card)) return { word, status: 'No footage copied', tone: 'caution' };
  if (isFilteredRun(card) && card.report.safety === 'verified') {
    return { word, status: 'New files verified · card not cleared', tone: 'safe' };
  }
  if (word === 'verified') return { word, status: 'Verified', tone: 'safe' };
  return { word, status: 'Single copy · keep the card', tone: 'caution' };
}
