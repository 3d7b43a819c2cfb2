// The Settings page's sections, in rail order.
export const SETTINGS_SECTIONS = Object.freeze([
  'appearance', 'offload', 'layouts', 'wrap', 'alerts', 'maintenance', 'rate', 'help', 'contact',
]);

// Any value that is not a section means the first one.
export function normalizeSection(section) {
  return SETTINGS_SECTIONS.includes(section) ? section : 'appearance';
}
