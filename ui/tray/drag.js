// Dragging a disk from the tray. Where it is dropped gives it its role: on
// one card's "Copy to" box it becomes that card's destination; anywhere else
// in the Cards pane it becomes a new card. Files dragged in from the
// system's file manager are caught on the whole page, so the window never
// opens them, and are never added.
import { byId } from '../dom.js';
import { showNotice } from '../dialogs/notice.js';
import { normPath } from '../paths.js';
import { cardSettled, cards, cardsOnPane } from '../state/cards.js';
import { addCardFromPath } from '../cards/reading.js';
import { addCardDest } from '../destinations/destinations.js';
import { destFromDrive } from '../rules/dest_rules.js';
import { OUTSIDE_NOTICE, outsideDropEffect } from './outside_drag.js';

export const OUTSIDE_QUIET_MS = 300;

let dragging = null;      // the DriveDto whose chip is being dragged
let dragChip = null;
let outsideTimer = null;  // an outside drag counts as over 300 ms after its last movement
let redrawTray = () => {}; // the tray's own redraw, handed in by initDrag

export function draggingDrive() {
  return dragging;
}

// A card whose "Copy to" box takes drops: on the pane and not settled.
function acceptsDests(card) {
  return !card.removed && !card.offSetup && !cardSettled(card);
}

function cardOfBox(box) {
  const token = box ? box.dataset.token : null;
  return token ? cards.find((card) => card.token === token) ?? null : null;
}

// Shows (or hides) where a dragged disk can go: the new-card strip when the
// pane already holds a card, and a dashed outline around every "Copy to" box
// that takes drops.
export function showDropTargets(on) {
  const strip = byId('new-card-strip');
  if (strip) strip.hidden = !(on && cardsOnPane().length > 0);
  for (const box of document.querySelectorAll('#card-list .dest-box')) {
    const card = cardOfBox(box);
    box.classList.toggle('is-target', on && !!card && acceptsDests(card));
  }
  if (!on) lightTarget(null);
}

// After the card list is redrawn mid-drag, its new boxes are outlined too.
export function refreshDropTargets() {
  if (dragging) showDropTargets(true);
}

function lightTarget(target) {
  for (const node of document.querySelectorAll('.is-lit')) node.classList.remove('is-lit');
  if (target === 'new') {
    for (const node of [byId('new-card-strip'), document.querySelector('#card-list .card-slot')]) {
      if (node && !node.hidden) node.classList.add('is-lit');
    }
  } else if (target) {
    target.classList.add('is-lit');
  }
}

// The "Copy to" box under the pointer that takes the dragged disk: it
// belongs to a card still being set up whose own source is not that disk.
function boxUnder(event) {
  const box = event.target instanceof Element ? event.target.closest('.dest-box') : null;
  const card = cardOfBox(box);
  if (!card || !acceptsDests(card) || !dragging) return null;
  return normPath(card.source) === normPath(dragging.path) ? null : box;
}

export function startDrag(drive, chip, event) {
  dragging = drive;
  dragChip = chip;
  chip.classList.add('is-dragging');
  if (event.dataTransfer) {
    event.dataTransfer.effectAllowed = 'copy';
    event.dataTransfer.setData('text/plain', drive.path);
  }
  showDropTargets(true);
}

export function endDrag() {
  if (!dragging) return;
  dragging = null;
  if (dragChip) dragChip.classList.remove('is-dragging');
  dragChip = null;
  showDropTargets(false);
  redrawTray();
}

function zoneOver(event) {
  if (!dragging) return;
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  lightTarget(boxUnder(event) ?? 'new');
}

function zoneLeave(event) {
  if (!dragging) return;
  const zone = event.currentTarget;
  if (event.relatedTarget instanceof Node && zone.contains(event.relatedTarget)) return;
  lightTarget(null);
}

function zoneDrop(event) {
  if (!dragging) return;
  event.preventDefault();
  event.stopPropagation();
  const drive = dragging;
  const box = boxUnder(event);
  endDrag();
  if (box) addCardDest(cardOfBox(box), destFromDrive(drive));
  else addCardFromPath(drive.path);
}

function carriesFiles(event) {
  const types = event.dataTransfer ? Array.from(event.dataTransfer.types ?? []) : [];
  return types.includes('Files');
}

function outsideOver(event) {
  if (dragging || !carriesFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = outsideDropEffect(event.dataTransfer.effectAllowed);
  if (outsideTimer === null) showNotice(OUTSIDE_NOTICE);
  clearTimeout(outsideTimer);
  outsideTimer = setTimeout(() => { outsideTimer = null; }, OUTSIDE_QUIET_MS);
}

function outsideDrop(event) {
  if (dragging || !carriesFiles(event)) return;
  event.preventDefault();
  clearTimeout(outsideTimer);
  outsideTimer = null;
  showNotice(OUTSIDE_NOTICE);
}

// `redraw` draws the tray again once a drag has ended.
export function initDrag(redraw) {
  redrawTray = redraw;
  const zone = byId('zone-cards');
  if (zone) {
    zone.addEventListener('dragover', zoneOver);
    zone.addEventListener('dragenter', zoneOver);
    zone.addEventListener('dragleave', zoneLeave);
    zone.addEventListener('drop', zoneDrop);
  }
  document.addEventListener('dragover', outsideOver);
  document.addEventListener('dragenter', outsideOver);
  document.addEventListener('drop', outsideDrop);
  // A drop outside the window may never deliver a drag end.
  window.addEventListener('blur', endDrag);
  document.addEventListener('mouseup', endDrag, true);
}
