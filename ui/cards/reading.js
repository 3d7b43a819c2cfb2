// Adding a card and reading it. The row shows at once with what the tray
// already knows; then the program is asked, in this order, which camera
// wrote the card, what it might be called, whether it can be copied media
// only, and (slowest, last) whether its destinations already hold a copy.
// Network destinations that answer late are followed up in the background,
// so nothing waits on a drive that is still waking up.
import { invoke, invokeQuiet } from '../bridge.js';
import { selected } from '../dates.js';
import { showNotice, somethingDidNotComplete } from '../dialogs/notice.js';
import { errorText } from '../errors.js';
import { leafName, normPath } from '../paths.js';
import { driveAt, driveForPath } from '../state/drives.js';
import { isAnyDestination } from '../rules/dest_rules.js';
import { rememberDests, startingDestsFor } from '../destinations/destinations.js';
import { addingPaths, cards, cardsChanged, clearAddingMark, contentsMode, makeCard, runGoing } from '../state/cards.js';
import { cardIdentity, sameCardAs } from './identity.js';
import { nextCardName, usableCardName } from '../rules/card_names.js';
import { maybeAskCameraName } from './camera_naming.js';
import { learnCardListing, noticeUnpluggedCards } from './unplugged.js';
import { queueChanged } from '../state/queue.js';
import { askStatus } from '../status/status.js';

const UNCHECKED_CLIPS = 'this card could not be checked just now, so it is copied exactly as it is';

// A disk dropped from the tray.
export function addCardFromPath(path) {
  return addCardEntry(path, null);
}

// The "+" button and the empty slot: a folder chosen with the source picker,
// with the name the program suggests for it.
export async function addCardSlot() {
  const pick = await invokeQuiet('pick_source');
  if (!pick || typeof pick.path !== 'string' || pick.path === '') return null;
  return addCardEntry(pick.path, pick.suggested_card ?? null);
}

// The choices a new card takes from the card added before it.
function choicesFrom(last) {
  if (!last) return { contents: contentsMode(), folder: 'card', client: '', shoot: '', shootDate: selected };
  return {
    contents: last.contents,
    folder: last.folder,
    client: last.client,
    shoot: last.shoot,
    shootDate: last.shootDate,
    levels: structuredClone(last.levels ?? []),
    noCardFolder: last.noCardFolder,
    layoutName: last.layoutName,
    layoutPattern: last.layoutPattern,
  };
}

// Adds the card at `path` and starts its read; answers the card (an
// unplugged card put back is that card), or null when nothing was added.
export function addCardEntry(path, suggested) {
  if (typeof path !== 'string' || path === '') return null;
  const key = normPath(path);
  if (addingPaths.has(key)) return null;
  if (cards.some((card) => !card.removed && !card.offSetup && !card.unplugged && normPath(card.source) === key)) return null;

  const drive = driveAt(path);
  const size = drive ? Number(drive.total_bytes) || 0 : 0;
  if (drive && size > 0) {
    const back = cards.find((card) => !card.removed && card.unplugged && card.expect &&
      normPath(card.source) === key && sameCardAs(card.expect, drive));
    if (back) {
      noticeUnpluggedCards();
      return back;
    }
  }
  if (isAnyDestination(path, cards)) {
    showNotice(`"${leafName(path)}" is a destination in this offload, so it cannot also be a card. Remove it from Destinations first.`);
    return null;
  }

  const last = cards.filter((card) => !card.removed).pop() ?? null;
  const fromPicker = usableCardName(suggested);
  const fromTray = drive ? usableCardName(drive.label) : '';
  const name = fromPicker || fromTray || nextCardName(cards);
  const holder = drive ?? driveForPath(path);
  const start = startingDestsFor(path);
  const card = makeCard({
    ...choicesFrom(last),
    source: path,
    fromDrive: !!drive,
    name,
    nameFromTray: !!(fromPicker || fromTray),
    camera: holder && holder.camera ? String(holder.camera) : '',
    dests: start.list,
  });
  addingPaths.set(key, card);
  if (drive && size > 0) {
    card.expect = cardIdentity(drive);
    if (!card.expect.serial) learnCardListing(card);
  }

  cards.push(card);
  rememberDests(card);
  if (start.dropped) showNotice(`"${name}" was a destination last time. It is a card now, so nothing is copied to it.`);
  card.ready = fillCard(card)
    .catch((reason) => {
      console.error('reading a card failed', reason);
      somethingDidNotComplete(reason);
    })
    .finally(() => clearAddingMark(card, key));
  if (runGoing()) card.joinedMidRun = true;
  cardsChanged();
  if (runGoing()) queueChanged();
  return card;
}

function takeCamera(card, camera) {
  if (!camera || typeof camera !== 'object') return;
  card.camera = typeof camera.label === 'string' ? camera.label : '';
  card.code = camera.model_code ?? null;
  card.identity = camera.identity ?? null;
  card.needs = !!camera.needs_registration;
}

async function askEligibility(card) {
  if (contentsMode() === 'full') return { offered: true, reason: '' };
  try {
    const answer = await invoke('clips_eligibility', { path: card.source, contents: contentsMode() });
    if (answer && typeof answer === 'object') return { offered: !!answer.offered, reason: String(answer.reason ?? '') };
  } catch {
    // refused: copied whole, with the reason below
  }
  return { offered: false, reason: UNCHECKED_CLIPS };
}

// The read of a new card. After every answer it stops at once when the card
// was removed meanwhile, so a removed card never comes back.
async function fillCard(card) {
  try {
    const camera = await invoke('detect_camera', { path: card.source });
    if (card.removed) return;
    takeCamera(card, camera);
  } catch (reason) {
    if (card.removed) return;
    card.readError = `Could not read this card: ${errorText(reason)}`;
  }
  if (!card.nameFromTray) {
    const suggestion = await invokeQuiet('suggest_card', { path: card.source });
    if (card.removed) return;
    const usable = usableCardName(suggestion);
    if (usable) card.name = usable;
  }
  card.adding = 'checking';
  cardsChanged();
  const clips = await askEligibility(card);
  if (card.removed) return;
  card.clips = clips;
  await askStatus(card, true);
  if (card.removed) return;
  card.adding = null;
  cardsChanged();
  if (runGoing()) queueChanged();
  maybeAskCameraName(card);
}
