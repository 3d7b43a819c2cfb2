// Folder layouts as the page reasons about them: the built-in layouts, the
// kinds of builder row, patterns made from rows and rows made from
// patterns, the cleaning of a typed folder name, and the page's own
// rendering of a pattern. Pure: no page, no program.
//
// A pattern is the program's layout text: folder levels joined by "/", each
// literal text and the parts {client}, {project}, {date} (with an optional
// style, {date:yyyymmdd}), {camera}, {label} and {card}. The program renders
// and files by it; what the page renders here is only a first picture until
// the program's answer arrives.
//
// A builder row (a level) is {kind, value}, or a joined row {kind: "combo",
// sep, parts} whose parts are rows of the single kinds and Name rows.

export const BUILTIN_LAYOUTS = Object.freeze([
  Object.freeze({ key: 'full', label: 'Full' }),
  Object.freeze({ key: 'noclient', label: 'No client' }),
  Object.freeze({ key: 'simple', label: 'Simple' }),
]);

export const LAYOUT_PATTERNS = Object.freeze({
  full: '{client}/{date}_{project}/{camera} {label}/{card}',
  noclient: '{date}_{project}/{camera} {label}/{card}',
  simple: '{date}/{camera} {label}/{card}',
});

// label: the row's button; part: its pattern; chip: the "Add a folder" chip.
export const KINDS = Object.freeze({
  date: Object.freeze({ label: 'Date', part: '{date}', chip: 'Date' }),
  client: Object.freeze({ label: 'Client', part: '{client}', chip: 'Client' }),
  project: Object.freeze({ label: 'Shoot name', part: '{project}', chip: 'Shoot name' }),
  camera: Object.freeze({ label: 'Camera', part: '{camera} {label}', chip: 'Camera' }),
  dateshoot: Object.freeze({ label: 'Date + shoot name', part: '{date}_{project}', chip: null }),
  custom: Object.freeze({ label: 'Name', part: null, chip: 'Name' }),
  combo: Object.freeze({ label: 'Joined', part: null, chip: null }),
});

// The chips in the order they are offered.
export const CHIP_KINDS = Object.freeze(['date', 'client', 'project', 'camera', 'custom']);

// At most one of each per card, counting the parts of joined rows.
export const SINGLE_KINDS = Object.freeze(['date', 'client', 'project', 'camera']);

export const DATE_STYLES = Object.freeze(['yyyymmdd', 'yymmdd', 'ddmmyyyy']);

export const LAYOUT_NAME_MAX = 24;

// The middle band of a row's height where a drop joins instead of moves.
export const JOIN_BAND = Object.freeze({ from: 0.28, to: 0.72 });

// The style of folder-name dates: one of DATE_STYLES, or '' for YYYY-MM-DD.
export function dateStyleOf(value) {
  const text = String(value ?? '');
  return DATE_STYLES.includes(text) ? text : '';
}

// The page-wide preset: "noclient", "simple", or "custom:" and the name of a
// saved layout that exists; anything else is "full".
export function presetOf(value, customs) {
  const text = String(value ?? '');
  if (text === 'noclient' || text === 'simple') return text;
  if (text.startsWith('custom:') && customs.some((layout) => layout.name === text.slice(7))) return text;
  return 'full';
}

// The stored list of saved layouts: {name, pattern} entries with text in both.
export function customLayoutsOf(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((entry) => entry && typeof entry.name === 'string' && typeof entry.pattern === 'string')
    .map((entry) => ({ name: entry.name, pattern: entry.pattern }));
}

export function hiddenLayoutsOf(list) {
  if (!Array.isArray(list)) return [];
  return BUILTIN_LAYOUTS.map((layout) => layout.key).filter((key) => list.includes(key));
}

// The name a layout is saved under: cut to 24 characters, trimmed.
export function layoutNameOf(text) {
  return Array.from(String(text ?? '').trim()).slice(0, LAYOUT_NAME_MAX).join('').trim();
}

const FORBIDDEN = '\\/:*?"<>|';

// A typed folder name made safe to be one folder, by the program's rule.
export function sanitiseLevel(text) {
  return Array.from(String(text ?? ''), (c) => (c.charCodeAt(0) < 32 || FORBIDDEN.includes(c) ? '-' : c)).join('')
    .replace(/^\.+/, '')
    .replace(/[. ]+$/, '')
    .trim();
}

