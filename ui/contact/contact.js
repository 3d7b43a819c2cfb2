// The places where the operator speaks to the maker: Contact us, Rate Velk
// (a public review and a private note), the update mailing list in
// Settings, and the two invitation cards on the Offload view. Each sends
// only what the operator typed, only on its button, through a command; what
// the server answers is shown as text.
import { BRIDGE, invoke, invokeDirect, invokeQuiet, openExternal } from '../bridge.js';
import { byId, el, fill, markSegment, onSegment, setShown, setText } from '../dom.js';
import { errorText } from '../errors.js';
import { followSettings } from '../state/settings.js';
import { openSettingsPage } from '../settings/settings.js';
import { CONTACT_ADDRESS, REVIEW_PAGE, SIBLING_PAGE, SITE_NAME } from '../site.js';
import {
  PREVIOUS_TOOLS, asksToolName, contactEmailOk, listEmailOk, previousToolText, ratingDue, ratingLine,
} from './contact_rules.js';

let contactKind = '';
let previousTool = '';
let rateLastText = '';
let inviteConsidered = false;

const value = (id) => (byId(id) ? byId(id).value : '');

// ---- Contact us ---------------------------------------------------------

export function openContactForm() {
  setText('ct-status', '');
  return openSettingsPage('contact');
}

async function sendContact() {
  const status = byId('ct-status');
  const email = value('ct-email').trim();
  if (!contactEmailOk(email)) {
    status.textContent = 'An email address is needed so a reply can reach you.';
    return;
  }
  const message = value('ct-msg').trim();
  if (message === '') {
    status.textContent = 'The message box is empty.';
    return;
  }
  const send = byId('ct-send');
  send.disabled = true;
  status.textContent = 'Sending…';
  try {
    await invokeDirect('send_contact', { name: value('ct-name').trim(), email, kind: contactKind, message });
    status.textContent = `Sent. Thank you - the reply will go to ${email}.`;
    byId('ct-msg').value = '';
  } catch (reason) {
    console.warn('send_contact failed', errorText(reason));
    status.textContent = `Could not send just now. Email us instead: ${CONTACT_ADDRESS}`;
  } finally {
    send.disabled = false;
  }
}

function chooseKind(kind) {
  contactKind = contactKind === kind ? '' : kind;
  markSegment(byId('ct-kind-seg'), 'ctkind', contactKind);
}

// ---- Rate Velk ----------------------------------------------------------

// Opens the public review page; that counts as an answer to the rating
// invitation.
function openTrustpilot() {
  openExternal(REVIEW_PAGE);
  invokeQuiet('set_rated', { rated: true });
}

function choosePrevious(tool) {
  previousTool = previousTool === tool ? '' : tool;
  markSegment(byId('rate-prev-seg'), 'prev', previousTool);
  const which = byId('rate-prev-which');
  if (!which) return;
  const wanted = asksToolName(previousTool);
  if (!wanted) which.value = '';
  setShown(which, wanted);
  if (wanted) which.focus();
}

async function sendRating() {
  const status = byId('rate-status');
  const box = byId('rate-msg');
  const text = box.value.trim();
  if (text === '') {
    status.textContent = 'Please write a line, so there is something to send.';
    box.focus();
    return;
  }
  setShown(byId('rate-after'), false);
  status.textContent = 'Sending…';
  const send = byId('rate-send');
  send.disabled = true;
  try {
    // A private note stays private: it is never published.
    await invoke('send_feedback', {
      rating: 0, message: text, name: value('rate-name').trim(), company: value('rate-co').trim(), email: '',
      publish: false, previous: previousToolText(previousTool, value('rate-prev-which')), source: 'app-settings',
    });
  } catch (reason) {
    console.warn('send_feedback failed', errorText(reason));
    status.textContent = 'Could not reach the server just now. Please try again in a moment.';
    send.disabled = false;
    return;
  }
  send.disabled = false;
  // The note has arrived; remembering that it was sent is best effort, so a
  // failure here never invites the operator to send it twice.
  invokeQuiet('set_rated', { rated: true });
  status.textContent = 'Thank you. That has gone straight to Yusk, and he reads every one.';
  rateLastText = text;
  box.value = '';
  previousTool = '';
  choosePrevious('');
  setText('rate-after-line', 'Would you say the same in public? A Trustpilot review helps other crews find Velk, and a critical one is as welcome as a kind one.');
  setShown(byId('rate-after'), true);
}

