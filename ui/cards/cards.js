// The Cards pane: the cards set up for this run, their destinations,
// their rows and assessment, the report pane and the camera dialog.
export const ACTIONS = Object.create(null);

export function init() {}

// Takes the names, destinations and contents choice from the settings read
// at start (null when they could not be read).
export function applySettings(_settings) {}

// Draws the card list.
export function renderCards() {}
