// The folder builder of one card: a row per folder level, each of one kind,
// added from chips, changed from its label, reordered, joined and split by
// dragging, then the card's own folder, always last. Typing repaints only
// the card's "Filed as" line, so the box keeps the focus.
import { selected } from '../dates.js';
import { el } from '../dom.js';
import { cameraShown } from '../rules/card_names.js';
import {
  CHIP_KINDS, KINDS, SINGLE_KINDS, dropAction, filedValues, joinLevels, kindsUsed, levelPattern, levelParts, moveLevel,
  namingProblem, renderPattern, rowsHavePattern, splitLevel, swapLevel,
} from './layout_rules.js';
import { paintFiledAs } from './filed_as.js';
import { belowElement, openPopupMenu } from './popup_menu.js';
import { builderHost, builderLocked, repaintFor } from './hosts.js';
import { usingWords } from './organise_words.js';
import { saveCardLayout } from './saved_layouts.js';

const GRIP_TIP = 'Drag to move this folder. Drop it on the middle of another to join them into one name.';

// A card's rows; one empty Name row when it has none.
export function cardLevels(card) {
  if (!Array.isArray(card.levels) || card.levels.length === 0) card.levels = [{ kind: 'custom', value: '' }];
  return card.levels;
}

function setLevels(card, levels) {
  card.levels = levels;
  repaintFor(card);
}

function textBox(value, hint, locked, onInput) {
  return el('input', {
    class: 'input lvl-input', type: 'text', value, placeholder: hint, 'aria-label': hint, disabled: locked,
    spellcheck: 'false', autocomplete: 'off', on: { input: (event) => onInput(event.target.value) },
  });
}

// The boxes of one single-kind part.
function partBoxes(card, part, locked) {
  const typed = () => refreshFiledAs(card);
  switch (part.kind) {
    case 'date':
      return el('input', {
        class: 'input lvl-input lvl-date', type: 'date', value: card.shootDate || selected, 'aria-label': 'Date',
        disabled: locked, on: { change: (event) => { if (event.target.value) card.shootDate = event.target.value; typed(); } },
      });
    case 'client':
      return textBox(card.client ?? '', 'Client name', locked, (value) => { card.client = value; typed(); });
    case 'project':
      return textBox(card.shoot ?? '', 'Shoot name', locked, (value) => { card.shoot = value; typed(); });
    case 'camera':
      return el('span', { class: 'lvl-camera' },
        card.isLayoutCard ? 'the camera the card came from' : cameraShown(card) || 'Unknown source');
    default:
      return textBox(part.value ?? '', 'Folder name', locked, (value) => { part.value = value; typed(); });
  }
}

function rowBoxes(card, level, locked) {
  if (level.kind !== 'combo' && level.kind !== 'dateshoot') return [partBoxes(card, level, locked)];
  const sep = level.kind === 'combo' ? level.sep ?? '_' : '_';
  return levelParts(level).flatMap((part, i) => [
    i > 0 ? el('span', { class: 'lvl-sep readout' }, sep) : null,
    partBoxes(card, part, locked),
  ]);
}

function focusRow(card, index) {
  const host = builderHost(card);
  const row = host && host.querySelectorAll('.lvl-row')[index];
  const box = row && row.querySelector('input');
  if (box) box.focus();
}

// A row's kind changed from its menu: its text goes unless it becomes a Name.
function changeKind(card, index, kind) {
  const levels = cardLevels(card);
  const old = levels[index];
  levels[index] = { kind, value: kind === 'custom' && old.kind === 'custom' ? old.value : '' };
  repaintFor(card);
  if (kind === 'date') focusRow(card, index);
}

function chipItems(card, skip, run) {
  const used = kindsUsed(cardLevels(card), skip);
  return CHIP_KINDS.map((kind) => {
    const chip = KINDS[kind].chip;
    const taken = SINGLE_KINDS.includes(kind) && used.has(kind);
    return {
      kind, label: chip, disabled: taken, title: taken ? `This card already has a ${chip.toLowerCase()} folder` : undefined,
      run: () => run(kind),
    };
  });
}

// The menu under a row's label: its kinds, or splitting and swapping a
// joined row; joining with the row above.
export function openKindMenu(card, index, anchor) {
  const levels = cardLevels(card);
  const level = levels[index];
  if (!level) return;
  const items = level.kind === 'combo' || level.kind === 'dateshoot'
    ? [
      { label: 'Split into separate folders', run: () => setLevels(card, splitLevel(cardLevels(card), index)) },
      { label: 'Swap the order', run: () => setLevels(card, swapLevel(cardLevels(card), index)) },
    ]
    : chipItems(card, index, (kind) => changeKind(card, index, kind));
  if (index > 0) {
    items.push({ label: 'Join with the folder above', run: () => setLevels(card, joinLevels(cardLevels(card), index - 1, index)) });
  }
  openPopupMenu(items, belowElement(anchor), 'kind-menu');
}

// The chips of the "Add a folder:" line.
export function kindChips(card) {
  return chipItems(card, -1, (kind) => {
    const levels = cardLevels(card);
    levels.push({ kind, value: '' });
    repaintFor(card);
    focusRow(card, levels.length - 1);
  }).map((item) => el('button', {
    type: 'button', class: 'chip-btn lvl-chip', disabled: item.disabled, title: item.title, 'data-kind': item.kind,
    on: { click: item.run },
  }, item.label));
}

// ---- dragging rows ------------------------------------------------------------

let dragging = null;   // {token, index} of the row being dragged

function dropZone(row, event) {
  const box = row.getBoundingClientRect();
  return dropAction(box.height > 0 ? (event.clientY - box.top) / box.height : 0);
}

