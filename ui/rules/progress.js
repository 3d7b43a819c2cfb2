// What a card's progress events become on the page: the progress record a
// row is drawn from, its words, the smoothed speed, the time left, and the
// whole queue's total. Pure, so Node tests reach every rule.
//
// A progress record: {done, total (files), pct (0..100), sizesKnown, file
// (the current file's short name), phase ("copying", "verifying",
// "checking"), doneBytes, totalBytes, speed (bytes per second)}.

const GIB = 1073741824;
const MIB = 1048576;

// Speed samples closer together than this change nothing, and a new sample
// weighs this much against the smoothed speed, so the words do not jump.
export const SPEED_SAMPLE_S = 0.25;
const KEEP_OLD = 0.55;
const TAKE_NEW = 0.45;

// Bytes in GB of 2^30 with one decimal.
export function fmtGB(bytes) {
  return (Number(bytes || 0) / GIB).toFixed(1);
}

// Bytes per second in MB/s of 2^20, from 1000 MB/s on in GB/s.
export function fmtSpeed(bytesPerSecond) {
  const m = Number(bytesPerSecond || 0) / MIB;
  if (m >= 1000) return `${(m / 1024).toFixed(1)} GB/s`;
  return `${Math.max(1, Math.round(m))} MB/s`;
}

// Seconds as the words of a time left; '' when there is nothing to say.
export function fmtDuration(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return '';
  if (seconds < 90) return 'less than a minute left';
  const m = Math.round(seconds / 60);
  if (m < 60) return `about ${m} min left`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `about ${h}h left` : `about ${h}h ${r}m left`;
}

// The last name of a path, at most 26 characters (25 and "…").
export function shortFileName(path) {
  const names = String(path ?? '').split(/[/\\]/).filter((name) => name !== '');
  const last = names.length ? names[names.length - 1] : '';
  const chars = Array.from(last);
  return chars.length > 26 ? `${chars.slice(0, 25).join('')}…` : last;
}

// The progress record of one event. A card that lists its clips at 0 bytes
// runs its bar on files.
export function packProgress(payload, speed) {
  const p = payload ?? {};
  const sizesKnown = p.sizes_known !== false;
  const done = Number(p.done_files) || 0;
  const total = Number(p.total_files) || 0;
  const doneBytes = Number(p.done_bytes) || 0;
  const totalBytes = Number(p.total_bytes) || 0;
  let pct;
  if (sizesKnown) pct = totalBytes > 0 ? Math.min(100, (100 * doneBytes) / totalBytes) : 0;
  else pct = total > 0 ? Math.min(100, (100 * done) / total) : 0;
  return {
    done, total, pct, sizesKnown,
    file: shortFileName(p.current_file),
    phase: p.phase || 'copying',
    doneBytes, totalBytes,
    speed: Number(speed) || 0,
  };
}

export function phaseWord(phase) {
  if (phase === 'verifying') return 'Verifying';
  if (phase === 'checking') return 'Checking what is already copied';
  return 'Copying';
}

// "42%", or "file 3 of 40" for a card whose sizes are not known.
export function progressAmount(progress) {
  if (progress.sizesKnown) return `${Math.round(progress.pct)}%`;
  const n = Math.min(progress.done + 1, progress.total);
  return `file ${n} of ${progress.total}`;
}

// Takes a speed sample into the card (`_lastT`, `_lastBytes`, `_speed`) at
// `nowMs`, the page's clock in milliseconds. The first event of a run only
// takes the sample.
export function sampleSpeed(card, nowMs, doneBytes) {
  if (card._lastT === null || card._lastT === undefined) {
    card._lastT = nowMs;
    card._lastBytes = doneBytes;
    return;
  }
  const dt = (nowMs - card._lastT) / 1000;
  if (dt < SPEED_SAMPLE_S) return;
  const db = doneBytes - card._lastBytes;
  const instant = db > 0 ? db / dt : 0;
  card._speed = card._speed > 0 ? card._speed * KEEP_OLD + instant * TAKE_NEW : instant;
  card._lastT = nowMs;
  card._lastBytes = doneBytes;
}

export function resetSpeed(card) {
  card._lastT = null;
  card._lastBytes = 0;
  card._speed = 0;
}

// The words of one card's time left, or '' when it cannot be known. The
// program's byte count includes the read-back, so this runs to the verdict.
export function cardTimeLeft(card) {
  const progress = card.progress;
  if (!progress || !progress.sizesKnown || !(card._speed > 0) || progress.phase === 'checking') return '';
  return fmtDuration(Math.max(0, progress.totalBytes - progress.doneBytes) / card._speed);
}

// The whole queue's total over the cards the queue shows, or null when the
// box is hidden. `sizeKnown(card)` gives a waiting card's counted size or
// null.
export function aggregate(shown, runGoing, sizeKnown) {
  if (!runGoing) return null;
  const moving = shown.filter((card) => card.progress);
  if (!moving.some((card) => card.status === 'copying')) return null;
  if (moving.some((card) => !card.progress.sizesKnown)) return null;
  let done = 0;
  let total = 0;
  let speed = 0;
  let checking = 0;
  for (const card of moving) {
    done += card.progress.doneBytes;
    total += card.progress.totalBytes;
    if (card.status === 'copying') speed += card._speed || 0;
    if (card.progress.phase === 'checking') checking += 1;
  }
  const waiting = shown.filter((card) => !card.progress && !card.report && !card.error && !card.hold && card.status === 'queued');
  for (const card of waiting) total += Number(sizeKnown(card)) || 0;
  if (total <= 0) return null;
  const count = moving.length + waiting.length;
  return {
    pct: Math.min(100, Math.max(0, (100 * done) / total)),
    done: fmtGB(done),
    total: fmtGB(total),
    label: checking === moving.length ? 'Checking what is already copied' : `Total progress · ${count} ${count === 1 ? 'card' : 'cards'}`,
    eta: speed > 0 ? fmtDuration(Math.max(0, total - done) / speed) : 'estimating…',
    speed: speed > 0 ? `${fmtSpeed(speed)} combined` : '',
  };
}
