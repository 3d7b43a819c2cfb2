// The queue: cards waiting for Start, the run, its progress and controls,
// and the checks before a run.
export const ACTIONS = Object.create(null);

export function init() {}

// Takes the cards-at-a-time choice from the settings read at start.
export function applySettings(_settings) {}

// Shows or hides the Start block and its reason line.
export function updateStartState() {}
