// What a card row says about its card before anything is copied: the
// assessment pill (what state the media is in, and whether the card was
// already copied to the destinations attached now) and the status line.
// The words only speak for destinations the program could see, so they
// never claim a card was not offloaded anywhere. Pure.
import { leafName } from '../paths.js';
import { prettyDate } from '../rules/card_names.js';
import { isOneCopyWrap } from '../state/one_copy_wraps.js';
import { cardContents, shapeOf, shapeWords } from '../status/earlier_copy.js';

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

const OFFLINE_TIP = {
  swapped: 'A different card is in this reader now. This card keeps its setup: put it back in to carry on.',
  unknown: 'Velk could not tell which card this was before it came out, so it cannot vouch for a card put back here.',
  gone: 'This card is no longer plugged in. It keeps its setup: put it back in to carry on.',
};

const OFFLINE_NOTE = {
  unknown: 'Velk could not tell which card this was before it came out, so a card in this reader is not taken for it. ' +
    'Remove this one and add the card from the tray as a new card.',
  swapped: "A different card is in this reader. Nothing is copied from it under this card's setup: add it from the tray as a new card.",
  gone: 'Card pulled out. Nothing can be copied until it is back.',
};

export function offlineNote(card) {
  const base = OFFLINE_NOTE[card.offlineWhy] ?? OFFLINE_NOTE.gone;
  return `${base} ${card.requeue ? 'It goes back in the queue when you put it back in.' : 'Put it back in to carry on, or remove it.'}`;
}

const DAMAGED_TIP = 'No filesystem could be read from this card, and it is not one Velk wrapped. ' +
  'Formatting could destroy footage a recovery service might still get back.';
const DAMAGED_NOTE = 'This card looks damaged. Do not format it - recover the footage first. (Velk did not wrap it.)';
const NO_MEDIA_TIP = 'Velk read the whole card and found no video, photos or audio on it.';
const NO_MEDIA_NOTE = 'No footage on this card: only empty folders and camera files. A camera connected by USB may be ' +
  'showing its own internal storage. Put the card in a reader, or choose the drive the footage is on.';
const PARTIAL_TIP = 'An unfinished copy of this card is on a destination. Put it in the queue again and only what is missing is copied.';

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

function copiedTip(status) {
  const copies = count(status.copies);
  const folders = count(status.folders);
  const checked = count(status.checked);
  let tip = 'Offloaded';
  if (status.date) tip += ` on ${prettyDate(status.date)}`;
  tip += ` and verified on ${folders || copies} of the ${checked} destination${checked === 1 ? '' : 's'} attached`;
  return folders > copies ? `${tip}, which share ${plural(copies, 'drive')}.` : `${tip}.`;
}

// The pill of a card, or null for none. `live`: the card takes part in the
// run going now. Answers {tone, text, tip, note, noteTone, control} where
// tone is "ok", "warn", "bad" or "idle", and control is "unwrap", "wrap"
// (the Wrap button, by the card's wrap state) or "" (no control).
export function assessCard(card, live) {
  if (card.adding || live) return null;
  const status = card.status_info ?? {};
  if (card.unplugged) {
    return {
      tone: 'warn', text: 'Source offline', tip: OFFLINE_TIP[card.offlineWhy] ?? OFFLINE_TIP.gone,
      note: offlineNote(card), noteTone: 'caution', control: '',
    };
  }
  if (card.readError) return { tone: 'bad', text: 'Could not read', tip: card.readError, control: '' };
  const unwrap = 'Restore this card so it can be read again';
  if (card.wrapped && isOneCopyWrap(card.wrapHandle || card.source)) {
    // Wrapped on the operator's own override: one drive is all there is.
    return { tone: 'warn', text: 'Wrapped · single copy', tip: unwrap, control: 'unwrap' };
  }
  if (card.wrapped || status.state === 'wrapped') {
    return { tone: 'warn', text: 'Wrapped · safe to format', tip: unwrap, control: 'unwrap' };
  }
  if (status.state === 'wrapped-nb') return { tone: 'warn', text: 'Wrapped · not backed up', tip: unwrap, control: 'unwrap' };
  if (status.state === 'unknown') {
    return { tone: 'bad', text: 'Likely damaged', tip: DAMAGED_TIP, note: DAMAGED_NOTE, noteTone: 'fail', damaged: true, control: '' };
  }
  if (status.no_media) return { tone: 'warn', text: 'No footage', tip: NO_MEDIA_TIP, note: NO_MEDIA_NOTE, noteTone: 'caution', control: '' };
  const copies = count(status.copies);
  if (copies > 0) {
    // A copy on one drive only is never green: that drive is all there is.
    return { tone: copies >= 2 ? 'ok' : 'warn', text: `Copied · ${plural(copies, 'drive')}`, tip: copiedTip(status), control: 'wrap' };
  }
  if (status.partial) return { tone: 'warn', text: 'Part copied · resume', tip: PARTIAL_TIP, control: 'wrap' };
  const checked = count(status.checked);
  if (checked > 0) {
    return {
      tone: 'idle', text: 'Not copied here', control: 'wrap',
      tip: `No copy of this card was found on the ${checked} destination${checked === 1 ? '' : 's'} attached. ` +
        'It may still exist on a drive that is not plugged in.',
    };
  }
  return { tone: '', text: '', tip: '', control: 'wrap' };
}

