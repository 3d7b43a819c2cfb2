// Naming a card's camera. A source the registry can key (a model code, or
// the card's volume serial) is named everywhere through the camera dialog
// and `register_camera`; every card of the set-up from that camera takes the
// name at once. A source with neither is named for its own card only.
import { invoke } from '../bridge.js';
import { el, byId, fill } from '../dom.js';
import { showAlert } from '../dialogs/alert.js';
import { closeModal, isModalOpen, openModal, registerModal } from '../dialogs/modal.js';
import { askText } from '../dialogs/question.js';
import { errorText } from '../errors.js';
import { refreshDrives } from '../tray/tray.js';
import { cards } from './card_state.js';
import { sanitiseCardName } from './names.js';
import { renderCards } from './cards.js';

const MODAL = 'cam-modal';

// Identities whose naming was declined while the page is open: the dialog
// does not open by itself for them again.
const declinedIdentities = new Set();

// The dialog's subject while it is open: {identity, code, rename, input}.
let naming = null;

export function isDeclined(identity) {
  return declinedIdentities.has(identity);
}

function hint(rename, code) {
  if (rename) {
    return 'Every future card from this camera, on every machine this registry reaches, files under the new name. ' +
      "Cards already offloaded keep their folders, and a card's own A/B label is not affected.";
  }
  if (code) return 'Saved and carried onto every destination drive on each offload, so every machine recognises this camera from now on.';
  return 'This card has no model code, so Velk remembers it by its serial number. Reformatting the card gives it a new ' +
    'serial, and you will be asked again - that is deliberate: a fresh card is a new card.';
}

function cameraNamed(card) {
  return !!card.camera && card.camera !== 'Source_01';
}

// Opens the camera dialog for a card: to name its camera, or with `rename`
// to rename it everywhere (the box then starts with the current name).
export function openCamFor(card, rename) {
  const title = byId('cam-title');
  const body = byId('cam-body');
  const save = byId('cam-save');
  if (!card || !body) return;
  if (title) title.textContent = rename ? 'Rename this camera everywhere' : 'Name this camera';
  const identity = card.identity || null;
  naming = { identity, code: card.code || null, rename: !!rename, input: null, saved: false };
  if (!identity) {
    fill(body, el('p', { class: 'cam-note' },
      'This source has nothing to remember it by. A whole card or drive can be named (Velk keys it on the camera\'s ' +
      'model code, or on the card\'s own serial when there is none); a sub-folder on an internal disk cannot.'));
    if (save) save.disabled = true;
    openModal(MODAL);
    return;
  }
  const input = el('input', {
    class: 'input cam-input', id: 'cam-name', type: 'text', maxlength: 60, placeholder: 'e.g. Sony A7S III',
    autocomplete: 'off', spellcheck: 'false',
    on: { keydown: (event) => { if (event.key === 'Enter') { event.preventDefault(); saveCamera(); } } },
  });
  input.value = rename && cameraNamed(card) ? card.camera : '';
  naming.input = input;
  fill(body,
    el('p', { class: 'cam-chip' }, card.code
      ? ['Model code ', el('b', null, card.code)]
      : ['Remembered by ', el('b', null, "this card's serial number")]),
    el('label', { class: 'set-label', for: 'cam-name' }, 'Camera name'),
    input,
    el('p', { class: 'cam-hint' }, hint(!!rename, card.code)));
  if (save) save.disabled = false;
  openModal(MODAL, { focus: false });
  input.focus();
  input.select();
}

// Closing without saving declines a first naming: the dialog will not open
// by itself for this camera again while the page is open.
function onClosed() {
  const closed = naming;
  naming = null;
  if (closed && !closed.saved && !closed.rename && closed.identity) declinedIdentities.add(closed.identity);
}

export async function saveCamera() {
  if (!naming) return;
  if (!naming.identity || !naming.input) {
    closeModal(MODAL);
    return;
  }
  const name = sanitiseCardName(naming.input.value);
  if (name === '') {
    naming.saved = true;
    closeModal(MODAL);
    return;
  }
  const { identity } = naming;
  try {
    await invoke('register_camera', { code: identity, name });
  } catch (reason) {
    showAlert('Could not save the camera name.', errorText(reason));
    return;
  }
  for (const card of cards) {
    if (card.identity === identity) {
      card.camera = name;
      card.cameraLocal = false;
    }
  }
  renderCards();
  refreshDrives();
  if (naming && naming.identity === identity) {
    naming.saved = true;
    closeModal(MODAL);
  }
}

// A source with no model code and no serial: the name is this card's alone
// and the registry is not touched.
export async function nameSourceForCard(card) {
  const answer = await askText(
    'Name this source\n\nIt has no model code or serial number Velk can read, so the name is used for this card only.',
    card.cameraLocal ? card.camera : '', { ok: 'Name it' });
  const name = sanitiseCardName(answer);
  if (!name || card.removed) return;
  card.camera = name;
  card.cameraLocal = true;
  renderCards();
}

// The camera chip of a card row: name or rename everywhere when the source
// has an identity, else name it for this card.
export function nameCamera(card) {
  if (card.identity) openCamFor(card, cameraNamed(card) && !card.cameraLocal);
  else nameSourceForCard(card);
}

// After a card's read: a camera met for the first time asks to be named,
// unless the card resumes an earlier copy or this camera was declined.
export function maybeAskCameraName(card) {
  if (card.removed || card.resume || !card.needs || !card.identity) return;
  if (declinedIdentities.has(card.identity) || isModalOpen(MODAL)) return;
  openCamFor(card, false);
}

export const ACTIONS = Object.create(null);
ACTIONS['save-camera'] = () => saveCamera();
ACTIONS['close-cam'] = () => closeModal(MODAL);

export function init() {
  registerModal(MODAL, { onClose: onClosed, onBackdrop: () => closeModal(MODAL) });
}
