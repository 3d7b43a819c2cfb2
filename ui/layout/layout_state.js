// The page's copies of the layout settings: the operator's saved layouts,
// the built-ins they hid, the page-wide preset, the date style of folder
// names and the report paper. Read from the settings at start; the lists
// change only with a layout command's reply. Pure apart from this state.
// Also the sample card of the Settings page's Folder layouts section. A
// change of a card's folders or of the saved layouts is told as "layouts".
import { selected } from '../dates.js';
import { changed } from '../state/notify.js';
import {
  BUILTIN_LAYOUTS, LAYOUT_PATTERNS, customLayoutsOf, dateStyleOf, hiddenLayoutsOf, presetOf, withDateStyle,
} from './layout_rules.js';

let customs = [];
let hidden = [];
let preset = 'full';
let dateFormat = '';
let reportPaper = 'a4';
let layoutCard = null;

export function customLayouts() {
  return customs;
}

export function hiddenLayouts() {
  return hidden;
}

// A layout command's reply list replaces the page's, an empty list too (the
// last saved layout was deleted); no reply (the browser preview) keeps it.
export function takeCustomLayouts(reply) {
  if (Array.isArray(reply)) customs = customLayoutsOf(reply);
  return customs;
}

export function takeHiddenLayouts(list) {
  hidden = hiddenLayoutsOf(list);
  return hidden;
}

export function layoutPreset() {
  return presetOf(preset, customs);
}

export function applyLayoutPreset(value) {
  preset = String(value ?? '');
}

export function dateStyle() {
  return dateFormat;
}

export function setDateStyle(value) {
  dateFormat = dateStyleOf(value);
}

export function paper() {
  return reportPaper;
}

export function setPaper(value) {
  reportPaper = value === 'letter' ? 'letter' : 'a4';
}

// A layout by its key: a built-in's key ("full") or "custom:" and a saved
// layout's name. Answers {key, label, pattern, builtin}, or null.
export function layoutOf(key) {
  const text = String(key ?? '');
  const builtin = BUILTIN_LAYOUTS.find((layout) => layout.key === text);
  if (builtin) return { key: text, label: builtin.label, pattern: LAYOUT_PATTERNS[text], builtin: true };
  if (!text.startsWith('custom:')) return null;
  const saved = customs.find((layout) => layout.name === text.slice(7));
  return saved ? { key: text, label: saved.name, pattern: saved.pattern, builtin: false } : null;
}

// The layouts a card offers: the built-ins not hidden, in their order, then
// the saved ones.
export function offeredLayouts() {
  return [
    ...BUILTIN_LAYOUTS.filter((layout) => !hidden.includes(layout.key)).map((layout) => layoutOf(layout.key)),
    ...customs.map((layout) => layoutOf(`custom:${layout.name}`)),
  ];
}

// The page-wide layout recorded with a run, in the date style.
export function currentPattern() {
  const layout = layoutOf(layoutPreset()) ?? layoutOf('full');
  return withDateStyle(layout.pattern, dateFormat);
}

// Takes the layout settings read at start (null: the defaults).
export function applyLayoutSettings(settings) {
  const read = settings && typeof settings === 'object' ? settings : {};
  customs = customLayoutsOf(read.custom_layouts);
  hidden = hiddenLayoutsOf(read.hidden_layouts);
  preset = String(read.layout_preset ?? '');
  setDateStyle(read.date_format);
  setPaper(read.report_paper);
}

// The layout card: null until the Settings section is first drawn.
export function theLayoutCard() {
  return layoutCard;
}

function makeLayoutCard() {
  return {
    token: 'layout-settings', isLayoutCard: true, name: 'CARD01', folder: 'sorted', dests: [], client: '', shoot: '',
    shootDate: selected, levels: [], noCardFolder: false, layoutName: '', layoutPattern: '', camera: '', label: '',
  };
}

// The layout card, made at its first use.
export function useLayoutCard() {
  if (!layoutCard) layoutCard = makeLayoutCard();
  return layoutCard;
}

// `card`'s folders changed (its row, or the Settings section for the layout
// card, redraws), or with null every card and the Settings section.
export function layoutsChanged(card) {
  changed('layouts', card);
}
