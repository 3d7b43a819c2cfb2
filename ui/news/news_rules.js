// The news corner's decisions, apart from the page: which message is live
// today, whose turn it is, when the corner keeps quiet, and which links it
// may open.

// The launch counter kept in local storage: a whole number, 0 when absent
// or unreadable.
export function readTurn(stored) {
  const text = String(stored ?? '').trim();
  if (!/^\d+$/.test(text)) return 0;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : 0;
}

// Messages whose from ≤ today ≤ to ("YYYY-MM-DD" texts compare in order).
export function liveMessages(messages, today) {
  if (!Array.isArray(messages)) return [];
  return messages.filter((m) => m && typeof m.from === 'string' && typeof m.to === 'string' && m.from <= today && today <= m.to);
}

// Several live messages take turns, one per launch.
export function messageForTurn(messages, turn, today) {
  const live = liveMessages(messages, today);
  if (live.length === 0) return null;
  return live[turn % live.length];
}

export function isBranded(message) {
  return !!message && message.brand === 'dranfel';
}

// Whether the corner keeps quiet: closed this launch, switched off, a run
// going, or a card copying, paused or failed; a branded message also while
// a card reads amber, so an advertisement is never the brightest thing on
// screen while Velk says not to format. `queue` is what the queue last
// reported: {running, cardBusy, cardAmber}.
export function newsWithheld(message, { closed, switchedOn, queue }) {
  if (!message || closed || !switchedOn) return true;
  if (queue.running || queue.cardBusy) return true;
  return isBranded(message) && queue.cardAmber;
}

// Only https links open from the corner.
export function openableLink(url) {
  return typeof url === 'string' && url.startsWith('https://') && !/\s/.test(url);
}
