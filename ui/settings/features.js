// New features and their blue dots: each feature has a dot on the element
// that offers it and one on the header button that leads there, until the
// operator has used it once.

export const NEW_FEATURES = Object.freeze([
  Object.freeze({ id: 'contact-btn', dotOn: 'contact-btn', header: 'overflow-btn' }),
  Object.freeze({ id: 'set-cardlog', dotOn: 'set-cardlog-row', header: 'settings-btn' }),
  Object.freeze({ id: 'set-theme', dotOn: 'set-theme-row', header: 'settings-btn' }),
]);

export const FEATURE_IDS = Object.freeze(NEW_FEATURES.map((f) => f.id));

// The element ids that carry a dot while `seen` (ids of used features) holds
// what it holds: each feature's own element and its header button, once each.
export function dottedElements(seen) {
  const used = new Set(seen ?? []);
  const ids = new Set();
  for (const feature of NEW_FEATURES) {
    if (used.has(feature.id)) continue;
    ids.add(feature.dotOn);
    ids.add(feature.header);
  }
  return [...ids];
}

// The features not yet used whose dot sits on one of `elementIds` (the
// clicked element and its ancestors that carry an id).
export function featuresUsedBy(elementIds, seen) {
  const used = new Set(seen ?? []);
  const clicked = new Set(elementIds);
  return NEW_FEATURES.filter((f) => !used.has(f.id) && clicked.has(f.dotOn)).map((f) => f.id);
}
