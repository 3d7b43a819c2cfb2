// Wrapping a verified card from the page and undoing it: the page-wide
// permissions (wrapping switched on, and for a card on one drive only), the
// question before a wrap, and the offer to switch wrapping on from a locked
// Wrap button. Which card offers what is decided in wrap_state.js.
import { BRIDGE, invoke, invokeDirect } from '../bridge.js';
import { errorText } from '../errors.js';
import { showAlert } from '../dialogs/alert.js';
import { ask } from '../dialogs/question.js';
import { drivesData, drivesStale, mayBeWrapped } from '../state/drives.js';
import { forgetWrap, rememberOneCopyWrap } from '../state/one_copy_wraps.js';
import { wrapState } from './wrap_state.js';
import { refreshCardStatus } from '../status/status.js';
import { noteWrapChoice } from '../settings/settings.js';
import { cardsChanged } from '../state/cards.js';
import { queueChanged } from '../state/queue.js';

let wrapAllowed = false;
let wrapSingleAllowed = false;

// From the settings' `fake_format` and `wrap_single_copy`.
export function setWrapPermissions(settings) {
  wrapAllowed = !!(settings && settings.fake_format === true);
  wrapSingleAllowed = !!(settings && settings.wrap_single_copy === true);
}

// The card's source is a whole drive of the tray that the program would
// wrap: never a fixed disk, a USB disk or a plain folder, so Wrap is offered
// only where the wrap can be done.
export function isWrappableSource(card) {
  return mayBeWrapped(drivesData().find((drive) => drive.path === card.source));
}

export function cardWrapState(card) {
  return wrapState(card, { allowed: wrapAllowed, single: wrapSingleAllowed, wrappable: isWrappableSource(card) });
}

const RULE = '─'.repeat(12);

export async function doWrap(card, copies) {
  const name = String(card.name ?? '').trim();
  const paragraphs = [
    `Wrap ${name ? `"${name}"` : 'this card'}?`,
    'That is a wrap: your camera will offer to format this card next time you insert it. Nothing on the card is erased ' +
      'and it is fully reversible - press Unwrap to restore it.',
  ];
  if (copies < 2) {
    paragraphs.push(`${RULE}\nONLY ONE VERIFIED COPY EXISTS.`,
      'This card is still amber. It is NOT safe to format: if that one drive fails, the footage is gone, because there ' +
        'is no second copy to fall back on.',
      'Wrapping itself is reversible. Formatting the card in your camera and shooting over it is NOT - once you do ' +
        'that, nothing can bring the footage back.',
      `You have switched this override on yourself, so this is your call.\n${RULE}`);
  }
  if (!(await ask(paragraphs.join('\n\n'), { ok: 'Wrap' })) || !BRIDGE) return;
  let handle;
  try {
    handle = await invokeDirect('fake_format_card', { path: card.source });
  } catch (reason) {
    showAlert('Could not wrap the card.', errorText(reason));
    refreshCardStatus(card);
    return;
  }
  card.wrapped = true;
  card.wrapHandle = typeof handle === 'string' && handle !== '' ? handle : card.source;
  // A card on one drive stays amber after its wrap: never called safe to format.
  if (copies < 2) rememberOneCopyWrap(card.wrapHandle, card.source);
  cardsChanged();
  queueChanged();
  drivesStale();
}

export async function doUnwrap(card) {
  try {
    await invokeDirect('reverse_fake_format', { handle: card.wrapHandle || card.source });
  } catch (reason) {
    showAlert('Could not unwrap the card.', errorText(reason));
    return;
  }
  forgetWrap(card.wrapHandle || card.source);
  card.wrapped = false;
  card.wrapHandle = null;
  await refreshCardStatus(card);
  queueChanged();
  drivesStale();
}

// A locked Wrap button: wrapping is off; offer to switch it on.
export async function offerWrapUnlock() {
  const question = 'Wrapping is switched off.\n\nTurn it on now?\n\n' +
    'Velk will then let you wrap a card once it is verified. Wrapping is reversible, and it never erases footage.';
  if (!(await ask(question, { ok: 'Turn it on' }))) return;
  try {
    await invoke('set_fake_format', { enabled: true });
  } catch (reason) {
    showAlert('Could not save that setting.', errorText(reason));
    return;
  }
  wrapAllowed = true;
  noteWrapChoice(true);
  cardsChanged();
  queueChanged();
}

// The row's Wrap or Unwrap button asks the card's state again at the click.
export function wrapClicked(card) {
  const state = cardWrapState(card);
  if (state === 'unwrap') return doUnwrap(card);
  if (state === 'wrap') return doWrap(card, Number(card.status_info && card.status_info.copies) || 0);
  if (state === 'locked') return offerWrapUnlock();
  return null;
}
