// The plain words a failed run shows, from the program's error text. Pure.

// The one test of the system refusing access: the wording below and the
// card's access mark both use it, so they always agree.
export const ACCESS_DENIED_RE = /operation not permitted|permission denied/i;

export const STOPPED_BY_YOU = 'Stopped by you. Files already verified stay verified; the in-flight partial copy was removed. ' +
  'Run the same card again and it resumes from where it stopped.';

export const STOPPED_BEFORE_DONE = 'Stopped before this card finished. Files already verified stay verified; ' +
  'put the card back in the queue to finish it.';

const NAME_WORDS = ['must not contain', 'must not be empty', 'reserved name', 'invalid character', 'must not start',
  'must not end', 'must be yyyy-mm-dd'];

// Failures of writing to a drive. They name no card problem, so they must
// never reach the card-read and card-access wordings below.
const DESTINATION_WORDS = ['read-only file system', 'no space left', 'disk quota', 'destination'];

function contains(text, words) {
  return words.some((word) => text.includes(word));
}

// The program's own sentence about the card in the reader, from its first
// words to the end of that line: a capital first, one full stop at the end.
function cardSentence(text, lower) {
  const at = ['this is not the card that was set up', 'the card is not plugged in']
    .map((words) => lower.indexOf(words)).filter((i) => i >= 0).sort((a, b) => a - b)[0];
  const line = text.slice(at).split(/\r?\n/)[0].trim().replace(/[.\s]+$/, '');
  return `${line.charAt(0).toUpperCase()}${line.slice(1)}.`;
}

export function isStoppedText(text) {
  return /^\[stopped\]/i.test(String(text ?? ''));
}

export function friendlyError(error) {
  const text = String(error ?? '');
  const lower = text.toLowerCase();
  if (isStoppedText(text)) return STOPPED_BY_YOU;
  if (contains(lower, NAME_WORDS)) {
    return 'Nothing was copied: one of the names cannot be used as a folder name. Check the Client, Project and each card’s name - ' +
      `plain names only, no / \\ or : characters - rename, and put the card back in the queue. (${text})`;
  }
  if (lower.includes('no usable destination') || lower.includes('every destination')) {
    return 'No copy was made: none of your destinations were reachable (offline, unplugged, or full). ' +
      'Your card is untouched - reconnect a drive and put the card back in the queue.';
  }
  const destination = contains(lower, DESTINATION_WORDS);
  if (!destination && ACCESS_DENIED_RE.test(text)) {
    return 'The system did not let Velk read the card (permission denied). Check that your user may read the card’s device and files - ' +
      'remounting the card or adding your user to the group that owns it usually fixes it - then put the card back in the queue. ' +
      'Nothing was changed on the card.';
  }
  if (lower.includes('not the card that was set up') || lower.includes('card is not plugged in')) return cardSentence(text, lower);
  if (!destination && (lower.includes('source') || lower.includes('read'))) {
    return 'Could not read the card: it may have been removed, or a file is unreadable. Re-seat the card and try again. Nothing was written to it.';
  }
  return 'Could not complete the offload. Your card was only read, never changed. Check the card and destinations, then try again. ' +
    `(${text})`;
}

// Whether the failure was the system refusing access to the card.
export function isAccessRefusal(error) {
  const lower = String(error ?? '').toLowerCase();
  return !contains(lower, DESTINATION_WORDS) && ACCESS_DENIED_RE.test(lower);
}
