// The "Hide a drive" list of the Settings page (the element `hide-list`,
// when the page has it): each listed drive that is not a card, with a Hide
// link unless a remembered destination lies on it, then each hidden drive
// with a Show link. Hiding is the program's: a hidden drive is no longer in
// the `drives` answer, and a card is never hidden.
import { invoke, invokeQuiet } from '../bridge.js';
import { byId, el, fill } from '../dom.js';
import { settingSaveFailed } from '../dialogs/notice.js';
import { driveForPath, drivesData, drivesStale } from '../state/drives.js';
import { rememberedDests } from '../state/destinations.js';
import { followSettings } from '../state/settings.js';

let hiddenDrives = [];  // HiddenDrive entries {key, label} from the settings

// The list is drawn afresh from every read of the Settings page.
export function followHiddenDrives() {
  followSettings((settings, reason) => {
    if (reason === 'open' || reason === 'reload') applyHiddenDrives(settings);
  });
}

export function applyHiddenDrives(settings) {
  if (settings && Array.isArray(settings.hidden_drives)) hiddenDrives = settings.hidden_drives;
  renderHideList();
}

function shownName(drive) {
  return drive.label || drive.letter || drive.path;
}

// One Hide or Show, then the settings and the tray read again.
export async function applyHideAction(action) {
  try {
    if (action.hide) await invoke('hide_drive', { path: action.hide.path, label: shownName(action.hide) });
    else await invoke('unhide_drive', { key: action.show.key });
  } catch (reason) {
    settingSaveFailed(reason);
    return;
  }
  applyHiddenDrives(await invokeQuiet('load_settings'));
  drivesStale();
}

function link(text, action) {
  return el('button', { type: 'button', class: 'linklike', on: { click: () => applyHideAction(action) } }, text);
}

export function renderHideList() {
  const list = byId('hide-list');
  if (!list) return;
  const drives = drivesData();
  const dests = rememberedDests();
  const rows = [];
  for (const drive of drives) {
    if (drive.kind === 'sd' || drive.wrapped || drive.camera) continue;
    const destination = dests.some((dest) => {
      const holder = driveForPath(dest.path, drives);
      return !!holder && holder.path === drive.path;
    });
    rows.push(el('div', { class: 'hide-row' },
      el('span', { class: 'hide-name' }, shownName(drive)),
      destination ? el('span', { class: 'hide-state' }, 'In use as a destination') : link('Hide', { hide: drive })));
  }
  for (const hidden of hiddenDrives) {
    rows.push(el('div', { class: 'hide-row is-hidden' },
      el('span', { class: 'hide-name' }, hidden.label || 'Drive'),
      el('span', { class: 'hide-state' }, 'Hidden'),
      link('Show', { show: hidden })));
  }
  fill(list, rows.length ? rows : el('p', { class: 'empty-note' }, 'No drives connected.'));
}
