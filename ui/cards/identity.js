// Is the card in the reader still the card that was set up? A card is known
// by its volume serial, its label and its size as the tray lists them, and,
// without a serial, by its file listing. Free space is never part of it: the
// system writes its own files onto a card when it mounts it. Pure.
import { driveAt } from '../state/drives.js';

// {serial, label, total_bytes, listing} of a tray drive.
export function cardIdentity(drive) {
  return {
    serial: drive.serial === undefined || drive.serial === null ? null : String(drive.serial),
    label: String(drive.label ?? ''),
    total_bytes: Number(drive.total_bytes) || 0,
    listing: null,
  };
}

function hasText(value) {
  return value !== undefined && value !== null && String(value).trim() !== '';
}

// True unless the two are known to differ. Serials decide when both sides
// have one; only without a serial pair are labels compared (both non-empty);
// then two sizes above 0 must agree. A serial missing from one poll never
// freezes a card.
export function sameCardAs(identity, drive) {
  if (!identity || !drive) return true;
  if (hasText(identity.serial) && hasText(drive.serial)) {
    if (String(identity.serial).trim() !== String(drive.serial).trim()) return false;
  } else if (hasText(identity.label) && hasText(drive.label)) {
    if (String(identity.label).trim() !== String(drive.label).trim()) return false;
  }
  const setUp = Number(identity.total_bytes) || 0;
  const now = Number(drive.total_bytes) || 0;
  return !(setUp > 0 && now > 0 && setUp !== now);
}

// Why a card read from a whole tray disk is offline now, or null when it is
// there: "gone" (no such disk, or an empty slot), "unknown" (pulled out
// before it was ever known, so nothing put back can be vouched for) or
// "swapped" (another card in its reader). Learns what the card could not be
// known by before: its identity the first time its disk reads above 0 bytes,
// and a serial the disk reports for the first time.
export function cardOffline(card, drives) {
  const drive = driveAt(card.source, drives);
  const size = drive ? Number(drive.total_bytes) || 0 : 0;
  if (!drive || (size === 0 && !drive.wrapped)) return 'gone';
  if (card.unplugged && !card.expect) return 'unknown';
  if (!card.expect) {
    if (size > 0) card.expect = cardIdentity(drive);
    return null;
  }
  if (size > 0) {
    if (!sameCardAs(card.expect, drive)) return 'swapped';
    if (!hasText(card.expect.serial) && hasText(drive.serial)) card.expect.serial = String(drive.serial);
  }
  return null;
}
