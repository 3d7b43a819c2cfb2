// "What to copy" on a card's row, the page-wide contents mode and the
// media-only check that decides whether a card can be copied footage only.
import { invoke } from '../bridge.js';
import { el, putInPlace } from '../dom.js';
import { settingSaveFailed } from '../dialogs/notice.js';
import { cards, cardsChanged, cardSettled, contentsMode, setContentsMode } from '../state/cards.js';
import { syncResume } from '../status/earlier_copy.js';

// The card's media-only check asked again; a refusal keeps what was known.
export async function refreshOneCardEligibility(card) {
  try {
    const answer = await invoke('clips_eligibility', { path: card.source, contents: 'media' });
    if (card.removed) return;
    if (answer && typeof answer === 'object') {
      card.clips = { offered: !!answer.offered, reason: String(answer.reason ?? '') };
      syncResume(card);
    }
  } catch {
    return;
  }
  cardsChanged();
}

export function refreshContentsEligibility() {
  return Promise.allSettled(cards.filter((card) => !card.removed && !card.adding).map(refreshOneCardEligibility));
}

// The page-wide mode: every card not answered by hand takes it, and every
// card's earlier-copy decision is made again; `persist` saves it.
export function applyContentsMode(mode, persist) {
  const before = contentsMode();
  setContentsMode(mode);
  const now = contentsMode();
  for (const card of cards) {
    if (card.removed) continue;
    if (!card.contentsOwn) card.contents = now;
    syncResume(card);
  }
  if (persist) invoke('set_card_contents', { contents: now }).catch(settingSaveFailed);
  if (now !== before) refreshContentsEligibility();
  cardsChanged();
}

function chooseContents(card, contents) {
  card.contents = contents;
  card.contentsOwn = true;
  syncResume(card);
  refreshOneCardEligibility(card);
  cardsChanged();
}

// A card that wants media only but whose check did not offer it.
function copiedWhole(card) {
  const wanted = card.contentsOwn ? card.contents : contentsMode();
  return wanted === 'media' && !!card.clips && !card.clips.offered;
}

export function contentsChoice(card) {
  const settled = cardSettled(card);
  const on = card.contentsOwn ? card.contents : contentsMode();
  const option = (value, label, line) => el('label', { class: ['radio-choice', on === value && 'is-on'] },
    el('input', {
      type: 'radio', name: `contents-${card.token}`, value, checked: on === value, disabled: settled,
      on: { change: () => chooseContents(card, value) },
    }),
    el('span', { class: 'radio-label' }, label),
    line ? el('span', { class: 'radio-line' }, line) : null);
  return el('section', { class: 'what-to-copy', 'data-token': card.token, 'aria-label': 'What to copy' },
    el('div', { class: 'choice-head' },
      el('span', { class: 'eyebrow' }, 'What to copy'),
      copiedWhole(card) ? el('span', { class: 'choice-note' }, 'This card is copied whole') : null),
    el('div', { class: 'radio-pair' },
      option('full', 'The whole card'),
      option('media', 'Just the footage', 'video, photos and sound')));
}

export function paintCardChoice(row, card) {
  return putInPlace(row, '.what-to-copy', contentsChoice(card));
}
