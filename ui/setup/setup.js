// The set-up guide that greets a new installation and walks through the
// choices that matter before the first card. It shows at every launch until
// the operator finishes it or leaves it with "Don't show this again"
// ticked; every step writes through the same commands as Settings.
import { BRIDGE, invoke, invokeQuiet } from '../bridge.js';
import { byId, el, fill, setText } from '../dom.js';
import { errorText } from '../errors.js';
import { showAlert } from '../dialogs/alert.js';
import { closeModal, isModalOpen, openModal, registerModal } from '../dialogs/modal.js';
import { showView } from '../header/header.js';
import { checkDiskAccessGuide } from '../access/access.js';
import { FEATURE_IDS } from '../settings/features.js';
import { currentSettings, markAllFeaturesSeen, noteWrapChoice } from '../settings/settings.js';
import { SETUP_STEPS, STEP_TEXT, stepCounter } from './setup_steps.js';
import * as camera from './camera.js';

const MODAL = 'setup-modal';

let setupSteps = SETUP_STEPS.slice();
let setupIx = 0;
let stepping = false;   // a step's save in flight: further clicks wait for it
const boxes = { cardlog: false, wrap: false };

function stepBlock(step) {
  const words = STEP_TEXT[step];
  const parts = [el('h3', { class: 'setup-step-title' }, words.title), el('p', { class: 'setup-step-text' }, words.text)];
  if (words.box) {
    const key = step === 'cardlog' ? 'cardlog' : 'wrap';
    parts.push(el('label', { class: 'check-row setup-box' },
      el('input', {
        type: 'checkbox', id: `setup-${key}`, checked: boxes[key],
        on: { change: (event) => { boxes[key] = event.target.checked; } },
      }),
      el('span', null, words.box)));
  }
  if (words.link) {
    parts.push(el('p', { class: 'setup-step-text' },
      el('button', { type: 'button', class: 'linklike', 'data-action': 'open-alerts-guide' }, words.link), words.after));
  }
  return parts;
}

function showStep() {
  const step = setupSteps[setupIx];
  fill(byId('setup-step'), stepBlock(step));
  const back = byId('setup-back');
  if (back) back.classList.toggle('is-invisible', setupIx === 0);
  if (back) back.disabled = setupIx === 0;
  setText('setup-count', stepCounter(setupIx, setupSteps.length));
  setText('setup-next', setupIx === setupSteps.length - 1 ? 'Finish' : 'Next');
}

function openGuide(cardLog, wrap) {
  setupSteps = SETUP_STEPS.slice();
  setupIx = 0;
  boxes.cardlog = cardLog;
  boxes.wrap = wrap;
  const dont = byId('setup-dont');
  if (dont) dont.checked = false;
  showStep();
  openModal(MODAL);
}

// At start: opens the guide unless the settings say it was done (with no
// settings at all it opens too); answers whether it opened.
export async function maybeShowSetupGuide(settings) {
  if (settings && settings.setup_done === true) return false;
  openGuide(!!(settings && settings.card_log === true), !!(settings && settings.fake_format === true));
  return true;
}

// "Run again" in Settings: the boxes start from the Settings page's switches.
export function runSetupAgain() {
  showView('setup');
  const now = currentSettings();
  openGuide(now.card_log === true, now.fake_format === true);
}

// Saves the step being left. A refusal is said, and the guide moves on.
async function saveStep(step) {
  if (!BRIDGE) return;
  try {
    if (step === 'cardlog') await invoke('set_card_log', { enabled: boxes.cardlog });
    if (step === 'wrap') {
      await invoke('set_fake_format', { enabled: boxes.wrap });
      noteWrapChoice(boxes.wrap);
    }
  } catch (reason) {
    showAlert('Could not save that just now.', errorText(reason), 'You can set it later in Settings.');
  }
}

async function setupNext() {
  if (!isModalOpen(MODAL) || stepping) return;
  stepping = true;
  try {
    await saveStep(setupSteps[setupIx]);
    if (setupIx >= setupSteps.length - 1) {
      await finish();
      return;
    }
    setupIx += 1;
    showStep();
  } finally {
    stepping = false;
  }
}

function setupBack() {
  if (setupIx === 0 || stepping) return;
  setupIx -= 1;
  showStep();
}

// Stores that the guide is done, so it no longer greets each launch.
async function rememberDone() {
  if (!BRIDGE) return;
  try {
    await invoke('set_setup_done', { done: true });
  } catch (reason) {
    console.warn('set_setup_done failed', errorText(reason));
  }
}

// Leaving the guide early is done only with "Don't show this again" ticked.
async function rememberIfTicked() {
  const dont = byId('setup-dont');
  if (dont && dont.checked) await rememberDone();
}

// Finishing the guide is done, the box ticked or not.
async function finish() {
  await rememberDone();
  if (BRIDGE) invokeQuiet('mark_features_seen', { ids: FEATURE_IDS.slice() });
  markAllFeaturesSeen();
  closeModal(MODAL);
  checkDiskAccessGuide();
}

// "Set up later", or a click on the backdrop. Escape only closes.
async function setupLater() {
  if (!isModalOpen(MODAL)) return;
  await rememberIfTicked();
  closeModal(MODAL);
  checkDiskAccessGuide();
}

export const ACTIONS = Object.assign(Object.create(null), camera.ACTIONS, {
  'setup-next': () => setupNext(),
  'setup-back': () => setupBack(),
  'setup-later': () => setupLater(),
  'run-setup-again': () => runSetupAgain(),
});

export function init() {
  registerModal(MODAL, { onBackdrop: () => setupLater() });
  camera.init();
}