// The pattern of a date part in a style ('' for the plain {date}).
function datePart(style) {
  return style ? `{date:${style}}` : '{date}';
}

// Every plain {date} of a pattern in the given style.
export function withDateStyle(pattern, style) {
  return style ? String(pattern).replaceAll('{date}', datePart(style)) : String(pattern);
}

export function levelParts(level) {
  if (level.kind === 'combo') return Array.isArray(level.parts) ? level.parts : [];
  if (level.kind === 'dateshoot') return [{ kind: 'date', value: '' }, { kind: 'project', value: '' }];
  return [level];
}

// A row's pattern: its kind's part, a Name row's cleaned text, or a joined
// row's parts' patterns (empty ones left out) joined by its separator.
export function levelPattern(level) {
  if (!level) return '';
  if (level.kind === 'custom') return sanitiseLevel(level.value);
  if (level.kind === 'combo') {
    return levelParts(level).map(levelPattern).filter((part) => part !== '').join(level.sep ?? '_');
  }
  return KINDS[level.kind] ? KINDS[level.kind].part ?? '' : '';
}

// The rows' pattern with the plain {date}, and the card folder last unless
// it is switched off while some row has a pattern.
export function levelsPattern(levels, noCardFolder) {
  const folders = (levels ?? []).map(levelPattern).filter((part) => part !== '');
  if (folders.length === 0) return '{card}';
  return noCardFolder ? folders.join('/') : `${folders.join('/')}/{card}`;
}

export function rowsHavePattern(levels) {
  return (levels ?? []).some((level) => levelPattern(level) !== '');
}

// The single kinds the rows use, each part of a joined or date + shoot row
// counted; `skip` is a row index left out of the count.
export function kindsUsed(levels, skip = -1) {
  const used = new Set();
  (levels ?? []).forEach((level, index) => {
    if (index === skip) return;
    for (const part of levelParts(level)) if (SINGLE_KINDS.includes(part.kind)) used.add(part.kind);
  });
  return used;
}

// The rows after the target became one joined row of its parts and the
// dragged row's parts.
export function joinLevels(levels, target, dragged) {
  if (target === dragged || !levels[target] || !levels[dragged]) return levels;
  const parts = [...levelParts(levels[target]), ...levelParts(levels[dragged])].map((part) => ({ ...part }));
  const joined = { kind: 'combo', sep: '_', parts };
  return levels.flatMap((level, index) => {
    if (index === dragged) return [];
    return index === target ? [joined] : [level];
  });
}

// A joined or date + shoot row split into one row per part, in order.
export function splitLevel(levels, index) {
  const level = levels[index];
  if (!level || (level.kind !== 'combo' && level.kind !== 'dateshoot')) return levels;
  const parts = levelParts(level).map((part) => ({ ...part }));
  return [...levels.slice(0, index), ...parts, ...levels.slice(index + 1)];
}

// A joined or date + shoot row with its parts the other way round.
export function swapLevel(levels, index) {
  const level = levels[index];
  if (!level || (level.kind !== 'combo' && level.kind !== 'dateshoot')) return levels;
  const swapped = { kind: 'combo', sep: level.kind === 'combo' ? level.sep ?? '_' : '_', parts: [...levelParts(level)].reverse() };
  return levels.map((row, i) => (i === index ? swapped : row));
}

// The dragged row taken out and put in at the target's index in the
// shortened list.
export function moveLevel(levels, from, to) {
  if (from === to || !levels[from] || to < 0 || to >= levels.length) return levels;
  const rest = levels.filter((_, index) => index !== from);
  rest.splice(to, 0, levels[from]);
  return rest;
}

// What a drop at `fraction` of a row's height does: "join" in the middle
// band, "move" on the edges.
export function dropAction(fraction) {
  return fraction > JOIN_BAND.from && fraction < JOIN_BAND.to ? 'join' : 'move';
}

const WORDS = { client: 'Client', project: 'Shoot name', camera: 'Camera', label: '', card: 'Card' };

