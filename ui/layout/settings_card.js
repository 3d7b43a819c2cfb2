// The layout card: the builder drawn on a sample card in the Settings
// page's Folder layouts section, so layouts can be prepared with no card in
// the reader. Only a saved pattern leaves it; names typed here are examples.
import { el, fill } from '../dom.js';
import { BUILTIN_LAYOUTS } from './layout_rules.js';
import { hiddenLayouts, useLayoutCard } from './layout_state.js';
import { builderRows } from './builder.js';
import { filedAsLine } from './filed_as.js';
import { moreLayouts, setHiddenLayouts } from './saved_layouts.js';
import { layoutSettingsHost, repaintAllLayouts } from './hosts.js';

function bringBack() {
  const hidden = hiddenLayouts();
  if (hidden.length === 0) return null;
  const labels = BUILTIN_LAYOUTS.filter((layout) => hidden.includes(layout.key)).map((layout) => layout.label);
  return el('button', {
    type: 'button', class: 'btn btn-quiet layouts-back',
    on: { click: async () => { if (await setHiddenLayouts([])) repaintAllLayouts(); } },
  }, `Bring back Velk's layouts (${labels.join(', ')})`);
}

// Draws the section's builder, its "Filed as" line, the saved layouts and,
// when built-ins are hidden, the button that brings them back.
export function paintLayoutSettings() {
  const host = layoutSettingsHost();
  if (!host) return;
  const layoutCard = useLayoutCard();
  fill(host, builderRows(layoutCard, false), filedAsLine(layoutCard), moreLayouts(layoutCard), bringBack());
}
