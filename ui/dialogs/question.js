// The page's own question dialog. ask() answers true for the affirmative
// button and false for Cancel, Escape or a click on the backdrop; askText()
// answers the trimmed text, or null. Questions wait in line: a second one
// shows only once the first is answered, and one that fails does not hold
// up the next.
import { el } from '../dom.js';
import { QUESTION_ID, closeModal, openModal, registerModal } from './modal.js';
import { TEXT_ANSWER_MAX, questionParagraphs, textAnswer } from './question_text.js';

let chain = Promise.resolve();
let parts = null;      // the dialog's nodes, built on first use
let pending = null;    // {resolve, withText, yes} of the question on screen

export function ask(message, options = {}) {
  return enqueue(() => show(message, null, options));
}

export function askText(message, value = '', options = {}) {
  return enqueue(() => show(message, value ?? '', options));
}

function enqueue(showQuestion) {
  const answer = chain.then(showQuestion);
  chain = answer.catch(() => {});
  return answer;
}

function build() {
  const answer = (yes) => {
    if (!pending) return;
    pending.yes = yes;
    closeModal(QUESTION_ID);
  };
  const title = el('h2', { class: 'ask-title', id: 'ask-title' });
  const body = el('div', { class: 'ask-body', id: 'ask-body' });
  const input = el('input', {
    class: 'input ask-input', type: 'text', maxlength: TEXT_ANSWER_MAX, 'aria-labelledby': 'ask-title',
    autocomplete: 'off', spellcheck: 'false',
    on: { keydown: (event) => { if (event.key === 'Enter') { event.preventDefault(); answer(true); } } },
  });
  const cancel = el('button', { type: 'button', class: 'btn btn-quiet', on: { click: () => answer(false) } });
  const ok = el('button', { type: 'button', class: 'btn btn-primary', on: { click: () => answer(true) } });
  const box = el('div',
    { class: 'modal modal-ask', role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': 'ask-title', 'aria-describedby': 'ask-body' },
    title, body, input, el('div', { class: 'ask-buttons' }, cancel, ok));
  document.body.appendChild(el('div', { class: 'modal-backdrop modal-backdrop-ask', id: QUESTION_ID, hidden: true }, box));
  registerModal(QUESTION_ID, {
    onClose: () => {
      const question = pending;
      pending = null;
      if (!question) return;
      if (question.withText) question.resolve(question.yes ? textAnswer(input.value) : null);
      else question.resolve(question.yes === true);
    },
    onBackdrop: () => closeModal(QUESTION_ID),
  });
  return { title, body, input, cancel, ok };
}

function show(message, value, options) {
  if (!parts) parts = build();
  const withText = value !== null;
  const [heading = '', ...rest] = questionParagraphs(message);
  parts.title.textContent = heading;
  parts.body.replaceChildren(...rest.map((text) => el('p', { class: 'ask-p' }, text)));
  parts.input.hidden = !withText;
  parts.input.value = withText ? String(value) : '';
  parts.cancel.textContent = options.cancel ?? 'Cancel';
  parts.ok.textContent = options.ok ?? (withText ? 'Save' : 'OK');
  return new Promise((resolve) => {
    pending = { resolve, withText, yes: false };
    openModal(QUESTION_ID, { focus: false });
    // Focus moves in on the next turn, after the click that asked has ended.
    setTimeout(() => {
      if (!pending || pending.resolve !== resolve) return;
      if (withText) {
        parts.input.focus();
        parts.input.select();
      } else {
        parts.ok.focus();
      }
    }, 0);
  });
}
