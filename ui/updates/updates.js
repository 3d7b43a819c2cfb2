// The update banner and dots, the manual update check and the in-place
// update.
export const ACTIONS = Object.create(null);

export function init() {}

// The daily update check at start.
export function checkForUpdate() {}
