// Saved layouts: the three built-ins and the operator's own, offered on
// every card and on the Settings page's layout card. Picking one sets the
// card's rows from its pattern; a right-click renames or deletes it. The
// page's lists change only with the program's reply.
import { invoke } from '../bridge.js';
import { selected } from '../dates.js';
import { el } from '../dom.js';
import { errorText } from '../errors.js';
import { showAlert } from '../dialogs/alert.js';
import { showNotice } from '../dialogs/notice.js';
import { ask, askText } from '../dialogs/question.js';
import { cards } from '../state/cards.js';
import { declineResume } from '../status/earlier_copy.js';
import { BUILTIN_LAYOUTS, layoutNameOf, levelsPattern, patternToLevels, patternWords } from './layout_rules.js';
import {
  hiddenLayouts, layoutOf, offeredLayouts, takeCustomLayouts, takeHiddenLayouts, theLayoutCard,
} from './layout_state.js';
import { openPopupMenu } from './popup_menu.js';
import { repaintAllLayouts, repaintFor } from './hosts.js';

function everyCard() {
  const card = theLayoutCard();
  return card ? [...cards, card] : [...cards];
}

// Every card set from the layout `from` follows it to `to` ('' lets go).
export function relinkLayout(from, to) {
  for (const card of everyCard()) if (card.layoutName === from) card.layoutName = to;
}

// A card takes a layout: sorted into folders, rows from its pattern, the
// card folder on exactly when the pattern has one.
export function pickLayout(card, layout) {
  if (card.resume) declineResume(card);
  card.folder = 'sorted';
  if (!card.shootDate) card.shootDate = selected;
  card.layoutName = layout.key;
  card.levels = patternToLevels(layout.pattern);
  card.noCardFolder = !layout.pattern.includes('{card}');
  card.layoutPattern = levelsPattern(card.levels, card.noCardFolder);
  repaintFor(card);
}

// Hides exactly these built-ins; answers whether it was saved.
export async function setHiddenLayouts(keys) {
  const names = BUILTIN_LAYOUTS.map((layout) => layout.key).filter((key) => keys.includes(key));
  let reply;
  try {
    reply = await invoke('set_hidden_layouts', { names });
  } catch (reason) {
    showAlert('That could not be saved.', errorText(reason));
    return false;
  }
  takeHiddenLayouts(Array.isArray(reply) ? reply : names);
  return true;
}

export async function deleteLayout(layout) {
  const question = layout.builtin
    ? `Delete the layout "${layout.label}"?\n\nIt comes with Velk, so you can bring it back from Settings > Folder layouts.`
    : `Delete the layout "${layout.label}"?\n\nCards already copied with it keep their folders. It just stops being offered.`;
  if (!(await ask(question, { ok: 'Delete' }))) return;
  if (layout.builtin) {
    if (!(await setHiddenLayouts([...hiddenLayouts(), layout.key]))) return;
  } else {
    try {
      takeCustomLayouts(await invoke('delete_custom_layout', { name: layout.label }));
    } catch (reason) {
      showAlert('That layout could not be deleted.', errorText(reason));
      return;
    }
  }
  relinkLayout(layout.key, '');
  repaintAllLayouts();
}

export async function renameLayout(layout) {
  const answer = await askText('Rename this layout', layout.label, { ok: 'Rename' });
  const name = layoutNameOf(answer);
  if (name === '' || name === layout.label) return;
  try {
    takeCustomLayouts(await invoke('save_custom_layout', {
      name, pattern: layout.pattern, replace: layout.builtin ? null : layout.label,
    }));
  } catch (reason) {
    showAlert('That layout could not be renamed.', errorText(reason));
    return;
  }
  // A built-in given a name of its own is a saved layout from now on.
  if (layout.builtin) await setHiddenLayouts([...hiddenLayouts(), layout.key]);
  relinkLayout(layout.key, `custom:${name}`);
  showNotice(`Renamed to "${name}".`);
  repaintAllLayouts();
}

export function openLayoutMenu(layout, event) {
  event.preventDefault();
  openPopupMenu([
    { label: `Rename "${layout.label}"`, run: () => renameLayout(layout) },
    { label: `Delete "${layout.label}"`, run: () => deleteLayout(layout) },
  ], { x: event.pageX, y: event.pageY }, 'layout-menu');
}

// "Save this as a layout": the card's rows, with the plain {date}.
export async function saveCardLayout(card) {
  const own = card.layoutName && card.layoutName.startsWith('custom:') && layoutOf(card.layoutName)
    ? card.layoutName.slice(7) : '';
  const answer = await askText('Name this layout, so you can pick it again next time', own, { ok: 'Save' });
  const name = layoutNameOf(answer);
  if (name === '') return;
  const pattern = levelsPattern(card.levels, card.noCardFolder);
  const kept = own !== '' && own.toLowerCase() === name.toLowerCase();
  try {
    takeCustomLayouts(await invoke('save_custom_layout', { name, pattern, replace: kept ? own : null }));
  } catch (reason) {
    showAlert('That layout could not be saved.', errorText(reason));
    return;
  }
  if (kept) relinkLayout(`custom:${own}`, `custom:${name}`);
  card.layoutName = `custom:${name}`;
  card.layoutPattern = pattern;
  showNotice(kept ? `Updated "${name}".` : `Saved "${name}". It is under Saved layouts on any card.`);
  repaintAllLayouts();
}

// The folded "Saved layouts" list of a card.
export function moreLayouts(card) {
  const offered = offeredLayouts();
  return el('details', { class: 'layouts-more' },
    el('summary', { class: 'layouts-summary' },
      el('span', { class: 'layouts-title' }, 'Saved layouts'),
      el('span', { class: 'layouts-names' }, offered.map((layout) => layout.label).join(', '))),
    el('ul', { class: 'layouts-list' }, offered.map((layout) => el('li', {},
      el('button', {
        type: 'button', class: ['layout-item', card.layoutName === layout.key && 'is-current'],
        title: 'Right-click to rename or delete', 'aria-pressed': card.layoutName === layout.key ? 'true' : 'false',
        on: { click: () => pickLayout(card, layout), contextmenu: (event) => openLayoutMenu(layout, event) },
      },
      el('span', { class: 'layout-label' }, layout.label),
      el('span', { class: 'layout-words' }, patternWords(layout.pattern)))))),
    el('p', { class: 'layouts-hint' }, 'Right-click a layout to rename or delete it.'));
}

