// What the re-check dialog says, apart from the page: its progress line,
// its verdict on a finished check and its words for a refusal. File names
// come from the proof files on the drive and stay text.

export const IDLE_TEXT = 'Months or years after an offload, read a backup drive back against the proof files Velk wrote ' +
  'next to the footage. Every file is re-hashed and compared, so silent corruption (bit-rot) or missing files are ' +
  'caught before you need the material. Nothing is written.';
export const READING_MANIFEST = 'Reading manifest…';
export const PREVIEW_ONLY = 'Archive checking runs in the installed app - this preview has no engine attached.';
export const STOPPED = 'Stopped. Nothing was changed - checking only reads. Run it again any time.';

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

// One "archive-progress" event {done, total, file} as the dialog shows it.
export function progressView(event) {
  const done = count(event && event.done);
  const total = count(event && event.total);
  return {
    percent: total > 0 ? Math.min(100, Math.round((100 * done) / total)) : 0,
    counter: `${done} of ${total} files re-checked`,
    file: event && event.file !== undefined && event.file !== null ? String(event.file) : '',
  };
}

// A refusal of check_archive as the dialog's strip shows it: a stop is
// calm, anything else is the program's own sentence.
export function refusalView(text) {
  const sentence = String(text ?? '');
  return sentence.startsWith('[stopped]') ? { text: STOPPED, calm: true } : { text: sentence, calm: false };
}

function problemGroup(heading, names, total) {
  const listed = (Array.isArray(names) ? names : []).map(String);
  return { heading, names: listed, more: Math.max(0, total - listed.length) };
}

// The verdict on a check_archive reply: intact means no corrupted and no
// missing file among at least one entry.
export function resultView(reply) {
  const total = count(reply && reply.total);
  const verified = count(reply && reply.verified);
  const corrupted = count(reply && reply.mismatched_count);
  const missing = count(reply && reply.missing_count);
  const intact = total > 0 && corrupted === 0 && missing === 0;
  let headline = 'Problems found';
  if (total === 0) headline = 'Empty manifest';
  else if (intact) headline = 'Archive intact';
  const problems = [];
  if (!intact && corrupted > 0) problems.push(problemGroup('Corrupted (bytes no longer match)', reply.mismatched, corrupted));
  if (!intact && missing > 0) problems.push(problemGroup('Missing', reply.missing, missing));
  return {
    intact,
    headline,
    summary: `${verified} of ${total} files verified · ${corrupted} corrupted · ${missing} missing`,
    problems,
  };
}
