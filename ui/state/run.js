// The run that is going, and its own list of cards. The list keeps every
// card that took part in the run (its starters and the cards that joined it
// while it went), so the verdict, the alert and the session report still
// count a card that was taken off the page after it finished. Pure.
//
// A run record: {cardsAtATime: "one" | "all", date, client, project,
//   un (ends the progress subscription), promises (the run's card tasks in
//   flight), cards (the list above)}.

let current = null;
let last = null;

export function activeRun() {
  return current;
}

// The record of the run that ended last, or null.
export function lastRun() {
  return last;
}

export function openRun({ cardsAtATime, date, client = '', project = '' }) {
  current = { cardsAtATime, date, client, project, un: () => {}, promises: new Set(), cards: [] };
  return current;
}

// Ends the run; answers its record, which stays whole for what follows it.
export function closeRun() {
  const run = current;
  current = null;
  if (run) last = run;
  return run;
}

// A card becomes part of the run (once).
export function joinRun(run, card) {
  if (run && !run.cards.includes(card)) run.cards.push(card);
}

// The cards a run's verdict speaks for: every card that took part and was
// not stood down or taken out, and not removed before it had a result (a
// card removed while it copied was taken out of the run by the operator).
export function cardsOfRun(run) {
  if (!run) return [];
  return run.cards.filter((card) => !card.hold && (!card.removed || !!card.report || !!card.error));
}

// Runs `work` as a task of the run: it stays in the run's set until it has
// ended and `onEnd` has run, so the drain cannot miss what onEnd releases.
export function addRunTask(run, work, onEnd = () => {}) {
  const task = Promise.resolve()
    .then(work)
    .finally(() => {
      run.promises.delete(task);
      onEnd();
    });
  run.promises.add(task);
  return task;
}