// A pattern in words: "Client / Date_Shoot name / Camera / Card".
export function patternWords(pattern) {
  return String(pattern ?? '').split('/').map((level) => {
    const words = level
      .replace(/\{date(?::[^}]*)?\}/gi, 'Date')
      .replace(/\{(client|project|camera|label|card)\}/g, (_, part) => WORDS[part])
      .replace(/\s+/g, ' ')
      .trim();
    return words === '' ? 'Folder' : words;
  }).join(' / ');
}

const PART_TOKEN = /\{[^{}]*\}/g;

// A level cut into its parts ({kind}) and the text between them.
function cutLevel(level) {
  const pieces = [];
  let last = 0;
  for (const match of level.matchAll(PART_TOKEN)) {
    if (match.index > last) pieces.push({ text: level.slice(last, match.index) });
    pieces.push({ part: match[0].slice(1, -1) });
    last = match.index + match[0].length;
  }
  if (last < level.length) pieces.push({ text: level.slice(last) });
  return pieces;
}

function stripSeparator(text, sep) {
  let out = text;
  while (out.startsWith(sep)) out = out.slice(sep.length);
  while (out.endsWith(sep)) out = out.slice(0, -sep.length);
  return out;
}

// A level that reads back exactly as a joined row ("DIA_01_{date}"), or null.
export function segmentToCombo(level) {
  const text = String(level ?? '');
  const pieces = cutLevel(text);
  if (!pieces.some((piece) => piece.part !== undefined)) return null;
  if (pieces.some((piece) => piece.part === 'card' || piece.part === 'label')) return null;
  if (pieces.some((piece) => piece.part !== undefined && !SINGLE_KINDS.includes(piece.part))) return null;
  for (const sep of ['_', '-', ' ', '.']) {
    const parts = [];
    for (const piece of pieces) {
      if (piece.part !== undefined) {
        parts.push({ kind: piece.part, value: '' });
        continue;
      }
      const name = stripSeparator(piece.text, sep);
      if (name !== '') parts.push({ kind: 'custom', value: name });
    }
    if (parts.length < 2) continue;
    const written = parts.map((part) => (part.kind === 'custom' ? part.value : `{${part.kind}}`)).join(sep);
    if (written === text) return { kind: 'combo', sep, parts };
  }
  return null;
}

// The builder rows a pattern makes.
export function patternToLevels(pattern) {
  const rows = [];
  for (const raw of String(pattern ?? '').split('/')) {
    if (raw === '' || raw === '{card}') continue;
    const level = raw.replace(/\{date:[^}]*\}/gi, '{date}').replace('{camera} {label}', '{camera}');
    const single = /^\{(client|date|project|camera)\}$/.exec(level);
    if (single) {
      rows.push({ kind: single[1], value: '' });
      continue;
    }
    rows.push(segmentToCombo(level) ?? { kind: 'custom', value: level });
  }
  return rows;
}

// ---- the page's own rendering ---------------------------------------------

const PART_NAMES = new Set(['client', 'project', 'date', 'camera', 'card', 'label']);

function writeDate(date, style) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return date;
  const [, year, month, day] = match;
  if (style === 'yyyymmdd') return `${year}${month}${day}`;
  if (style === 'yymmdd') return `${year.slice(2)}${month}${day}`;
  if (style === 'ddmmyyyy') return `${day}${month}${year}`;
  return date;
}

// One level rendered by the program's rule: a part with no value drops out
// together with the text that joins it to its neighbour (the text before it
// when another part precedes it in the level, else the text after it).
function renderLevel(level, fields) {
  const segments = [];
  let firstPart = true;
  for (const piece of cutLevel(level)) {
    const inner = piece.part === undefined ? null : piece.part.trim().toLowerCase();
    const dateStyle = inner !== null && inner.startsWith('date:') ? inner.slice(5) : null;
    const name = dateStyle !== null ? 'date' : inner;
    if (name === null || !PART_NAMES.has(name)) {
      const text = piece.part === undefined ? piece.text : `{${piece.part}}`;
      if (segments.length && segments[segments.length - 1].kind === 'blank') segments.pop();
      else segments.push({ kind: 'text', text });
      continue;
    }
    const value = String(fields[name] ?? '').trim();
    if (value !== '') {
      segments.push({ kind: 'value', text: name === 'date' ? writeDate(value, dateStyle) : value });
    } else if (!firstPart && segments.length && segments[segments.length - 1].kind === 'text') {
      segments.pop();
    } else {
      segments.push({ kind: 'blank', text: '' });
    }
    firstPart = false;
  }
  return segments.map((segment) => segment.text).join('');
}

