// How a card leaves the set-up: its remove button (asking first while it
// copies or waits in the run), "Clear finished", and "Remove" on a finished
// card, which only takes it off the Cards pane. Leaving the page never
// changes the card record: a run that counted the card keeps counting it.
import { invoke } from '../bridge.js';
import { ask } from '../dialogs/question.js';
import { showNotice } from '../dialogs/notice.js';
import { errorText } from '../errors.js';
import { pumpQueue } from '../queue/queue.js';
import { normPath } from '../paths.js';
import { cards, cardsChanged, clearAddingMark, isLiveInRun, runGoing } from '../state/cards.js';
import { queueChanged, updateQueuePaused } from '../state/queue.js';

function afterLeaving() {
  updateQueuePaused();
  pumpQueue();
  cardsChanged();
  queueChanged();
}

function quotedName(card) {
  return `"${String(card.name ?? '').trim() || 'this card'}"`;
}

// Removes a card from the set-up. While a run is going, a card that copies
// or waits its turn in it is only removed once the operator says so.
export async function removeCard(card) {
  if (!card || card.removed) return false;
  const copying = card.status === 'copying';
  if (runGoing() && !card.hold && (copying || card.status === 'queued')) {
    const question = copying
      ? `Stop copying ${quotedName(card)} and take it out of this run?\n\nFiles already copied and verified stay where they are. The rest of the run carries on.`
      : `Take ${quotedName(card)} out of this run?\n\nIt is still waiting its turn, so nothing has been copied from it yet. The rest of the run carries on.`;
    if (!(await ask(question, { ok: 'Take it out' }))) return false;
  }
  // The list may have changed while the question was open.
  const at = cards.indexOf(card);
  if (at === -1 || card.removed) return false;
  const wasCopying = card.status === 'copying' && isLiveInRun(card);
  card.removed = true;
  card.adding = null;
  clearAddingMark(card, normPath(card.source));
  if (wasCopying) {
    invoke('cancel_card', { token: card.token }).catch((reason) => {
      showNotice(`Could not cancel that card; it will finish on its own. ${errorText(reason)}`);
    });
  }
  cards.splice(cards.indexOf(card), 1);
  afterLeaving();
  return true;
}

// "Clear finished": every card with a report that is not live in the run
// leaves the list at once; its report stays in History.
export function clearFinished() {
  let changed = false;
  for (let i = cards.length - 1; i >= 0; i -= 1) {
    const card = cards[i];
    if (!card.report || isLiveInRun(card)) continue;
    card.removed = true;
    cards.splice(i, 1);
    changed = true;
  }
  if (changed) afterLeaving();
}

// "Remove" on a finished card: off the Cards pane only; its queue row and
// report stay.
export function takeOffSetup(card) {
  card.offSetup = true;
  cardsChanged();
}
