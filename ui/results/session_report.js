// The session report request: what the program is asked to write onto every
// destination once a run has ended, built from the run's own card list so a
// card taken off the page after it finished is still in it. Pure.
import { normPath } from '../paths.js';
import { effectiveCamera } from '../rules/card_names.js';
import { noFootageCopied } from '../state/cards.js';
import { runVerdict } from './run_verdict.js';

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
  'November', 'December'];

const two = (n) => String(n).padStart(2, '0');

// The short zone name the system gives for local time ("BST", "CET"), or ''.
function zoneName(now) {
  try {
    const part = new Intl.DateTimeFormat('en-GB', { timeZoneName: 'short' }).formatToParts(now)
      .find((p) => p.type === 'timeZoneName');
    return part ? part.value : '';
  } catch {
    return '';
  }
}

// "23 July 2026 · 14:05 BST" (no zone when the system names none).
export function localTimeLine(now, zone = zoneName(now)) {
  const line = `${now.getDate()} ${MONTHS[now.getMonth()]} ${now.getFullYear()} · ${two(now.getHours())}:${two(now.getMinutes())}`;
  return zone ? `${line} ${zone}` : line;
}

// "20260723-140509".
export function localStamp(now) {
  return `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-`
    + `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
}

const reportDests = (card) => (card.report && Array.isArray(card.report.destinations) ? card.report.destinations : []);
const cardDestPaths = (card) => (Array.isArray(card.dests) ? card.dests.map((d) => d.path) : []);

// The card's result on a destination, matched by path (each card has its own
// destinations, so never by position).
export function resultOn(card, path) {
  const key = normPath(path);
  return reportDests(card).find((entry) => normPath(entry.path) === key) ?? null;
}

// How a destination fared over the cards that went there.
export function destStatus(cards, path) {
  const results = cards.map((card) => resultOn(card, path)).filter(Boolean);
  const statuses = results.map((r) => String(r.status ?? ''));
  if (statuses.length === 0) return 'failed';
  if (statuses.every((s) => s === 'verified')) return 'verified';
  if (statuses.every((s) => s === 'skipped')) return 'skipped';
  if (statuses.some((s) => s === 'verified')) return 'partial';
  return 'failed';
}

function cardLine(card, index) {
  const report = card.report;
  const name = String(card.name ?? '').trim() || `CARD${index + 1}`;
  return {
    name,
    camera: effectiveCamera(card),
    files: Math.round(Number(report?.total_files ?? 0)) || 0,
    bytes: Math.round(Number(report?.total_bytes ?? 0)) || 0,
    verified_copies: Number(report?.dest_verified ?? 0) || 0,
    dest_count: report ? Number(report.dest_count ?? 0) || 0 : cardDestPaths(card).length,
    folder: String(report?.clips_dir ?? ''),
    card_dirs: reportDests(card).map((entry) => String(entry.card_dir ?? '')),
    no_media: noFootageCopied(card),
  };
}

// The label of a destination: the first page entry with that path among
// `knownDests` ({path, label}), else the path's last element.
function destLabel(path, knownDests) {
  const key = normPath(path);
  const known = knownDests.find((d) => d && normPath(d.path) === key && d.label);
  if (known) return String(known.label);
  const parts = String(path).split(/[/\\]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path);
}

// The SessionReport for `cards` (the run's cards in the page's order) and
// the run's destination `paths`. `facts` are destination_info answers
// ({path, key}); `knownDests` the remembered and the cards' own entries.
export function sessionReport({ run, cards, paths, facts = [], knownDests = [], layout = '', now = new Date() }) {
  const notes = [];
  for (const [i, card] of cards.entries()) {
    const warnings = card.report && Array.isArray(card.report.warnings) ? card.report.warnings : [];
    for (const warning of warnings) notes.push(`${cardLine(card, i).name}: ${warning}`);
  }
  const keyOf = (path) => {
    const fact = (Array.isArray(facts) ? facts : []).find((f) => f && normPath(f.path) === normPath(path));
    return fact && fact.key ? String(fact.key) : '';
  };
  return {
    client: String(run.client ?? ''),
    project: String(run.project ?? ''),
    date: String(run.date ?? ''),
    local_time: localTimeLine(now),
    local_stamp: localStamp(now),
    verdict: runVerdict(cards),
    cards: cards.map(cardLine),
    destinations: paths.map((path) => {
      const there = cards.filter((card) => resultOn(card, path));
      const sessionDirs = [];
      for (const card of there) {
        const dir = String(resultOn(card, path).session_dir ?? '');
        if (dir && !sessionDirs.includes(dir)) sessionDirs.push(dir);
      }
      return { label: destLabel(path, knownDests), path, status: destStatus(there, path), independence: keyOf(path), session_dirs: sessionDirs };
    }),
    notes,
    layout,
    contents: cards.some((card) => card.report && card.report.contents === 'media') ? 'media' : 'full',
    left_on_card: cards.reduce((sum, card) => sum + (Number(card.report?.left_on_card ?? 0) || 0), 0),
  };
}
