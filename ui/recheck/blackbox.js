// The Black box (Settings, Maintenance): the one place where a card is
// wrapped without having been offloaded, and where every wrapped card is
// unwrapped. Its consent scans the card first, so the question names what
// is at stake, and an unreadable card is never wrapped. Its lists follow
// the tray's picture of the attached disks.
import { BRIDGE, invoke, invokeDirect } from '../bridge.js';
import { refreshAllCardStatuses } from '../status/status.js';
import { byId, el, fill, setShown } from '../dom.js';
import { showAlert } from '../dialogs/alert.js';
import { closeModal, openModal, registerModal } from '../dialogs/modal.js';
import { errorText } from '../errors.js';
import { kindOf } from '../rules/chip_text.js';
import { drivesData, watchDrives } from '../state/drives.js';
import { refreshDrives, unwrapCard, unwrappingDrivePath } from '../tray/tray.js';
import {
  cardName, consentView, wrappableCards, wrappableLine, wrappableSignature, wrappedAlert, wrappedCards, wrappedLine,
  wrappedSignature,
} from './blackbox_text.js';

const MODAL = 'bb-modal';

let isOpen = false;
let drawn = { wrappable: null, wrapped: null };  // signatures of the lists on screen
let target = null;                               // {drive, name, scan} while the consent is open
let scanning = false;
let wrapping = false;

function buildSection(section) {
  fill(section,
    el('h3', { class: 'bb-head' }, 'Wrap without a backup'),
    el('p', { class: 'set-line' }, 'Marks a card as done ', el('strong', null, 'without offloading it first'),
      ', so the camera offers a fresh format on the next insert. For footage you have decided not to keep, such as test or ' +
      'practice cards. Reversible, and the footage is not touched; but Velk has no copy, and the card will say so until it is unwrapped.'),
    el('div', { class: 'bb-list', id: 'bb-wrappable' }),
    el('h3', { class: 'bb-head' }, 'Wrapped cards'),
    el('p', { class: 'set-line' }, 'Every wrapped card in the reader, however it was wrapped. Unwrap lives here and nowhere else, ' +
      'so a stray click in the tray cannot undo a wrap.'),
    el('div', { class: 'bb-list', id: 'bb-wrapped' }),
    el('p', { class: 'bb-hint' }, 'A card wrapped here is marked ', '"not backed up"',
      ' on the card itself. Velk can never mistake it for a verified wrap, on this machine or any other.'));
}

function wrappableRow(drive) {
  return el('div', { class: 'bb-row', 'data-path': drive.path },
    el('span', { class: ['icon', kindOf(drive.kind).icon], 'aria-hidden': 'true' }),
    el('span', { class: 'bb-name' }, cardName(drive)),
    el('span', { class: 'bb-sub readout' }, wrappableLine(drive)),
    el('button', { type: 'button', class: 'btn btn-ghost btn-small', on: { click: () => openBlackboxConsent(drive) } }, 'Wrap…'));
}

function wrappedRow(drive, unwrapping) {
  const running = unwrapping === drive.path;
  return el('div', { class: 'bb-row', 'data-path': drive.path },
    el('span', { class: 'bb-name' }, cardName(drive)),
    el('span', { class: 'bb-sub readout' }, wrappedLine(drive)),
    el('button', {
      type: 'button', class: 'btn btn-ghost btn-small', disabled: running, on: { click: () => unwrapCard(drive) },
    }, running ? 'Unwrapping…' : 'Unwrap…'));
}

// Draws the two lists from the tray's last answer; a list whose rows would
// not change is left as it is.
export function renderBlackboxCards() {
  const section = byId('bb-section');
  if (!section) return;
  if (!byId('bb-wrappable')) buildSection(section);
  const drives = drivesData();
  const unwrapping = unwrappingDrivePath();
  const wrappable = wrappableCards(drives);
  const wrapped = wrappedCards(drives);
  const wrappableSig = wrappableSignature(wrappable);
  if (wrappableSig !== drawn.wrappable) {
    drawn.wrappable = wrappableSig;
    fill(byId('bb-wrappable'), wrappable.length
      ? wrappable.map(wrappableRow)
      : el('p', { class: 'empty-note' }, 'No cards in the reader.'));
  }
  const wrappedSig = wrappedSignature(wrapped, unwrapping);
  if (wrappedSig !== drawn.wrapped) {
    drawn.wrapped = wrappedSig;
    fill(byId('bb-wrapped'), wrapped.length
      ? wrapped.map((drive) => wrappedRow(drive, unwrapping))
      : el('p', { class: 'empty-note' }, 'No wrapped cards in the reader.'));
  }
}

