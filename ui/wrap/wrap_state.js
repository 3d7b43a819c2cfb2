// Whether a card offers Wrap, one answer for every place that shows a Wrap
// or Unwrap control, so no two screens disagree. Pure.
//
// A wrap invites the operator to format the card, so it is offered only
// for a card whose whole footage is proven safe: verified in this session
// by a run that copied footage and was not a copy of only the new files, or
// recognised by the card log with no file added since its copy. An earlier
// copy found on the drives alone is not enough: it may predate footage shot
// since.

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

// Verified in this session, whole, with footage: on two independent drives,
// or on one where the operator allowed wrapping such a card.
function provenByRun(card, single) {
  const report = card.report;
  if (!report || count(report.filtered) > 0 || count(report.media_files) === 0) return false;
  return report.safety === 'verified' || (single && report.safety === 'single');
}

// The card log knows every file on the card.
function provenByLog(card) {
  const probe = card.logProbe;
  return !!probe && probe.recognised === true && count(probe.known_files) > 0 && count(probe.new_files) === 0;
}

// "unwrap", "wrap", "locked" or "none". `allowed`: wrapping is switched on;
// `single`: a card on one drive may be wrapped too; `wrappable`: the card's
// source is a drive the program would wrap (removable media).
export function wrapState(card, { allowed, single, wrappable }) {
  const status = card.status_info ?? {};
  if (card.wrapped || status.state === 'wrapped' || status.state === 'wrapped-nb') return 'unwrap';
  if (card.report && count(card.report.filtered) > 0) return 'none';
  const copies = count(status.copies);
  if (copies === 0 || !wrappable) return 'none';
  if (copies < 2 && !single) return 'none';
  if (status.no_media || !(provenByRun(card, single) || provenByLog(card))) return 'none';
  return allowed ? 'wrap' : 'locked';
}