// The folders a pattern makes with these values, top level first; levels
// that render empty are left out.
export function renderPattern(pattern, fields) {
  return String(pattern ?? '').split(/[/\\]/)
    .filter((level) => level.trim() !== '')
    .map((level) => sanitiseLevel(renderLevel(level, fields ?? {})))
    .filter((folder) => folder !== '');
}

// ---- the names the program refuses ------------------------------------------

const RESERVED_STEMS = new Set(['con', 'prn', 'aux', 'nul']);
const NAME_MAX_BYTES = 120;

function isReservedDeviceName(value) {
  const stem = value.split('.')[0].toLowerCase();
  return RESERVED_STEMS.has(stem) || /^(com|lpt)[1-9]$/.test(stem);
}

function hasControlCharacter(value) {
  return Array.from(value).some((c) => {
    const code = c.codePointAt(0);
    return code <= 0x1f || (code >= 0x7f && code <= 0x9f);
  });
}

// One folder-name value by the program's rule; `name` is the word its
// sentence uses. '' when the value may be a folder name.
export function nameProblem(name, value) {
  const quoted = (middle) => `${name}${middle}'${value}'`;
  if (value === '') return `${name} must not be empty`;
  if (new TextEncoder().encode(value).length > NAME_MAX_BYTES) return `${name} is too long`;
  if (/[/\\:]/.test(value)) return quoted(' must not contain a path separator or drive: ');
  if (value === '.' || value.includes('..')) return quoted(" must not contain '..': ");
  if (hasControlCharacter(value) || /[<>"|?*]/.test(value)) return quoted(' contains an invalid character: ');
  if (value.startsWith(' ') || value.endsWith('.') || value.endsWith(' ')) {
    return quoted(" must not start/end with a space or end with '.': ");
  }
  if (isReservedDeviceName(value)) return quoted(' is a reserved name: ');
  return '';
}

// Why the program would refuse to file by this pattern with these values, in
// its own words, or ''. The page's first answer only: the program's answer
// (`render_layout`) is the rule. A value left empty renders as nothing.
export function namingProblem(pattern, fields) {
  const values = fields ?? {};
  for (const part of ['client', 'project', 'label', 'camera', 'card']) {
    const value = String(values[part] ?? '');
    const problem = value === '' ? '' : nameProblem(part, value);
    if (problem) return problem;
  }
  const date = String(values.date ?? '');
  if (date !== '' && !isIsoDate(date)) return `date must be YYYY-MM-DD, got '${date}'`;
  const folders = renderPattern(pattern, values);
  for (const folder of folders) {
    const problem = nameProblem('folder', folder);
    if (problem) return problem;
  }
  return folders.length ? '' : 'the folder layout leaves this card with no folder: every part in it is blank today';
}

function isIsoDate(text) {
  const match = /^\d{4}-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return false;
  const month = Number(match[1]);
  const day = Number(match[2]);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// ---- what a card sends ------------------------------------------------------

// The layout a card's run files by: its own folder, or its rows, in the
// page's date style.
export function cardPattern(card, style) {
  if (card.folder !== 'sorted') return '{card}';
  return withDateStyle(levelsPattern(card.levels, card.noCardFolder), style);
}

// The client, shoot name and date a card's run sends: a card filed into its
// own folder has no client or shoot name. Blanks typed around a name are not
// part of it (the program would refuse them).
export function cardFields(card, defaultDate) {
  const sorted = card.folder === 'sorted';
  return {
    client: sorted ? String(card.client ?? '').trim() : '',
    project: sorted ? String(card.shoot ?? '').trim() : '',
    date: card.shootDate || defaultDate,
  };
}

// Every value the "Filed as" line renders: the run's fields, the camera and
// its label apart, and the card's name.
export function filedValues(card, defaultDate) {
  const camera = card.isLayoutCard ? 'Camera' : String(card.camera || 'Source_01');
  return {
    ...cardFields(card, defaultDate),
    camera,
    card: String(card.name ?? '').trim() || 'CARD01',
    label: card.isLayoutCard ? '' : String(card.label ?? ''),
  };
}
