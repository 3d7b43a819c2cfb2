// The Black box's lists and its consent, apart from the page: which cards
// can be wrapped without a backup, which are wrapped, when a list must be
// drawn again, and what the consent says about a scanned card. Drives are
// the tray's DriveDto records; their labels and paths stay text.
import { kindOf } from '../rules/chip_text.js';

const GB = 1073741824;

// A card's name: its label, else the last part of its path.
export function cardName(drive) {
  if (drive.label) return String(drive.label);
  const parts = String(drive.path ?? '').split('/').filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : String(drive.path ?? '');
}

// Gigabytes as the tray counts them (1 GB is 2^30 bytes): whole from 10 GB
// up, with one decimal below, so a small card does not read "0 GB".
export function gbText(bytes) {
  const gb = Math.max(0, Number(bytes) || 0) / GB;
  return gb >= 10 ? String(Math.round(gb)) : gb.toFixed(1);
}

// Cards that can be wrapped: cards (kind "sd"), not wrapped, with a size.
export function wrappableCards(drives) {
  return (Array.isArray(drives) ? drives : []).filter((d) => d && d.kind === 'sd' && !d.wrapped && Number(d.total_bytes) > 0);
}

// Every wrapped card, however it was wrapped.
export function wrappedCards(drives) {
  return (Array.isArray(drives) ? drives : []).filter((d) => d && d.wrapped);
}

// What a list shows, as one text: a list is drawn again only when this
// changes, so a poll never rebuilds a row under the pointer.
export function wrappableSignature(cards) {
  return JSON.stringify(cards.map((d) => [d.path, d.label, d.total_bytes]));
}

export function wrappedSignature(cards, unwrappingPath) {
  return JSON.stringify([cards.map((d) => [d.path, d.label, !!d.wrapped_nb]), unwrappingPath ?? null]);
}

// The kind's word (the tray's), then the size.
export function wrappableLine(drive) {
  return `${kindOf(drive.kind).word} · ${gbText(drive.total_bytes)} GB`;
}

export function wrappedLine(drive) {
  return drive.wrapped_nb ? 'Wrapped · not backed up' : 'Wrapped · footage intact';
}

// The consent for a scanned card ({clips, files, bytes, on_record}). An
// empty card needs no ceremony; a card with clips is named as wrapped
// without a backup, with the scan's figures and a verdict, and its wrap
// waits for the tick box.
export function consentView(name, scan) {
  const clips = Math.max(0, Number(scan && scan.clips) || 0);
  if (clips === 0) {
    return {
      empty: true,
      title: `Wrap ${name}`,
      text: ['This card is empty - Velk found no clips on it. Wrapping makes the camera offer a fresh format on the next insert, and Unwrap brings it straight back.'],
      wrapLabel: 'Wrap',
    };
  }
  const figures = `${clips} clips · ${gbText(scan.bytes)} GB`;
  const common = {
    empty: false,
    title: `Wrap ${name} without a backup`,
    figures,
    wrapLabel: 'Wrap without backup',
    hint: ['In the tray this card will read ', '"Wrapped · not backed up"', ' until you unwrap it here, under Wrapped cards.'],
  };
  if (scan.on_record) {
    return {
      ...common,
      plain: true,
      verdict: 'A Velk offload log is on this card',
      text: ['Wrapping is reversible and none of the footage is touched. This card carries a Velk offload log - check the copy is complete before anything is formatted.'],
      tick: 'Wrap the card.',
    };
  }
  return {
    ...common,
    plain: false,
    verdict: 'No verified offload of this card on record',
    // The second part is set in bold.
    text: ['Wrapping is reversible and none of the footage is touched. But once this card is formatted in a camera, that footage is gone, and ',
      { strong: 'Velk has no copy of it' }, '.'],
    tick: 'This footage is not backed up by Velk. Wrap the card anyway.',
  };
}

// The two paragraphs of the alert after a wrap without a backup.
export function wrappedAlert(name) {
  return [
    `"${name}" is wrapped, and marked "not backed up".`,
    'The camera will offer to format it on the next insert. It now sits under Wrapped cards here in the Black box, and Unwrap there brings it back unchanged.',
  ];
}
