// Card names, camera words and short forms the card set-up shows. Pure.

// Keeps letters A-Z and a-z, digits, the blank, ".", "_" and "-"; runs of
// dots become one, trailing dots go, and the result is trimmed. Used for
// every name taken from the operator, the tray or the program.
export function sanitiseCardName(name) {
  return String(name ?? '')
    .replace(/[^A-Za-z0-9 ._-]/g, '')
    .replace(/\.{2,}/g, '.')
    .replace(/\.+$/, '')
    .trim();
}

const GENERIC = new Set([
  'untitled', 'noname', 'nolabel', 'newvolume', 'removabledisk', 'usbdrive', 'usbdisk', 'sdcard', 'sd', 'sdhc',
  'sdxc', 'cfexpress', 'memorycard', 'mycard', 'disk', 'card',
]);
const NUMBERED_DEFAULTS = new Set(['untitled', 'noname', 'nolabel', 'newvolume']);

function fold(text) {
  return String(text ?? '').replace(/[ _-]/g, '').toLowerCase();
}

// A name a formatter or a computer gives every card ("Untitled", "NO NAME",
// "SD_CARD", and "Untitled 1" for a second card mounted beside the first).
// "CARD 2" and "SD 1" are names.
export function isGenericCardLabel(label) {
  const text = String(label ?? '');
  if (GENERIC.has(fold(text))) return true;
  const numbered = /^(.*) \d{1,3}$/.exec(text);
  return !!numbered && NUMBERED_DEFAULTS.has(fold(numbered[1]));
}

// The cleaned name, or '' when it is empty or generic.
export function usableCardName(name) {
  const clean = sanitiseCardName(name);
  return clean === '' || isGenericCardLabel(clean) ? '' : clean;
}

// "CARD" and one more than the highest number already used by a card that
// is not removed, two digits at least: CARD01, CARD02...
export function nextCardName(cards) {
  let highest = 0;
  for (const card of cards) {
    if (card.removed) continue;
    const match = /^CARD(\d+)$/i.exec(String(card.name ?? '').trim());
    if (match) highest = Math.max(highest, Number(match[1]));
  }
  return `CARD${String(highest + 1).padStart(2, '0')}`;
}

function cameraName(card) {
  const camera = String(card.camera ?? '');
  return camera === 'Source_01' ? '' : camera;
}

// What the operator sees: the camera and the card's label, either alone, or
// nothing.
export function cameraShown(card) {
  const camera = cameraName(card);
  const label = String(card.label ?? '');
  if (camera && label) return `${camera} ${label}`;
  return camera || label;
}

// What fills {camera} in the card's folders: as shown, else "Source_01".
export function effectiveCamera(card) {
  return cameraShown(card) || 'Source_01';
}

export function withCamera(card, text) {
  const shown = cameraShown(card);
  return shown ? `${shown} · ${text}` : text;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// "2026-07-23" -> "23 Jul"; anything that is not such a date is shown as it is.
export function prettyDate(date) {
  const text = String(date ?? '');
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!match) return text;
  const month = MONTHS[Number(match[2]) - 1];
  if (!month) return text;
  return `${Number(match[3])} ${month}`;
}

// Up to 40 characters as they are; longer, "…" and the last 39.
export function shortPath(path) {
  const text = String(path ?? '');
  const chars = Array.from(text);
  return chars.length <= 40 ? text : `…${chars.slice(-39).join('')}`;
}
