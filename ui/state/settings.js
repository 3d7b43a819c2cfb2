// The settings the page follows. The Settings page reads and saves the
// record; every other area that depends on a setting (the wrap permissions,
// the cards at a time, the folder layouts, the two drive lists of the page)
// follows it here instead of being called.
import { changed, subscribe } from './notify.js';

// fn(settings, reason) runs with the page's current view of the settings
// record whenever it is read ("open", "reload"), a control changes it
// ("change") or a save went through ("saved"). Answers the function that
// stops it.
export function followSettings(fn) {
  return subscribe('settings', fn);
}

export function settingsChanged(settings, reason) {
  changed('settings', settings, reason);
}
