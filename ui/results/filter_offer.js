// The words of the offer made at Start for a card the card log recognises:
// copy only the files that are new since it was last offloaded, or, when
// nothing is new, leave it out. Pure: the dialog (filter_dialog.js) turns
// the pieces into nodes, so card, camera and folder names stay text.
//
// An intro is a list of pieces, each {text} or {text, strong: true}.
import { cameraShown } from '../rules/card_names.js';
import { leafName, normPath, pathWithin } from '../paths.js';
import { fmtGB } from '../rules/progress.js';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// "2026-03-04" -> "4 Mar" in the current year, "4 Mar 2025" otherwise; any
// other text as it is; none as ''.
export function fmtLogDate(text, currentYear = new Date().getFullYear()) {
  const value = String(text ?? '');
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const month = match ? MONTHS[Number(match[2]) - 1] : undefined;
  if (!match || !month) return value;
  const dayMonth = `${Number(match[3])} ${month}`;
  return Number(match[1]) === currentYear ? dayMonth : `${dayMonth} ${match[1]}`;
}

const count = (value) => {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};
const plural = (n, one, many) => (n === 1 ? one : many);

const sameName = (a, b) => a !== '' && a.toLowerCase() === b.toLowerCase();

// The earlier copy lies on none of the card's destinations. The card log
// names the destination by its label (the last name of its folder), so a
// destination of that name, or of that label, holds it; a full path is
// compared as a path (neither lies within the other).
function copyElsewhere(card, dest) {
  const named = String(dest ?? '').trim();
  if (normPath(named) === '') return false;
  return !(card.dests ?? []).some((d) => sameName(leafName(d.path), named) || sameName(String(d.label ?? '').trim(), named) ||
    pathWithin(named, d.path) || pathWithin(d.path, named));
}

// Which card the dialog speaks of, when several go into the run.
function cardLead(card) {
  const camera = cameraShown(card);
  const name = String(card.name ?? '').trim() || 'Card';
  return [{ text: camera ? `${camera} · ${name}` : name, strong: true }, { text: ': ' }];
}

// Everything the dialog shows for one card and its probe. `variant` is
// "offer" or "nothing-new"; `closeAnswer` is what closing without a choice
// means; `allAnswer` / `primaryAnswer` belong to the two buttons.
export function filterOffer(card, probe, { manyCards = false, currentYear } = {}) {
  const known = count(probe.known_files);
  const fresh = count(probe.new_files);
  const date = fmtLogDate(probe.last_date, currentYear);
  const dest = String(probe.last_dest ?? '');
  const lead = manyCards ? cardLead(card) : [];
  const knownRow = {
    label: 'Already copied',
    value: `${known} files · ${fmtGB(probe.known_bytes)} GB`,
    sub: `${date} → ${dest}`,
    highlight: false,
  };
  if (fresh > 0) {
    return {
      variant: 'offer',
      title: 'Most of this card is already offloaded',
      intro: [...lead,
        { text: 'Velk recognises this card from its offload log. ' },
        { text: `${fresh} ${plural(fresh, 'file is new', 'files are new')}`, strong: true },
        { text: ' since it was last offloaded; the rest are already copied and verified.' }],
      rows: [knownRow, {
        label: 'New on card',
        value: `${fresh} ${plural(fresh, 'file', 'files')} · ${fmtGB(probe.new_bytes)} GB`,
        sub: '',
        highlight: true,
      }],
      hint: 'Copying only the new files skips footage you already hold. Every file copied this run is verified as usual.',
      allLabel: `Copy everything · ${known + fresh} files`,
      primaryLabel: `Copy the ${fresh} new ${plural(fresh, 'file', 'files')}`,
      allAnswer: 'all',
      primaryAnswer: 'new',
      closeAnswer: 'all',
    };
  }
  const intro = [...lead,
    { text: 'Everything on this card was copied and verified on ' },
    { text: date, strong: true },
    { text: ' to ' },
    { text: dest, strong: true },
    { text: '. Nothing new has been added since.' }];
  if (copyElsewhere(card, dest)) {
    intro.push({ text: ' ' }, { text: 'That copy is not on the drives chosen for this card', strong: true },
      { text: ', so Copy everything again makes a copy there too.' });
  }
  return {
    variant: 'nothing-new',
    title: 'This card is already offloaded',
    intro,
    rows: [knownRow],
    hint: '',
    allLabel: 'Copy everything again',
    primaryLabel: 'Done',
    allAnswer: 'all',
    primaryAnswer: 'done',
    closeAnswer: 'wait',
  };
}

// What an answer does to the card: "new" copies only the new files, "done"
// takes the card out of the queue (it is fully accounted for), "wait" keeps
// it in the queue sitting this run out, "all" copies it whole.
export function applyFilterAnswer(card, probe, answer) {
  if (answer === 'new') {
    card.filterKnown = true;
    card.filterProbe = probe;
  } else if (answer === 'done') {
    card.hold = true;
    card.inQueue = false;
  } else if (answer === 'wait') {
    card.hold = true;
  }
}
