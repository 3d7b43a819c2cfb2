// Folder layouts on the page: the layout presets, saved and hidden
// layouts, the date style and the folder builder.
export const ACTIONS = Object.create(null);

export function init() {}

// Takes the layouts, date style and preset from the settings read at start
// (null when they could not be read: the preset "full").
export function applySettings(_settings) {}
