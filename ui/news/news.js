// The news corner at the foot of the queue pane.
export const ACTIONS = Object.create(null);

export function init() {}

// Reads the news once at start.
export function loadNews() {}
