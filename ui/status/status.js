// What the destinations hold of each card: the program's card status, asked
// when a card is read, after a wrap or unwrap, when an unplugged card comes
// back, when its destinations change and when a run ends; the late answers
// of network destinations that were still waking up; and whether the card
// log knows every file of a card the drives hold a copy of.
import { BRIDGE, invoke, invokeQuiet } from '../bridge.js';
import { showNotice } from '../dialogs/notice.js';
import { errorText } from '../errors.js';
import { cardDests, cardSettled, cards, cardsChanged, isLiveInRun, runGoing } from '../state/cards.js';
import { queueChanged } from '../state/queue.js';
import { mergeLateStatus } from './status_merge.js';
import { cardContents, syncResume } from './earlier_copy.js';

// Asks the card's status on its own destinations. Each ask is numbered and
// only the newest answer is taken. The first ask of a read takes the
// earlier session it finds; a later ask never replaces one, and gives one
// only to a card that has none and is still being set up (its destinations
// changed after the read).
export async function askStatus(card, first) {
  card.statusAsk += 1;
  const ask = card.statusAsk;
  let status;
  try {
    status = await invoke('card_status', { path: card.source, destinations: cardDests(card) });
  } catch (reason) {
    if (first && !card.removed && ask === card.statusAsk) {
      const name = String(card.name ?? '').trim() || 'this card';
      showNotice(`The destinations could not be checked for an earlier copy of ${name}: ${errorText(reason)}`);
    }
    return;
  }
  if (card.removed || ask !== card.statusAsk || !status || typeof status !== 'object') return;
  if (!first && card.unplugged) return;
  card.status_info = status;
  const found = status.session ?? null;
  if (first || (found && !card.session && !cardSettled(card) && !card.inQueue)) {
    card.session = found;
    syncResume(card);
  }
  probeCardLog(card, status);
  followPendingCheck(card, status);
}

// A card the drives hold a copy of: does the card log know every file on
// it? Only then may an earlier copy let the card be wrapped (../wrap/wrap_state.js).
async function probeCardLog(card, status) {
  card.logProbe = null;
  if (!(Number(status.copies) > 0)) return;
  const ask = card.statusAsk;
  const probe = await invokeQuiet('probe_card_log', { source: card.source, contents: cardContents(card) });
  if (card.removed || ask !== card.statusAsk || !probe || typeof probe !== 'object') return;
  card.logProbe = probe;
  cardsChanged();
}

// Follows up network destinations the status listed as still silent: they
// get a minute of their own. What answers is added to the card's status;
// what stays silent is listed as asleep. Nothing waits for this.
export async function followPendingCheck(card, status) {
  const pending = Array.isArray(status.pending) ? status.pending.filter((path) => typeof path === 'string') : [];
  if (pending.length === 0) return;
  const ask = card.statusAsk;
  let more = null;
  try {
    more = await invoke('card_status_more', { path: card.source, destinations: pending });
  } catch {
    more = null;
  }
  if (card.removed || card.unplugged || ask !== card.statusAsk) return;
  card.status_info = mergeLateStatus(status, more, pending);
  const found = more && typeof more === 'object' ? more.session : null;
  if (!status.session && found && !cardSettled(card) && !card.inQueue) {
    card.session = found;
    syncResume(card);
  }
  cardsChanged();
  if (runGoing()) queueChanged();
}

// Asks a card's status again: after a wrap or unwrap, when an unplugged card
// comes back, or when its destinations change. Not for a card live in the
// run (asked when its copy ends), an unplugged card (its reader may hold
// another card) or a card this page wrapped (the page holds its state).
export async function refreshCardStatus(card) {
  if (!BRIDGE || !card || card.removed) return;
  if (isLiveInRun(card) || card.unplugged) return;
  if (!card.wrapped) await askStatus(card, false);
  cardsChanged();
}

// Every card asked again; settles when every card has answered.
export function refreshAllCardStatuses() {
  return Promise.allSettled(cards.filter((card) => !card.removed).map((card) => refreshCardStatus(card)));
}
