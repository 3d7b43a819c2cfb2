// The table of page actions: every control names what it does in a
// data-action attribute, and one click listener looks the name up here.
// Each area exports its own entries; the page merges them once at start.

// One table from the areas' tables ({area: {name: handler}}); a name claimed
// twice is a programming error, so it throws rather than letting one area
// silently take another's control.
export function mergeActions(tables) {
  const merged = Object.create(null);
  const owner = Object.create(null);
  for (const [area, table] of Object.entries(tables)) {
    for (const [name, handler] of Object.entries(table ?? {})) {
      if (typeof handler !== 'function') throw new Error(`action "${name}" of ${area} is not a function`);
      if (name in merged) throw new Error(`action "${name}" is claimed by both ${owner[name]} and ${area}`);
      merged[name] = handler;
      owner[name] = area;
    }
  }
  return merged;
}
