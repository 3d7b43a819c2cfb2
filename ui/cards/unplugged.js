// The unplugged-card watch, after every good tray poll: a card pulled out of
// its reader keeps its set-up, frozen and out of the queue, until the same
// card comes back; another card in the same reader is never taken for it.
import { BRIDGE } from '../bridge.js';
import { backToSetup, pumpQueue, renderQueue, requeueCard, updateQueuePaused, updateStartState } from '../queue/queue.js';
import { drivesData } from '../tray/drives.js';
import { cardFinished, cards, waitsInQueue } from './card_state.js';
import { cardOffline } from './identity.js';
import { renderCards } from './cards.js';
import { learnCardListing, refreshCardStatus } from './reading.js';

// A card back in its reader is asked again; once that has answered, a card
// still there that was waiting in the queue when it was pulled goes back in.
async function revive(card) {
  card.unplugged = false;
  card.offlineWhy = '';
  await refreshCardStatus(card);
  if (card.removed || !card.requeue || cardOffline(card, drivesData()) !== null) return;
  card.requeue = false;
  requeueCard(card);
  renderCards();
  renderQueue();
  updateStartState();
}

export function noticeUnpluggedCards() {
  if (!BRIDGE) return;
  const drives = drivesData();
  let changed = false;
  for (let i = cards.length - 1; i >= 0; i -= 1) {
    const card = cards[i];
    if (card.removed || !card.fromDrive) continue;
    const knew = !!card.expect;
    const why = cardOffline(card, drives);
    if (!knew && card.expect && !card.expect.serial) learnCardListing(card);
    if (why && cardFinished(card)) {
      // Its run and report stay where they are; only the page lets it go.
      card.removed = true;
      cards.splice(i, 1);
      changed = true;
    } else if (why && card.unplugged) {
      if (card.offlineWhy !== why) {
        card.offlineWhy = why;
        changed = true;
      }
    } else if (why) {
      card.unplugged = true;
      card.offlineWhy = why;
      if (waitsInQueue(card)) {
        backToSetup(card);
        card.requeue = true;
      }
      changed = true;
    } else if (card.unplugged) {
      revive(card);
      changed = true;
    }
  }
  if (!changed) return;
  updateQueuePaused();
  pumpQueue();
  renderCards();
  renderQueue();
  updateStartState();
}
