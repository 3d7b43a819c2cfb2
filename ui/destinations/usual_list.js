// The usual drives: saving the operator's list, and its list on the
// Settings page (the element `usual-list`, when the page has it): one row
// per usual drive with its remove button, and a button that adds a chosen
// folder.
import { invoke, invokeQuiet } from '../bridge.js';
import { byId, el, fill } from '../dom.js';
import { showNotice } from '../dialogs/notice.js';
import { errorText } from '../errors.js';
import { normPath } from '../paths.js';
import { kindOf } from '../rules/chip_text.js';
import { destFromPath, destPathProblem } from '../rules/dest_rules.js';
import { cardsChanged } from '../state/cards.js';
import { setUsualDestinations, usualDestinations } from '../state/destinations.js';
import { drivesData } from '../state/drives.js';
import { subscribe } from '../state/notify.js';
import { followSettings } from '../state/settings.js';

function refusedUsual(path) {
  const problem = destPathProblem(path);
  if (problem) showNotice(problem);
  return problem !== '';
}

// Saves a new list of usual drives. A path newly added with a "." or ".."
// step is refused; paths saved before with one may stay.
export async function setUsualDests(paths) {
  const known = new Set(usualDestinations().map(normPath));
  for (const path of paths) {
    if (!known.has(normPath(path)) && refusedUsual(path)) return false;
  }
  let stored;
  try {
    stored = await invoke('set_usual_destinations', { paths });
  } catch (reason) {
    showNotice(`Could not save the usual drives. ${errorText(reason)}`);
    return false;
  }
  setUsualDestinations(Array.isArray(stored) && stored.length ? stored : [...paths]);
  cardsChanged();
  return true;
}

async function addChosenFolder() {
  const path = await invokeQuiet('pick_folder');
  if (typeof path !== 'string' || path === '') return;
  const problem = destPathProblem(path);
  if (problem) {
    showNotice(problem);
    return;
  }
  const usual = usualDestinations();
  if (usual.some((known) => normPath(known) === normPath(path))) return;
  await setUsualDests([...usual, path]);
}

// Drawn afresh when the usual drives change and at every opening of the
// Settings page.
export function followUsualDrives() {
  subscribe('usual-dests', renderUsualDrives);
  followSettings((_settings, reason) => {
    if (reason === 'open') renderUsualDrives();
  });
}

export function renderUsualDrives() {
  const list = byId('usual-list');
  if (!list) return;
  const usual = usualDestinations();
  const rows = usual.map((path) => {
    const entry = destFromPath(path, drivesData());
    const problem = destPathProblem(path);
    return el('div', { class: ['usual-row', problem && 'is-held'] },
      el('span', { class: ['icon', kindOf(entry.kind).icon], 'aria-hidden': 'true' }),
      el('div', { class: 'dest-text' },
        el('span', { class: 'dest-label' }, entry.label),
        el('span', { class: 'dest-path readout' }, path),
        problem ? el('span', { class: 'dest-note' }, `${problem} Remove it, then add the folder again.`) : null),
      el('button', {
        type: 'button', class: 'icon-btn icon-btn-small', title: 'Remove this drive', 'aria-label': 'Remove this drive',
        on: { click: () => setUsualDests(usual.filter((other) => other !== path)) },
      }, el('span', { class: 'icon icon-close', 'aria-hidden': 'true' })));
  });
  fill(list, rows, el('button', { type: 'button', class: 'btn btn-ghost btn-small', on: { click: addChosenFolder } },
    usual.length ? 'Choose another folder' : 'Choose a drive or folder'));
}
