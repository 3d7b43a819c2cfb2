// The end of a run: verdicts, the incremental-copy offer, the end-of-queue
// alert, the session report and wrapping verified cards.
export const ACTIONS = Object.create(null);

export function init() {}

// Takes the wrap permissions from the settings read at start.
export function applySettings(_settings) {}
