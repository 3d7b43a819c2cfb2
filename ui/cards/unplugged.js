// The unplugged-card watch, after every good tray poll: a card pulled out of
// its reader keeps its set-up, frozen and out of the queue, until the same
// card comes back; another card in the same reader is never taken for it.
import { BRIDGE, invokeQuiet } from '../bridge.js';
import { pumpQueue, requeueCard } from '../queue/queue.js';
import { drivesData } from '../state/drives.js';
import { cardFinished, cards, cardsChanged, waitsInQueue } from '../state/cards.js';
import { cardOffline } from './identity.js';
import { refreshCardStatus } from '../status/status.js';
import { backToSetup, queueChanged, updateQueuePaused } from '../state/queue.js';

// The listing fingerprint of a card without a serial: how a queued run
// tells this card from another in the same reader.
export async function learnCardListing(card) {
  const listing = await invokeQuiet('card_fingerprint', { path: card.source });
  if (typeof listing === 'string' && listing !== '' && card.expect) card.expect.listing = listing;
}

// A card back in its reader is asked again; once that has answered, a card
// still there that was waiting in the queue when it was pulled goes back in.
async function revive(card) {
  card.unplugged = false;
  card.offlineWhy = '';
  await refreshCardStatus(card);
  if (card.removed || !card.requeue || cardOffline(card, drivesData()) !== null) return;
  card.requeue = false;
  requeueCard(card);
  cardsChanged();
  queueChanged();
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
  cardsChanged();
  queueChanged();
}
