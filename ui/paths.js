// How the page compares the paths of cards and destinations. Every area
// that asks "is this the same place" or "does this lie inside that" goes
// through these, so two areas never disagree.
//
//   normPath('/media/u/CARD/')            -> '/media/u/card'
//   pathWithin('/media/u/CARD/DCIM', '/media/u/card')  -> true
//   pathWithin('/media/u/CARD10', '/media/u/CARD')     -> false
//   leafName('/media/u/CARD/')            -> 'CARD'

// Trailing "/" and "\" removed, then lower case: a folder written with or
// without its closing separator, or in another case, is one place.
export function normPath(path) {
  return String(path ?? '').replace(/[/\\]+$/, '').toLowerCase();
}

// True when `path` is `parent` or lies inside it, compared whole component
// by whole component (normalised). An empty parent, which is what the root
// folder normalises to, contains nothing.
export function pathWithin(path, parent) {
  const inner = normPath(path);
  const outer = normPath(parent);
  if (outer === '') return false;
  return inner === outer || inner.startsWith(`${outer}/`) || inner.startsWith(`${outer}\\`);
}

// True when either path lies within the other: one disk or folder cannot be
// both read as a card and written as a destination.
export function pathsOverlap(a, b) {
  return pathWithin(a, b) || pathWithin(b, a);
}

// The last non-empty name of a path split on "/" and "\", or ''.
export function leafName(path) {
  const names = String(path ?? '').split(/[/\\]/).filter((name) => name !== '');
  return names.length ? names[names.length - 1] : '';
}
