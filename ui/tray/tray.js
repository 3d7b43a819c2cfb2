// The drive tray ("Attached disks"): every disk the program lists, as chips,
// kept current by polling every 2.5 s. Nothing acts on a plain click: a chip
// is dragged onto Cards or onto a card's "Copy to" box, ejected with its
// button, or, for a card wrapped after a verified copy, unwrapped.
import { invoke, invokeDirect } from '../bridge.js';
import { byId, el, fill } from '../dom.js';
import { showAlert } from '../dialogs/alert.js';
import { ask } from '../dialogs/question.js';
import { errorText } from '../errors.js';
import { normPath } from '../paths.js';
import { cards, cardsChanged } from '../state/cards.js';
import { refreshAllCardStatuses, refreshCardStatus } from '../status/status.js';
import { forgetWrap, isOneCopyWrap } from '../state/one_copy_wraps.js';
import { removeCard } from '../cards/removing.js';
import { noticeUnpluggedCards } from '../cards/unplugged.js';
import { refreshDestPresence } from '../destinations/destinations.js';
import { rememberedDests } from '../state/destinations.js';
import { subscribe } from '../state/notify.js';
import {
  barPercent, chipBadge, chipName, chipSub, chipTooltip, kindOf, offersUnwrap, sortForTray, veilState,
} from '../rules/chip_text.js';
import { draggingDrive, endDrag, initDrag, refreshDropTargets, startDrag } from './drag.js';
import { driveForPath, drivesData, forgetDrive, isSystemDisk, sameDevice, setDrivesData, tellWatchers } from '../state/drives.js';
import { applyHiddenDrives, followHiddenDrives, renderHideList } from './hide_list.js';
import { fitWindow, sizeSetupToWindow } from './window_fit.js';
import { queueChanged } from '../state/queue.js';

export { fitWindow };

export const POLL_MS = 2500;

let drivesSig = null;   // the JSON text of the list last drawn
let drivesBusy = false; // a poll is in flight
let pollTimer = null;
let unwrappingPath = null;

// A card chip is in use while a card of the set-up that is neither removed
// nor unplugged reads from it; any other chip also while it is one of the
// remembered destinations.
function inUse(drive) {
  const path = normPath(drive.path);
  const asCard = cards.some((card) => !card.removed && !card.unplugged && normPath(card.source) === path);
  if (asCard || drive.kind === 'sd') return asCard;
  return rememberedDests().some((dest) => normPath(dest.path) === path);
}

function chip(drive) {
  const used = inUse(drive);
  const oneCopy = !!drive.wrapped && isOneCopyWrap(drive.path);
  const system = isSystemDisk(drive);
  const wrapped = !!drive.wrapped;
  const badge = chipBadge(drive, used);
  const percent = barPercent(drive);
  const node = el('div', {
    class: ['chip', used && 'is-in-use', system && 'is-system', wrapped && 'is-wrapped'],
    draggable: wrapped ? 'false' : 'true',
    title: chipTooltip(drive, { oneCopy }),
    'data-path': drive.path,
    role: 'listitem',
  },
  el('div', { class: 'chip-top' },
    el('span', { class: ['icon', kindOf(drive.kind).icon], 'aria-hidden': 'true' }),
    badge ? el('span', { class: 'chip-badge' }, badge) : null,
    drive.ejectable ? el('button', {
      type: 'button', class: 'icon-btn icon-btn-small chip-eject', title: 'Eject', 'aria-label': 'Eject', draggable: 'false',
      on: { click: (event) => { event.stopPropagation(); ejectDrive(drive); } },
    }, el('span', { class: 'icon icon-eject', 'aria-hidden': 'true' })) : null),
  el('div', { class: 'chip-name' }, chipName(drive)),
  el('div', { class: 'chip-sub' }, chipSub(drive, { oneCopy })),
  percent === null ? null : el('div', { class: 'chip-bar' }, barFill(percent)),
  wrapped ? veil(drive, oneCopy) : null);
  if (!wrapped) {
    node.addEventListener('dragstart', (event) => startDrag(drive, node, event));
    node.addEventListener('dragend', endDrag);
  }
  return node;
}

function barFill(percent) {
  const fill = el('div', { class: 'chip-bar-fill' });
  fill.style.width = `${percent}%`;
  return fill;
}

function veil(drive, oneCopy) {
  const running = unwrappingPath === drive.path;
  return el('div', { class: 'chip-veil' },
    el('span', { class: 'chip-veil-name' }, chipName(drive)),
    el('span', null, veilState(drive, running, { oneCopy })),
    offersUnwrap(drive, running) ? el('button', {
      type: 'button', class: 'btn btn-ghost btn-small chip-unwrap',
      title: 'Restore this card so it reads normally again - it asks first',
      on: { click: (event) => { event.stopPropagation(); unwrapCard(drive); } },
    }, 'Unwrap…') : null);
}