// Puts text on the clipboard; answers whether it worked.
export async function copyText(text) {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // the web view refused; try the document's copy command
  }
  const buffer = el('textarea', { class: 'copy-buffer', readonly: true, 'aria-hidden': 'true' });
  buffer.value = text;
  document.body.appendChild(buffer);
  try {
    buffer.select();
    return document.execCommand('copy') === true;
  } catch {
    return false;
  } finally {
    buffer.remove();
  }
}

async function rateAfterTrustpilot() {
  const copied = rateLastText ? await copyText(rateLastText) : false;
  openTrustpilot();
  setText('rate-after-line', copied
    ? 'Your words are copied. Paste them into the review box on Trustpilot, and add your stars there.'
    : 'Trustpilot is open in your browser. Add your stars and a line there.');
}

// ---- the mailing list ---------------------------------------------------

// The Settings row: the join row, or the "Joined" row once joined; the
// address itself is never shown.
export function paintUpdatesRow(joined) {
  setShown(byId('upd-join'), !joined);
  setShown(byId('upd-joined'), joined);
}

// Answers true when the address was sent; `status` shows how it went.
async function subscribe(field, status, source) {
  const email = field.value.trim();
  if (!listEmailOk(email)) {
    status.textContent = 'Please enter an email address so we know where to send it.';
    field.focus();
    return false;
  }
  status.textContent = 'Sending…';
  await invoke('subscribe_updates', { email, source });
  await invokeQuiet('set_updates_email', { email });
  return true;
}

async function joinUpdates() {
  const status = byId('upd-status');
  try {
    if (!(await subscribe(byId('set-updates'), status, 'app-settings'))) return;
  } catch (reason) {
    console.warn('subscribe_updates failed', errorText(reason));
    status.textContent = 'Could not reach the server just now. Please try again in a moment.';
    return;
  }
  paintUpdatesRow(true);
  status.textContent = 'Check your inbox and open the email from Yusk to confirm.';
}

// ---- the invitations ----------------------------------------------------

function buildInvites() {
  const updates = byId('invite-updates');
  if (updates) {
    fill(updates,
      el('div', { class: 'invite-card' },
        el('p', { class: 'invite-title' }, 'A lot of Velk was built by people on real jobs'),
        el('p', { class: 'invite-text' }, 'If you would like to hear when something useful changes, join the list. Reply to any email with what you find and it comes straight to me.'),
        el('div', { class: 'invite-row' },
          el('input', { type: 'email', class: 'input invite-email', id: 'invite-email', placeholder: 'name@example.com', 'aria-label': 'Email address', autocomplete: 'email' }),
          el('button', { type: 'button', class: 'btn btn-primary btn-small', 'data-action': 'invite-join' }, 'Keep me updated'),
          el('button', { type: 'button', class: 'btn btn-quiet btn-small', 'data-action': 'invite-dismiss' }, 'Not now')),
        el('p', { class: 'invite-text', id: 'invite-status', role: 'status' }, 'One email to confirm. Velk itself sends nothing about you.')));
  }
  const rate = byId('invite-rate');
  if (rate) {
    fill(rate,
      el('div', { class: 'invite-card' },
        el('p', { class: 'invite-title' }, 'How is Velk working for you?'),
        el('p', { class: 'invite-text', id: 'invite-rate-line' }),
        el('div', { class: 'invite-row' },
          el('button', { type: 'button', class: 'btn btn-primary btn-small', 'data-action': 'invite-rate-trustpilot' }, 'Review on Trustpilot'),
          el('button', { type: 'button', class: 'btn btn-quiet btn-small', 'data-action': 'invite-rate-dismiss' }, 'Not now')),
        el('p', { class: 'invite-text' }, 'Any rating is useful, including a low one. ',
          el('button', { type: 'button', class: 'linklike', 'data-action': 'invite-rate-open' }, 'Or tell Yusk privately'))));
  }
}

