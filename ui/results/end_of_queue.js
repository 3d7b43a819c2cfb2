// What frames a run on the page: the offer made at Start to copy only the
// files that are new, and what happens when the queue has ended.

// Made at Start over the run's cards before anything is copied. Answers
// whether any card is left to copy (false ends the Start with no run).
// Until the offer is built every card is copied whole.
export async function offerIncrementalFilter(runCards) {
  return runCards.some((card) => !card.removed && !card.hold);
}

// The end of the queue, called the moment a run has ended with the run's
// record (its own list of cards, date, client and project; see
// ../queue/active_run.js: cardsOfRun gives the cards its verdict counts).
// `statusesChecked` settles once every card's status has been asked again.
// This is where the end-of-queue alert goes (at once, not awaited by the
// queue), and, after `statusesChecked`, the session report request.
export function queueEnded(_run, _statusesChecked) {}