// Draws every chip from the drive picture. Not while a chip is dragged:
// the tray never reshuffles under the pointer; the drag's end redraws it.
export function renderDrives() {
  const list = byId('drive-list');
  if (!list || draggingDrive()) return;
  const drives = drivesData();
  drivesSig = JSON.stringify(drives);
  list.setAttribute('role', 'list');
  const count = byId('disk-count');
  if (count) count.textContent = String(drives.length);
  if (drives.length === 0) {
    fill(list, el('div', { class: 'tray-empty' },
      el('p', null, 'Nothing is plugged in.'),
      el('p', { class: 'tray-empty-sub' }, 'A card or a drive appears here as soon as it is.')));
  } else {
    fill(list, sortForTray(drives).map(chip));
  }
  renderHideList();
}

// One poll of the drive list. Never while a chip is dragged (the tray would
// reshuffle under the pointer) and never two at once. A refused poll keeps
// the last good list and does nothing else.
export async function refreshDrives() {
  if (draggingDrive() || drivesBusy) return;
  drivesBusy = true;
  let list;
  try {
    list = await invoke('drives');
  } catch (reason) {
    console.warn('drives failed', errorText(reason));
    return;
  } finally {
    drivesBusy = false;
  }
  if (!Array.isArray(list)) return;
  setDrivesData(list);
  if (JSON.stringify(list) !== drivesSig) {
    renderDrives();
    refreshDestPresence();
  }
  noticeUnpluggedCards();
  tellWatchers();
}

export function startDrivePolling() {
  refreshDrives();
  clearInterval(pollTimer);
  pollTimer = setInterval(refreshDrives, POLL_MS);
}

// Removes the cards of the set-up read from a drive that was ejected (last
// card first, as by their own remove button); cards already marked
// unplugged stay. `listed` is the drive list as it was before the eject.
export async function dropSourcesOnDrive(drive, listed) {
  const known = [...listed.filter((d) => d.path !== drive.path), drive];
  const onDrive = (card) => {
    const holder = driveForPath(card.source, known);
    return !!holder && holder.path === drive.path;
  };
  const leaving = cards.filter((card) => !card.removed && !card.unplugged && card.source && onDrive(card));
  for (const card of leaving.reverse()) await removeCard(card);
}

export async function ejectDrive(drive) {
  try {
    await invokeDirect('eject_drive', { path: drive.path });
  } catch (reason) {
    showAlert(`Couldn't eject ${drive.letter || drive.label || drive.path}: ${errorText(reason) || 'it may be in use'}`);
    return;
  }
  const listed = drivesData();
  forgetDrive(drive.path);
  renderDrives();
  tellWatchers();
  await dropSourcesOnDrive(drive, listed);
  cardsChanged();
  queueChanged();
}

// The path of the card being unwrapped, or null.
export function unwrappingDrivePath() {
  return unwrappingPath;
}

// Unwraps a card wrapped after a verified copy, after asking. One at a time.
export async function unwrapCard(drive) {
  if (unwrappingPath !== null) return;
  const label = drive.label ? `"${drive.label}"` : 'this card';
  const question = [`Unwrap ${label}?`];
  if (drive.wrapped_nb) question.push('This card was wrapped without a backup: the footage on it is not in any Velk offload.');
  question.push('Velk will first check this really is a card it wrapped, and refuses to touch anything else. ' +
    'Then it restores the card so it reads normally again - your footage is not changed.');
  if (String(drive.path).startsWith('/dev/')) question.push('Your computer will ask for your password.');
  if (!(await ask(question.join('\n\n'), { ok: 'Unwrap' }))) return;
  if (unwrappingPath !== null) return;

  unwrappingPath = drive.path;
  renderDrives();
  tellWatchers();
  try {
    await invokeDirect('reverse_fake_format', { handle: drive.path });
  } catch (reason) {
    unwrappingPath = null;
    renderDrives();
    tellWatchers();
    showAlert('Could not unwrap this card.', errorText(reason));
    return;
  }
  unwrappingPath = null;
  forgetWrap(drive.path);
  tellWatchers();
  refreshAllCardStatuses();
  for (const card of cards) {
    if (card.removed || !card.wrapped || !sameDevice(card.wrapHandle, drive.path)) continue;
    card.wrapped = false;
    card.wrapHandle = null;
    refreshCardStatus(card);
  }
  cardsChanged();
  queueChanged();
  await refreshDrives();
  showAlert(`${drive.label ? `"${drive.label}"` : 'This card'} is unwrapped.`,
    'It reads as a normal card again - nothing on it was changed. The camera will no longer offer to format it.');
}

export const ACTIONS = Object.create(null);
ACTIONS['refresh-drives'] = () => refreshDrives();

// The tray follows the set-up (In use marks, and the drop targets of rows
// drawn mid-drag) and polls again when the drive picture is known to be old.
export function init() {
  initDrag(renderDrives);
  subscribe('cards-drawn', () => {
    refreshDropTargets();
    renderDrives();
  });
  subscribe('drives-stale', () => refreshDrives());
  followHiddenDrives();
  sizeSetupToWindow();
  window.addEventListener('resize', sizeSetupToWindow);
}

// Takes the hidden drives from the settings read at start.
export function applySettings(settings) {
  applyHiddenDrives(settings);
}