function showRatingInvite(settings) {
  setText('invite-rate-line', ratingLine(settings));
  setShown(byId('invite-rate'), true);
}

// The queue's Start: the next run may earn an invitation of its own.
export function resetInviteConsidered() {
  inviteConsidered = false;
}

// After a run with a verified card, once per run and in the app only: count
// the verified offload, then invite to a rating when one is due, else to
// the mailing list when the operator has neither joined nor answered it.
export async function considerInvites() {
  if (!BRIDGE || inviteConsidered) return;
  inviteConsidered = true;
  const counted = await invokeQuiet('note_verified_offload');
  const settings = await invokeQuiet('load_settings');
  if (!settings || typeof settings !== 'object') return;
  if (typeof counted === 'number') settings.verified_offloads = counted;
  if (ratingDue(settings)) {
    showRatingInvite(settings);
  } else if (!settings.updates_email && settings.updates_asked !== true) {
    setShown(byId('invite-updates'), true);
  }
}

// 3.5 s after start, the last of the start-up questions: the rating card
// when one is due. It counts nothing.
export async function considerRatingOnOpen() {
  if (!BRIDGE || inviteConsidered) return;
  const settings = await invokeQuiet('load_settings');
  if (!settings || typeof settings !== 'object' || !ratingDue(settings)) return;
  if (!byId('invite-rate') || !byId('invite-rate').hidden || inviteConsidered) return;
  inviteConsidered = true;
  showRatingInvite(settings);
}

async function inviteJoin() {
  const status = byId('invite-status');
  try {
    if (!(await subscribe(byId('invite-email'), status, 'app-offload'))) return;
  } catch (reason) {
    console.warn('subscribe_updates failed', errorText(reason));
    status.textContent = 'Could not reach the server just now. You can join later in Settings, under Alerts.';
    return;
  }
  const card = byId('invite-updates').querySelector('.invite-card');
  fill(card,
    el('p', { class: 'invite-title' }, 'Check your inbox'),
    el('p', { class: 'invite-text' }, 'Open the email from Yusk to confirm, and you are on the list. Nothing until there is something worth sending.'));
}

// ---- wiring -------------------------------------------------------------

export const ACTIONS = Object.assign(Object.create(null), {
  'open-contact-form': () => openContactForm(),
  'send-contact': () => sendContact(),
  'send-rating': () => sendRating(),
  'open-trustpilot': () => openTrustpilot(),
  'rate-after-trustpilot': () => rateAfterTrustpilot(),
  'open-dranfel': () => openExternal(SIBLING_PAGE),
  'join-updates': () => joinUpdates(),
  'invite-join': () => inviteJoin(),
  'invite-dismiss': () => {
    invokeQuiet('set_updates_asked', { asked: true });
    setShown(byId('invite-updates'), false);
  },
  'invite-rate-trustpilot': () => {
    setShown(byId('invite-rate'), false);
    openTrustpilot();
  },
  'invite-rate-dismiss': () => {
    invokeQuiet('set_rated', { rated: true });
    setShown(byId('invite-rate'), false);
  },
  'invite-rate-open': () => {
    setShown(byId('invite-rate'), false);
    return openSettingsPage('rate');
  },
});

export function init() {
  setText('ct-privacy', `Nothing from this form is sent until you press Send. Then your message and email address go to ${SITE_NAME}, and are used only so we can reply.`);
  onSegment(byId('ct-kind-seg'), 'ctkind', chooseKind);
  const tools = byId('rate-prev-seg');
  if (tools) {
    fill(tools, PREVIOUS_TOOLS.map((tool) => el('button', { type: 'button', class: 'chip', 'data-prev': tool.value, 'aria-pressed': 'false' }, tool.label)));
    onSegment(tools, 'prev', choosePrevious);
  }
  buildInvites();
  followSettings((settings, reason) => {
    if (reason === 'open' || reason === 'reload') paintUpdatesRow(typeof settings.updates_email === 'string' && settings.updates_email !== '');
  });
}
