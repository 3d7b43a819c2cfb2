// What a tray chip says: its order in the tray, its name and sub-line,
// sizes, capacity bar, badge and tooltip. Pure, so Node tests reach it.
import { isEmptySlot, isSystemDisk } from '../state/drives.js';

const GB = 1073741824;

// The icon class and word of each kind; "folder" is the page's own kind for
// a destination chosen as a folder. Anything else is drawn as "other".
export const KINDS = Object.freeze({
  sd: { icon: 'icon-kind-sd', word: 'Card' },
  usb: { icon: 'icon-kind-usb', word: 'USB' },
  drive: { icon: 'icon-kind-drive', word: 'Drive' },
  nas: { icon: 'icon-kind-nas', word: 'NAS' },
  optical: { icon: 'icon-kind-optical', word: 'Optical' },
  folder: { icon: 'icon-kind-folder', word: 'Folder' },
  other: { icon: 'icon-kind-other', word: 'Disk' },
});

export function kindOf(kind) {
  return Object.hasOwn(KINDS, kind) ? KINDS[kind] : KINDS.other;
}

// "Internal" for an internal drive, "Card" for a card, else the bus the
// program read, or the kind's word when none was read.
export function driveBusLabel(drive) {
  if (drive.internal) return 'Internal';
  if (drive.kind === 'sd') return 'Card';
  return drive.bus ? String(drive.bus) : kindOf(drive.kind).word;
}

// Free space: whole GB, or from 1000 GB up TB with one decimal (1 TB is
// 1024 GB): "380 GB free", "1.7 TB free".
export function freeText(bytes) {
  const gb = Number(bytes) / GB;
  if (Math.round(gb) >= 1000) return `${(gb / 1024).toFixed(1)} TB free`;
  return `${Math.round(gb)} GB free`;
}

// Used and total: "12 / 64 GB", or "1.2 / 1.8 TB" for a total of 1000 GB or
// more; '' for a total of 0.
export function usedTotalText(used, total) {
  const totalGb = Number(total) / GB;
  if (!(totalGb > 0)) return '';
  const usedGb = Math.max(0, Number(used) / GB);
  if (Math.round(totalGb) >= 1000) return `${(usedGb / 1024).toFixed(1)} / ${(totalGb / 1024).toFixed(1)} TB`;
  return `${Math.round(usedGb)} / ${Math.round(totalGb)} GB`;
}

function freeKnown(drive) {
  return typeof drive.free_bytes === 'number' && Number.isFinite(drive.free_bytes);
}

function usedBytes(drive) {
  const total = Number(drive.total_bytes) || 0;
  return freeKnown(drive) ? Math.max(0, total - drive.free_bytes) : total;
}

// Cards to offload first, then drives to copy to, the computer's own disk
// last; ties keep the command's order.
export function chipRank(drive) {
  if (drive.wrapped) return 1;
  if (drive.kind === 'sd') return 0;
  if (isSystemDisk(drive)) return 4;
  if (drive.ejectable) return 2;
  return 3;
}

export function sortForTray(list) {
  return list.map((drive, i) => ({ drive, i }))
    .sort((a, b) => chipRank(a.drive) - chipRank(b.drive) || a.i - b.i)
    .map(({ drive }) => drive);
}

// The name line: the recognised camera, else the label; a letter that
// differs from that name leads it ("A001: Sony FX6").
export function chipName(drive) {
  const primary = drive.camera || drive.label || '';
  const letter = drive.letter || '';
  if (letter && letter !== primary) return primary ? `${letter}: ${primary}` : `${letter}:`;
  return primary || letter;
}

// `oneCopy`: this page wrapped the card with a single verified copy, which
// is never called safe to format.
export function chipSub(drive, { oneCopy = false } = {}) {
  if (drive.wrapped) {
    if (drive.wrapped_nb) return 'Wrapped · not backed up';
    return oneCopy ? 'Wrapped · single copy' : 'Wrapped · footage intact';
  }
  const bus = driveBusLabel(drive);
  if (isEmptySlot(drive)) return `${bus} · empty slot`;
  if (freeKnown(drive)) return `${bus} · ${freeText(drive.free_bytes)}`;
  const sizes = usedTotalText(usedBytes(drive), drive.total_bytes);
  return sizes ? `${bus} · ${sizes}` : bus;
}

// The capacity bar's fill in whole percent, or null where there is no bar
// (a wrapped card, an empty slot).
export function barPercent(drive) {
  if (drive.wrapped || isEmptySlot(drive)) return null;
  const total = Number(drive.total_bytes);
  return Math.min(100, Math.round((usedBytes(drive) / total) * 100));
}

export function chipBadge(drive, inUse) {
  if (drive.wrapped) return '';
  if (inUse) return 'In use';
  return drive.kind === 'sd' ? 'Card' : '';
}

export const CHIP_TIP = 'Drag this onto Cards to offload it, or onto a card to copy there';

export function chipTooltip(drive, { oneCopy = false } = {}) {
  if (!drive.wrapped) return CHIP_TIP;
  if (drive.wrapped_nb) return 'This card is wrapped and its footage is not backed up. Unwrap it in Settings › Maintenance › Black box.';
  return oneCopy
    ? 'This card is wrapped with one verified copy only: keep it until its footage is on a second drive. Unwrap… asks first; nothing on the card is erased.'
    : 'This card is wrapped after a verified copy. Unwrap… asks first; nothing on the card is erased.';
}

// The veil over a wrapped card's chip.
export function veilState(drive, unwrapping, { oneCopy = false } = {}) {
  if (unwrapping) return 'Unwrapping…';
  if (drive.wrapped_nb) return 'Wrapped · not backed up · unwrap in the Black box';
  return oneCopy ? 'Wrapped · single copy · keep the card' : 'Wrapped · safe to format';
}

// Only a card wrapped after a verified copy is unwrapped from its chip, and
// not while its unwrap runs.
export function offersUnwrap(drive, unwrapping) {
  return !!drive.wrapped && !drive.wrapped_nb && !unwrapping;
}
