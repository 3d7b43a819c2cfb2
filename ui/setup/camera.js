// The camera dialog: names a camera the program meets for the first time,
// or renames it everywhere. The camera registry keys a camera by its model
// code, or by "vsn:" and the card's volume serial when the camera writes
// none; a source with neither cannot be remembered.
//
// The card set-up opens it with openCam({identity, code, rename, current,
// onSaved}); Save registers the name and hands it to onSaved(name), which
// names every card of that camera and redraws them.
import { invoke } from '../bridge.js';
import { byId, el, fill, setText } from '../dom.js';
import { errorText } from '../errors.js';
import { showAlert } from '../dialogs/alert.js';
import { closeModal, isModalOpen, openModal, registerModal } from '../dialogs/modal.js';
import { sanitiseCardName } from '../rules/card_names.js';

const MODAL = 'cam-modal';

let naming = null;            // {identity, code, rename, onSaved, saved}
let saving = false;
const declinedIdentities = new Set();

// Whether the operator declined to name this camera while the page is open:
// the dialog then no longer opens by itself for it.
export function wasDeclined(identity) {
  return declinedIdentities.has(identity);
}

function hintFor({ rename, code }) {
  if (rename) {
    return 'Every future card from this camera, on every machine this registry reaches, files under the new name. Cards already offloaded keep their folders, and a card\'s own A/B label is not affected.';
  }
  if (code) return 'Saved and carried onto every destination drive on each offload, so every machine recognises this camera from now on.';
  return 'This card has no model code, so Velk remembers it by its serial number. Reformatting the card gives it a new serial, and you will be asked again - that is deliberate: a fresh card is a new card.';
}

export function openCam({ identity = '', code = '', rename = false, current = '', onSaved = null } = {}) {
  naming = { identity: String(identity ?? ''), code: String(code ?? ''), rename: !!rename, onSaved, saved: false };
  setText('cam-title', naming.rename ? 'Rename this camera everywhere' : 'Name this camera');
  const save = byId('cam-save');
  if (naming.identity) {
    const chip = naming.code
      ? el('p', { class: 'cam-chip' }, 'Model code ', el('b', null, naming.code))
      : el('p', { class: 'cam-chip' }, 'Remembered by ', el('b', null, 'this card\'s serial number'));
    const field = el('input', {
      type: 'text', class: 'input', id: 'cam-name', placeholder: 'e.g. Sony A7S III', autocomplete: 'off', spellcheck: 'false',
      on: { keydown: (event) => { if (event.key === 'Enter') { event.preventDefault(); saveCamera(); } } },
    });
    field.value = String(current ?? '');
    fill(byId('cam-body'), chip,
      el('label', { class: 'form-field' }, el('span', { class: 'form-label' }, 'Camera name'), field),
      el('p', { class: 'set-line cam-hint' }, hintFor(naming)));
    if (save) save.disabled = false;
  } else {
    fill(byId('cam-body'), el('p', { class: 'set-line cam-hint' },
      'This source has nothing to remember it by. A whole card or drive can be named (Velk keys it on the camera\'s model code, or on the card\'s own serial when there is none); a sub-folder on an internal disk cannot.'));
    if (save) save.disabled = true;
  }
  openModal(MODAL, { focus: false });
  const first = byId('cam-name') ?? byId(MODAL).querySelector('[data-action="close-cam"]');
  if (first) first.focus();
}

export function closeCam() {
  closeModal(MODAL);
}

// Registers the typed name under the identity; an empty name registers
// nothing. A refusal keeps the dialog open with the program's reason.
export async function saveCamera() {
  if (!naming || saving || !isModalOpen(MODAL)) return;
  if (!naming.identity) {
    closeCam();
    return;
  }
  const name = sanitiseCardName(byId('cam-name') ? byId('cam-name').value : '');
  if (name === '') {
    naming.saved = true;
    closeCam();
    return;
  }
  const current = naming;
  saving = true;
  const save = byId('cam-save');
  if (save) save.disabled = true;
  try {
    await invoke('register_camera', { code: current.identity, name });
  } catch (reason) {
    showAlert('Could not save the camera name.', errorText(reason));
    return;
  } finally {
    saving = false;
    if (save) save.disabled = false;
  }
  current.saved = true;
  if (naming === current) closeCam();
  if (typeof current.onSaved === 'function') current.onSaved(name);
}

export const ACTIONS = Object.assign(Object.create(null), {
  'close-cam': () => closeCam(),
  'save-camera': () => saveCamera(),
});

export function init() {
  registerModal(MODAL, {
    // A first meeting declined (Cancel, the backdrop or Escape) is not
    // offered again by itself while the page is open.
    onClose: () => {
      if (naming && !naming.saved && !naming.rename && naming.identity) declinedIdentities.add(naming.identity);
      naming = null;
    },
    onBackdrop: () => closeCam(),
  });
}
