// Files dragged in from the system's file manager. The page never adds
// them: it points the operator to the tray instead. Pure.

export const OUTSIDE_NOTICE = 'To offload a card, drag it from Attached disks at the foot of the window onto Cards.';

// The page's answer to such a drag: a copy when the offered effects allow
// one, else a link, else none; never a move, so the file manager never
// takes the files away.
export function outsideDropEffect(effectAllowed) {
  const offered = String(effectAllowed ?? '').toLowerCase();
  if (offered.includes('copy') || offered === 'all' || offered === 'uninitialized') return 'copy';
  if (offered.includes('link')) return 'link';
  return 'none';
}
