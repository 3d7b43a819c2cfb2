// The page's one notifier. A state module that changed calls changed(topic);
// every area that draws from that state subscribed to the topic at its
// init() and redraws itself. So an area never calls another area's drawing,
// and a new redraw need is a new subscription, not a new import.
//
// Subscribers run in the order they subscribed, at once and in full, before
// changed() returns. One that throws is reported and the rest still run.
// Topics in use (the module that announces each):
//   cards        state/cards.js         a card was added, removed or changed
//   cards-drawn  cards/cards.js         the Cards pane was drawn afresh
//   queue        state/queue.js         the queue or the run changed
//   progress     state/queue.js         a card's progress moved (the card)
//   drives       state/drives.js        a drive poll answered, or a drive left
//   drives-stale state/drives.js        the drive picture is known to be old
//   settings     state/settings.js      the settings were read, changed or saved
//   usual-dests  state/destinations.js  the usual drives changed
//   layouts      layout/layout_state.js a card's folders changed (the card),
//                                       or every layout (null)

const topics = new Map();

// Runs fn(...details) at every changed(topic, ...details); answers the
// function that stops it.
export function subscribe(topic, fn) {
  if (typeof fn !== 'function') throw new TypeError(`a subscriber of "${topic}" must be a function`);
  if (!topics.has(topic)) topics.set(topic, new Set());
  const set = topics.get(topic);
  const entry = (...details) => fn(...details);
  set.add(entry);
  return () => set.delete(entry);
}

// Tells every subscriber of `topic`. A subscriber added or removed while
// the topic is being told takes effect from the next change.
export function changed(topic, ...details) {
  const set = topics.get(topic);
  if (!set) return;
  for (const fn of Array.from(set)) {
    try {
      fn(...details);
    } catch (error) {
      console.error(`a subscriber of "${topic}" failed`, error);
    }
  }
}
