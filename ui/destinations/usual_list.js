// The usual drives list of the Settings page (the element `usual-list`,
// when the page has it): one row per usual drive with its remove button,
// and a button that adds a chosen folder.
import { invokeQuiet } from '../bridge.js';
import { byId, el, fill } from '../dom.js';
import { showNotice } from '../dialogs/notice.js';
import { normPath } from '../paths.js';
import { kindOf } from '../tray/chip_text.js';
import { drivesData } from '../tray/drives.js';
import { destFromPath, destPathProblem } from './dest_rules.js';
import { setUsualDests, usualDestinations } from './destinations.js';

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
