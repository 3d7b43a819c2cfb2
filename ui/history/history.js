// The History view: past offloads from the offload history, with search.
export const ACTIONS = Object.create(null);

export function init() {}

// Reads and draws the History list; runs whenever the view is shown.
export function loadHistory() {}