// Follows the tray: after every good poll, eject and unwrap.
export function bbRefreshIfOpen() {
  if (isOpen) renderBlackboxCards();
}

// Opens or closes the Black box; opening draws it afresh.
export function bbToggle() {
  isOpen = !isOpen;
  setShown(byId('bb-section'), isOpen);
  const button = byId('bb-toggle');
  if (button) button.textContent = isOpen ? 'Close' : 'Open';
  if (isOpen) {
    drawn = { wrappable: null, wrapped: null };
    renderBlackboxCards();
  }
}

function consentBody(view) {
  if (view.empty) return [el('p', null, view.text)];
  const text = view.text.map((part) => (typeof part === 'string' ? part : el('strong', null, part.strong)));
  return [
    el('div', { class: ['scan-well', view.plain && 'is-plain'] },
      el('div', { class: 'scan-figures' }, view.figures),
      el('div', { class: 'scan-verdict' }, view.verdict)),
    el('p', null, text),
    el('label', { class: 'check-row bb-tick-row' },
      el('input', { type: 'checkbox', id: 'bb-tick', on: { change: (event) => { byId('bb-wrap').disabled = !event.target.checked; } } }),
      el('span', null, view.tick)),
    el('p', { class: 'bb-hint' }, view.hint),
  ];
}

// Scans the card, then asks. Only in the app: the preview has no card.
export async function openBlackboxConsent(drive) {
  if (!BRIDGE || target || scanning) return;
  let scan = null;
  let refusal = '';
  scanning = true;
  try {
    scan = await invoke('blackbox_scan', { path: drive.path });
  } catch (reason) {
    refusal = errorText(reason);
  } finally {
    scanning = false;
  }
  if (!scan || typeof scan !== 'object') {
    showAlert('Could not read this card, so it will not be wrapped.',
      'An unreadable card might be damaged - have the footage looked at before anything is written to it.', refusal);
    return;
  }
  const name = cardName(drive);
  const view = consentView(name, scan);
  target = { drive, name, scan };
  byId('bb-title').textContent = view.title;
  fill(byId('bb-body'), consentBody(view));
  const cancel = byId('bb-cancel');
  const wrap = byId('bb-wrap');
  // With clips, Cancel is the primary button and holds the focus, so Enter
  // and Escape both leave the card alone.
  cancel.className = view.empty ? 'btn btn-quiet' : 'btn btn-primary';
  wrap.className = view.empty ? 'btn btn-primary' : 'btn btn-quiet';
  wrap.textContent = view.wrapLabel;
  wrap.disabled = !view.empty;
  openModal(MODAL, { focus: false });
  cancel.focus();
}

// Wraps the consented card without a backup.
export async function bbDoWrap() {
  if (!target || wrapping) return;
  const tick = byId('bb-tick');
  if (tick && !tick.checked) return;
  const { drive, name, scan } = target;
  const button = byId('bb-wrap');
  button.textContent = 'Wrapping…';
  button.disabled = true;
  wrapping = true;
  try {
    await invokeDirect('fake_format_card_no_backup', { path: drive.path, clips: scan.clips, bytes: scan.bytes });
    closeModal(MODAL);
    refreshAllCardStatuses();
    showAlert(...wrappedAlert(name));
  } catch (reason) {
    closeModal(MODAL);
    showAlert('Could not wrap the card.', errorText(reason));
  } finally {
    wrapping = false;
  }
  await refreshDrives();
  renderBlackboxCards();
}

export const ACTIONS = Object.assign(Object.create(null), {
  'blackbox-toggle': () => bbToggle(),
  'bb-cancel': () => closeModal(MODAL),
  'bb-wrap': () => bbDoWrap(),
});

export function init() {
  registerModal(MODAL, { onClose: () => { target = null; } });
  watchDrives(() => bbRefreshIfOpen());
}
