// What the card report pane says about one finished card: its verdict pill,
// its one-line summary and its destinations. Pure; the verdict comes from
// run_verdict.js, so the pane never calls safe to format what the queue row,
// the alert or the session report does not.
import { cardStanding, verdictWords } from './run_verdict.js';
import { fmtGB } from '../rules/progress.js';

const count = (value) => {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};

// {text, tone} of the pill beside the card's name.
export function reportPill(card) {
  if (card.status === 'paused') return { text: 'Paused · keep the card', tone: 'caution' };
  const standing = cardStanding(card);
  if (standing === 'verified') {
    const n = count(card.report && card.report.dest_verified);
    return { text: `Safe to format · ${n} verified ${n === 1 ? 'copy' : 'copies'}`, tone: 'safe' };
  }
  if (standing === 'single') {
    // A verified run that speaks for less than the whole card (only the new
    // files, or no footage at all) is worded as the queue row words it.
    if (card.report && card.report.safety === 'verified') {
      const { status, tone } = verdictWords(card);
      return { text: status, tone };
    }
    return { text: 'One verified copy · keep the card', tone: 'caution' };
  }
  return { text: 'Not verified · keep the card', tone: 'fail' };
}

// The line under the name: what was checked, or how far a card that
// stopped got.
export function reportSummary(card) {
  const report = card.report;
  if (report && count(report.total_files) > 0) {
    let line = `${count(report.total_files)} files · ${fmtGB(report.total_bytes)} GB · every byte checked`;
    const filtered = count(report.filtered);
    if (filtered > 0) line += ` · ${filtered} already there`;
    return line;
  }
  const pct = card.progress ? card.progress.pct : card.stoppedPct;
  if (pct !== null && pct !== undefined && Number.isFinite(Number(pct))) {
    return `${Math.round(Number(pct))}% copied before it stopped`;
  }
  return 'Nothing was verified on this run';
}

// One entry per destination: from the report when it lists any, otherwise
// the card's own destinations as not verified, so a card that failed still
// shows where it was copying to. `place` is the folder "Open folder" shows.
export function reportDestinations(card) {
  const listed = card.report && Array.isArray(card.report.destinations) ? card.report.destinations : [];
  if (listed.length) {
    return listed.map((dest) => ({
      path: String(dest.path ?? ''),
      place: String(dest.card_dir || dest.session_dir || dest.path || ''),
      verified: dest.status === 'verified',
    }));
  }
  return (card.dests ?? []).map((dest) => ({ path: String(dest.path ?? ''), place: String(dest.path ?? ''), verified: false }));
}

// The name a destination row shows: the label of the drive it lies on, else
// that drive's letter, else the destination's own name. Two destinations
// whose folders share a name are told apart by their drives.
export function driveNameFor(path, drive, destName) {
  if (drive && String(drive.label ?? '').trim()) return String(drive.label);
  if (drive && String(drive.letter ?? '').trim()) return String(drive.letter);
  return destName(path);
}

export function driveKindFor(drive) {
  return drive && drive.kind ? String(drive.kind) : 'folder';
}
