// The backup re-check dialog and the Black box.
export const ACTIONS = Object.create(null);

export function init() {}

