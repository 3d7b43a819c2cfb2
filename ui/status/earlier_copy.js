// Whether a card tops up the earlier copy its destinations hold or makes a
// fresh one beside it, and what a card copies. Made again whenever the
// card's earlier session, contents or choices change. Pure: it changes the
// card record only.
import { contentsMode } from '../state/cards.js';

// The shape of an earlier copy from its recorded contents word: "media",
// "clips" (a retired shape that holds a card folder inside, never resumed),
// else "full".
export function shapeOf(word) {
  const text = String(word ?? '').trim().toLowerCase();
  return text === 'media' || text === 'clips' ? text : 'full';
}

const SHAPE_WORDS = { media: 'media only', clips: 'clips & photos', full: 'full structure' };

export function shapeWords(shape) {
  return SHAPE_WORDS[shape] ?? SHAPE_WORDS.full;
}

// What the card's run copies: media only when that is the card's choice
// (else the page's) and its media-only check offered it; else the whole card.
export function cardContents(card) {
  const wanted = card.contentsOwn ? card.contents : contentsMode();
  return wanted === 'media' && !!(card.clips && card.clips.offered) ? 'media' : 'full';
}

function giveBackOwn(card) {
  if (card.ownName === null && card.ownCamera === null && card.ownLabel === null) return;
  card.name = card.ownName ?? card.name;
  card.camera = card.ownCamera ?? card.camera;
  card.label = card.ownLabel ?? card.label;
  card.ownName = null;
  card.ownCamera = null;
  card.ownLabel = null;
}

export function syncResume(card) {
  const session = card.session;
  if (!session) {
    giveBackOwn(card);
    card.resume = false;
    card.priorCopy = null;
    return;
  }
  if (!card.resumeDeclined && shapeOf(session.contents) === cardContents(card)) {
    if (!card.resume && card.ownName === null) {
      card.ownName = card.name;
      card.ownCamera = card.camera;
      card.ownLabel = card.label;
    }
    card.resume = true;
    card.priorCopy = null;
    card.name = String(session.card ?? card.name);
    card.camera = String(session.camera ?? '');
    card.label = String(session.label ?? '');
    return;
  }
  giveBackOwn(card);
  card.resume = false;
  card.priorCopy = session;
}

// The operator chose a fresh copy: another way of filing the card, or a
// saved layout.
export function declineResume(card) {
  if (!card.resume) return;
  card.resumeDeclined = true;
  syncResume(card);
}