// ---- the status line ---------------------------------------------------------

function pathList(list) {
  return Array.isArray(list) ? list.filter((path) => typeof path === 'string') : [];
}

// The words for destinations the card status could not look at in time.
// `names.destName` and `names.destPlace` name a destination path.
function unansweredWords(status, names) {
  const pieces = [];
  const silent = pathList(status.unanswered);
  if (silent.length) {
    const secs = count(status.check_secs) || 10;
    pieces.push(`${silent.map(names.destName).join(', ')} did not answer in ${secs} s, so it was not checked for an earlier copy`);
  }
  const pending = pathList(status.pending);
  if (pending.length) pieces.push(`Still checking ${pending.map(names.destPlace).join(', ')} for an earlier copy…`);
  const asleep = pathList(status.asleep);
  if (asleep.length) {
    const waking = asleep.length > 1 ? ' are still waking up, so they couldn\'t' : ' is still waking up, so it couldn\'t';
    pieces.push(`${asleep.map(names.destPlace).join(', ')}${waking} be checked for an earlier copy. Your copy is not affected.`);
  }
  return pieces;
}

// The status line of a card: {text, tone, resume} with tone "plain",
// "muted" or "safe" and resume set for the words of a card that resumes an
// earlier copy, or null when there is nothing to say. `queueLine` is the queue's
// words for the card; `mode` the page-wide contents mode.
export function statusLine(card, { queueLine, mode, names }) {
  const pieces = [];
  if (queueLine) pieces.push(queueLine);
  if (mode === 'media' && card.clips && !card.clips.offered) pieces.push(`Copied in full · ${card.clips.reason}`);
  const prior = card.priorCopy;
  if (prior) {
    let words = `A copy of this card is on ${leafName(prior.dest)}, ${shapeWords(shapeOf(prior.contents))}`;
    if (prior.date) words += `, from ${prettyDate(prior.date)}`;
    pieces.push(`${words}. This run makes a fresh copy, ${shapeWords(cardContents(card))}.`);
  }
  if (card.status_info) pieces.push(...unansweredWords(card.status_info, names));
  if (pieces.length) return { text: pieces.join(' · '), tone: card.hold ? 'muted' : 'plain' };
  const session = card.resume ? card.session : null;
  if (!session) return null;
  const name = session.project || session.date;
  const shape = shapeWords(shapeOf(session.contents));
  if (!session.complete) {
    return {
      tone: 'plain', resume: true,
      text: `↻ Resume · ${name} · ${shape} · ${count(session.files_done)} files done. Adding it finishes that copy in its ` +
        'own folders; choose differently below for a fresh copy instead.',
    };
  }
  return {
    tone: 'safe', resume: true,
    text: `✓ Already offloaded · ${name} · ${shape}. Adding it again tops up that copy in its own folders; ` +
      'choose differently below for a fresh copy instead.',
  };
}
