// Naming a card's camera. A source the registry can key (a model code, or
// the card's volume serial) is named everywhere through the camera dialog;
// every card of the set-up from that camera takes the name at once and the
// tray names its chip after it. A source with neither is named for its own
// card only, and the registry is not touched.
import { isModalOpen } from '../dialogs/modal.js';
import { askText } from '../dialogs/question.js';
import { openCam, wasDeclined } from '../setup/camera.js';
import { cards, cardsChanged } from '../state/cards.js';
import { sanitiseCardName } from '../rules/card_names.js';
import { drivesStale } from '../state/drives.js';

function cameraNamed(card) {
  return !!card.camera && card.camera !== 'Source_01';
}

// Every card of the camera takes its new name.
function cameraSaved(identity, name) {
  for (const card of cards) {
    if (card.identity !== identity) continue;
    card.camera = name;
    card.cameraLocal = false;
  }
  cardsChanged();
  drivesStale();
}

// Opens the camera dialog for a card: to name its camera, or with `rename`
// to rename it everywhere (the box then starts with the current name).
export function openCamFor(card, rename) {
  if (!card) return;
  const identity = card.identity || '';
  openCam({
    identity, code: card.code || '', rename: !!rename, current: rename && cameraNamed(card) ? card.camera : '',
    onSaved: (name) => cameraSaved(identity, name),
  });
}

export async function nameSourceForCard(card) {
  const answer = await askText(
    'Name this source\n\nIt has no model code or serial number Velk can read, so the name is used for this card only.',
    card.cameraLocal ? card.camera : '', { ok: 'Name it' });
  const name = sanitiseCardName(answer);
  if (!name || card.removed) return;
  card.camera = name;
  card.cameraLocal = true;
  cardsChanged();
}

// The camera chip of a card row: name or rename everywhere when the source
// has an identity, else name it for this card.
export function nameCamera(card) {
  if (card.identity) openCamFor(card, cameraNamed(card));
  else nameSourceForCard(card);
}

// After a card's read: a camera met for the first time asks to be named,
// but only for a card already in the queue (added while it was read): a
// card still being set up is named from its chip, and is never interrupted.
// Not for a card that resumes an earlier copy, nor a camera declined.
export function maybeAskCameraName(card) {
  if (card.removed || card.hold || card.resume || !card.needs || !card.identity) return;
  if (wasDeclined(card.identity) || isModalOpen('cam-modal')) return;
  openCamFor(card, false);
}
