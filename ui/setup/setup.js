// The set-up guide shown to a new installation.
export const ACTIONS = Object.create(null);

export function init() {}

// Opens the guide when the settings say it is due (or when there are none);
// answers whether it opened.
export async function maybeShowSetupGuide(_settings) {
  return false;
}
