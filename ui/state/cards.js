// The set-up: the cards of this run of the program, in the order they were
// added, and the facts every area asks about a card. Pure (no page, no
// program), so Node tests reach it; the areas that draw or run cards import
// it. Whoever changes a card calls cardsChanged(), and every area drawn from
// the set-up redraws itself.
//
// `cards` is the one list. A card is appended when added and spliced out
// when it leaves the Cards pane; taking a card out of this list never
// changes the record itself, so a run that keeps its own list of the cards
// it copied still has every fact of a card removed from the page (its
// report, status and destinations).
//
// A card record, as makeCard() builds it:
//   token          "card-N", never reused; names the card's run
//   source         the folder read (a volume root from the tray, or a chosen folder)
//   fromDrive      the source was exactly a tray disk when added (only such cards are watched)
//   name, nameFromTray   the folder it is filed under; whether the name came from the tray or the picker
//   camera, code, identity, needs, cameraLocal   what the camera is and how the registry knows it
//   label          the A/B label kept from an earlier session
//   adding         "reading", "checking", then null once read
//   readError      "Could not read this card: …" when detection failed
//   clips          {offered, reason} of the media-only check
//   status_info, session   the last card status, and the earlier session found on a destination
//   logProbe       what the card log knows of the card, asked when the drives hold a copy
//   resume, priorCopy, resumeDeclined, ownName, ownCamera, ownLabel   the earlier-copy decision
//   expect         {serial, label, total_bytes, listing}: the card as set up
//   dests, needsDest   its destinations ({path, label, kind}) and whether one is wanted
//   contents, contentsOwn   "full" or "media", and whether chosen on this card
//   folder, client, shoot, shootDate, levels, noCardFolder, layoutName, layoutPattern   its filing
//   status         "queued" until run; then "copying", "paused", "verified", "single", "failed"
//   hold, inQueue, pending, launched, joinedMidRun, requeue   queue state
//   unplugged, offlineWhy   pulled out: "gone", "unknown" or "swapped"
//   wrapped, wrapHandle   wrapped by this page, and the device it was wrapped on
//   report, error, progress   the run's outcome
//   stoppedPct     how far a run that failed had got (0..100), or null
//   removed, offSetup   gone from the set-up; a finished card taken off the pane
//   ready          the promise of the card's read
//   statusAsk      the number of the newest status question (only its answer counts)
import { changed } from './notify.js';

export const cards = [];

let lastToken = 0;

// "card-1", "card-2"... for the page's lifetime.
export function nextToken() {
  lastToken += 1;
  return `card-${lastToken}`;
}

// The normalised source paths whose adding has begun and whose read has not
// ended, each with its card: a second drop or click of the same path adds
// nothing meanwhile. Removing the card clears its mark at once.
export const addingPaths = new Map();

// Clears a path's adding mark when it is this card's (a card added again
// under the same path after a removal keeps its own).
export function clearAddingMark(card, key) {
  if (addingPaths.get(key) === card) addingPaths.delete(key);
}

// The page-wide contents mode, from the settings' `card_contents`.
let pageContents = 'full';

export function contentsMode() {
  return pageContents;
}

// "media" or "clips" in any case mean media only; anything else the whole card.
export function setContentsMode(value) {
  const word = String(value ?? '').trim().toLowerCase();
  pageContents = word === 'media' || word === 'clips' ? 'media' : 'full';
}

// Whether a run is going; the queue answers it.
let runProbe = () => false;

export function setRunProbe(fn) {
  runProbe = fn;
}

export function runGoing() {
  return !!runProbe();
}

export function makeCard(fields) {
  return {
    token: nextToken(),
    source: '',
    fromDrive: false,
    name: '',
    nameFromTray: false,
    camera: '',
    code: null,
    identity: null,
    needs: false,
    cameraLocal: false,
    label: '',
    adding: 'reading',
    readError: '',
    clips: null,
    status_info: null,
    session: null,
    logProbe: null,
    resume: false,
    priorCopy: null,
    resumeDeclined: false,
    ownName: null,
    ownCamera: null,
    ownLabel: null,
    expect: null,
    dests: [],
    needsDest: false,
    contents: 'full',
    contentsOwn: false,
    folder: 'card',
    client: '',
    shoot: '',
    shootDate: '',
    levels: [],
    noCardFolder: false,
    layoutName: '',
    layoutPattern: '',
    status: 'queued',
    hold: true,
    inQueue: false,
    pending: false,
    launched: false,
    joinedMidRun: false,
    requeue: false,
    unplugged: false,
    offlineWhy: '',
    wrapped: false,
    wrapHandle: null,
    report: null,
    error: null,
    progress: null,
    stoppedPct: null,
    removed: false,
    offSetup: false,
    ready: null,
    statusAsk: 0,
    ...fields,
  };
}

// The cards the Cards pane shows.
export function cardsOnPane() {
  return cards.filter((card) => !card.removed && !card.offSetup);
}

// Live in the run: a run is going and the card takes part in it.
export function isLiveInRun(card) {
  return runGoing() && !card.removed && !card.hold &&
    (!!card.pending || card.status === 'queued' || card.status === 'copying' || card.status === 'paused');
}

// Settled: from its launch on (or while pulled out) nothing about the card
// can be changed.
export function cardSettled(card) {
  return !!card.launched || card.status === 'copying' || card.status === 'paused' || !!card.report || !!card.unplugged;
}

export function cardFinished(card) {
  return !!card.report && !isLiveInRun(card) && (card.status === 'verified' || card.status === 'single');
}

// Waiting in the queue: queued, not launched, no outcome yet.
export function waitsInQueue(card) {
  return !!card.inQueue && !card.report && card.status === 'queued' && !card.launched;
}

// A card with nothing to copy is never queued.
export function cannotQueue(card) {
  const state = card.status_info ? card.status_info.state : '';
  return !!card.readError || !!card.unplugged || !!card.wrapped || state === 'wrapped' || state === 'wrapped-nb';
}

export function cardHasNoMedia(card) {
  return !!(card.status_info && card.status_info.no_media);
}

// The run copied no footage: no media file among what was copied, and none
// left out as already copied.
export function noFootageCopied(card) {
  const report = card.report;
  if (!report) return false;
  return Number(report.media_files ?? 0) === 0 && Number(report.filtered ?? 0) === 0;
}

// The paths this card is copied to: its own list and nothing else.
export function cardDests(card) {
  return card.dests.map((dest) => dest.path);
}

// The set-up changed: a card was added, removed, or one of its facts moved.
export function cardsChanged() {
  changed('cards');
}
