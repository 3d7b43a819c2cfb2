// Disk access: the banner shown while the system refuses to let Velk read a
// card, and the offer, shortly after start, to tidy away the installer file.
//
// Linux has no per-program disk access switch to guide the operator to, so
// there is no start-up access guide and no button to a settings pane: the
// banner says what to check instead.
import { BRIDGE, invokeQuiet } from '../bridge.js';
import { byId, setShown, setText } from '../dom.js';
import { whenModalClosed } from '../dialogs/modal.js';
import { ask } from '../dialogs/question.js';
import { cards } from '../state/cards.js';
import { subscribe } from '../state/notify.js';
import { ACCESS_TEXT, ACCESS_TITLE, installerQuestion, readingDenied } from './access_words.js';

export const ACTIONS = Object.create(null);

export function init() {
  subscribe('cards-drawn', updateAccessBanner);
  setText('access-title', ACCESS_TITLE);
  setText('access-text', ACCESS_TEXT);
}

// After every redraw of the card list.
export function updateAccessBanner() {
  setShown(byId('access-banner'), readingDenied(cards));
}

// Nothing to grant on Linux: the guide is never shown.
export function checkDiskAccessGuide() {}

// The set-up guide's dialog: the question waits until it is closed, so it
// never comes up over the guide.
const SETUP_GUIDE = 'setup-modal';

// Once, after start, in the app only. Declining is an answer: the files
// offered are never offered again. Any failure is only logged.
export async function maybeOfferInstallerCleanup() {
  if (!BRIDGE) return;
  try {
    const found = await invokeQuiet('find_leftover_installers');
    const installers = Array.isArray(found) ? found.filter((item) => item && typeof item.path === 'string') : [];
    if (!installers.length) return;
    await whenModalClosed(SETUP_GUIDE);
    if (await ask(installerQuestion(installers), { ok: 'Yes', cancel: 'No' })) {
      await invokeQuiet('remove_installers', { paths: installers.map((item) => item.path) });
    } else {
      await invokeQuiet('mark_installers_offered', { names: installers.map((item) => String(item.name ?? '')) });
    }
  } catch (reason) {
    console.warn('the installer offer failed', reason);
  }
}
