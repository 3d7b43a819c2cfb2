// The History list's decisions, apart from the page: which rows a search
// keeps, how rows group under day headings on this computer's clock, and
// the words of a row.
import { localDateText } from '../dates.js';

// What a search looks at in a row: card, camera, source and folders.
function haystack(row) {
  const folders = Array.isArray(row.folders) ? row.folders : [];
  return [row.card, row.camera, row.source, ...folders].map((part) => String(part ?? '')).join(' ').toLowerCase();
}

// The rows whose card, camera, source or folders hold the search text
// (trimmed, case ignored); an empty search keeps every row.
export function filterHistory(rows, search) {
  const needle = String(search ?? '').trim().toLowerCase();
  if (needle === '') return rows.slice();
  return rows.filter((row) => haystack(row).includes(needle));
}

// The note shown when no row is left, or null while rows show.
export function emptyNote(total, shown, search) {
  if (shown > 0) return null;
  if (total === 0) return 'No offloads yet. Every card you copy is listed here afterwards.';
  return `Nothing here matches "${search}".`;
}

// The stamp of a row ("YYYY-MM-DD HH:MM", UTC) as a time, or null.
export function parseStamp(at) {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})$/.exec(String(at ?? ''));
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return null;
  const time = new Date(Date.UTC(y, mo - 1, d, h, mi));
  // 2026-02-31 would roll over into March: not a real stamp.
  if (time.getUTCDate() !== d) return null;
  return time;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The day heading of a local date: "Today", "Yesterday" (the calendar day
// before today, whatever its length in hours), else "19 Sep".
export function dayLabel(time, now) {
  const day = localDateText(time);
  if (day === localDateText(now)) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (day === localDateText(yesterday)) return 'Yesterday';
  return `${time.getDate()} ${MONTHS[time.getMonth()]}`;
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// The day key, day heading and "HH:MM" of a row on this computer's clock; a
// stamp that cannot be read shows its own first ten characters and its
// characters 12 to 16.
export function rowWhen(at, now) {
  const time = parseStamp(at);
  if (!time) {
    const text = String(at ?? '');
    return { day: text.slice(0, 10), heading: text.slice(0, 10), clock: text.slice(11, 16) };
  }
  return { day: localDateText(time), heading: dayLabel(time, now), clock: `${pad2(time.getHours())}:${pad2(time.getMinutes())}` };
}

// The rows in the reply's order with a heading before each change of day:
// [{heading, rows: [{row, clock}]}].
export function groupByDay(rows, now) {
  const groups = [];
  for (const row of rows) {
    const when = rowWhen(row.at, now);
    const last = groups[groups.length - 1];
    if (last && last.day === when.day) last.rows.push({ row, clock: when.clock });
    else groups.push({ day: when.day, heading: when.heading, rows: [{ row, clock: when.clock }] });
  }
  return groups;
}

// "59 s", "2 min", "1 h 01 min".
export function durationText(seconds) {
  const secs = Math.max(0, Math.floor(Number(seconds) || 0));
  if (secs < 60) return `${secs} s`;
  const minutes = Math.round(secs / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${pad2(minutes % 60)} min`;
}

// Lines written before durations were recorded read 0 and show none.
export function hasDuration(row) {
  return Number.isFinite(row.seconds) && row.seconds > 0;
}

export function countsText(row) {
  const gb = (Number(row.bytes) || 0) / 1073741824;
  return `${row.files ?? 0} files · ${gb.toFixed(1)} GB`;
}

// The verdict pill: its words and tone.
export function verdictOf(row) {
  if (row.safety === 'verified') {
    const n = Number(row.verified) || 0;
    return { text: `${n} verified ${n === 1 ? 'copy' : 'copies'}`, tone: 'safe' };
  }
  if (row.safety === 'single') return { text: 'One copy · card kept', tone: 'caution' };
  return { text: 'Failed · card kept', tone: 'fail' };
}