function clearMarks(row) {
  row.classList.remove('is-join', 'is-move');
}

function dragHandlers(card, index) {
  const mine = () => dragging && dragging.token === card.token && dragging.index !== index;
  return {
    dragstart: (event) => {
      dragging = { token: card.token, index };
      if (event.dataTransfer) {
        event.dataTransfer.effectAllowed = 'move';
        event.dataTransfer.setData('text/plain', '');
      }
      event.currentTarget.classList.add('is-dragged');
    },
    dragend: (event) => {
      dragging = null;
      event.currentTarget.classList.remove('is-dragged');
      event.currentTarget.draggable = false;
    },
    dragover: (event) => {
      if (!mine()) return;
      event.preventDefault();
      const row = event.currentTarget;
      const zone = dropZone(row, event);
      row.classList.toggle('is-join', zone === 'join');
      row.classList.toggle('is-move', zone === 'move');
    },
    dragleave: (event) => clearMarks(event.currentTarget),
    drop: (event) => {
      if (!mine()) return;
      event.preventDefault();
      event.stopPropagation();
      const from = dragging.index;
      dragging = null;
      const levels = cardLevels(card);
      const joined = dropZone(event.currentTarget, event) === 'join';
      setLevels(card, joined ? joinLevels(levels, index, from) : moveLevel(levels, from, index));
    },
  };
}

function levelRow(card, level, index, locked) {
  // The row is draggable only while held by its grip, so text in its boxes
  // can still be selected with the pointer.
  const grab = (on) => (event) => { event.currentTarget.closest('.lvl-row').draggable = on; };
  return el('li', {
    class: ['lvl-row', `lvl-${level.kind}`], 'data-index': index,
    on: locked ? {} : dragHandlers(card, index),
  },
  locked ? null : el('span', {
    class: 'icon icon-grip lvl-grip', title: GRIP_TIP, 'aria-hidden': 'true',
    on: { pointerdown: grab(true), pointerup: grab(false) },
  }),
  el('span', { class: 'icon icon-kind-folder lvl-icon', 'aria-hidden': 'true' }),
  el('button', {
    type: 'button', class: 'lvl-kind', title: 'Change what this folder is', disabled: locked,
    on: { click: (event) => openKindMenu(card, index, event.currentTarget) },
  }, KINDS[level.kind] ? KINDS[level.kind].label : 'Name'),
  el('span', { class: 'lvl-boxes' }, rowBoxes(card, level, locked)),
  locked ? null : el('button', {
    type: 'button', class: 'icon-btn icon-btn-small lvl-remove', title: 'Remove this folder', 'aria-label': 'Remove this folder',
    on: { click: () => setLevels(card, cardLevels(card).filter((_, i) => i !== index)) },
  }, el('span', { class: 'icon icon-close', 'aria-hidden': 'true' })));
}

// The last folder the rows make with the card's values, by the page's own
// rendering; never a name the program would refuse to make.
function lastFolder(card) {
  const pattern = cardLevels(card).map(levelPattern).filter((p) => p !== '').join('/');
  const fields = filedValues(card, selected);
  const folders = namingProblem(pattern, fields) ? [] : renderPattern(pattern, fields);
  return folders.length ? folders[folders.length - 1] : 'the last folder above';
}

export function cardFolderTail(card, locked) {
  const switchable = rowsHavePattern(cardLevels(card));
  const off = switchable && !!card.noCardFolder;
  return el('div', { class: 'lvl-card' },
    el('span', { class: 'icon icon-kind-folder lvl-icon', 'aria-hidden': 'true' }),
    el('div', { class: 'lvl-card-text' },
      el('span', { class: 'lvl-card-name' }, String(card.name ?? '').trim() || 'CARD01'),
      el('span', { class: 'lvl-card-line' }, off
        ? `Footage goes straight into ${lastFolder(card)}. A second card there gets a _2 folder.`
        : 'Footage goes into its own folder, named after the card.')),
    switchable ? el('label', { class: 'lvl-card-switch' },
      el('input', {
        type: 'checkbox', class: 'lvl-card-folder', checked: !off, disabled: locked,
        on: { change: (event) => { card.noCardFolder = !event.target.checked; repaintFor(card); } },
      }), 'Card folder') : null);
}

// The whole builder of a card.
export function builderRows(card, locked) {
  const levels = cardLevels(card);
  return el('div', { class: 'builder', 'data-token': card.token },
    locked ? null : el('div', { class: 'lvl-add' }, el('span', { class: 'lvl-add-label' }, 'Add a folder:'), kindChips(card)),
    el('ol', { class: 'lvl-list' }, levels.map((level, i) => levelRow(card, level, i, locked))),
    cardFolderTail(card, locked),
    locked ? null : el('button', {
      type: 'button', class: 'linklike lvl-save', on: { click: () => saveCardLayout(card) },
    }, 'Save this as a layout'));
}

// One card's "Filed as" line, its "changed on this card" mark and the line
// under its own folder, without rebuilding the row, so a box being typed in
// keeps the focus.
export function refreshFiledAs(card) {
  const host = builderHost(card);
  if (!host) return;
  const line = host.querySelector(`.filed-as[data-token="${CSS.escape(card.token)}"]`);
  if (line) paintFiledAs(line, card);
  const tail = host.querySelector('.lvl-card');
  if (tail) tail.replaceWith(cardFolderTail(card, builderLocked(card)));
  const using = host.querySelector('.layout-using');
  if (using) {
    using.textContent = usingWords(card);
    using.hidden = using.textContent === '';
  }
}
