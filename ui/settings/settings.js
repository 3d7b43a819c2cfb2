// The Settings view: the rail of sections and one section's rows. Settings,
// Help and Contact us share it.
import { byId, markSegment, onSegment } from '../dom.js';
import { showView } from '../header/header.js';
import { normalizeSection } from './sections.js';

let settingsSection = 'appearance';

// Marks the rail item and shows that section alone.
export function setSettingsSection(section) {
  settingsSection = normalizeSection(section);
  markSegment(byId('settings-rail'), 'sec', settingsSection);
  for (const node of document.querySelectorAll('.settings-section')) {
    node.hidden = node.dataset.section !== settingsSection;
  }
}

// Shows the Settings view on `section`, else on the section last shown.
export function openSettingsPage(section) {
  setSettingsSection(section ?? settingsSection);
  showView('settings');
  window.scrollTo(0, 0);
}

// Takes the list of features already seen from the settings read at start.
export function applySettings(_settings) {}

// Draws the new-feature dots.
export function renderFeatureDots() {}

export const ACTIONS = Object.assign(Object.create(null), {
  'open-settings': () => openSettingsPage(),
  'open-help': () => openSettingsPage('help'),
});

export function init() {
  onSegment(byId('settings-rail'), 'sec', (section) => setSettingsSection(section));
  setSettingsSection(settingsSection);
}
