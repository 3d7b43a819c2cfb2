import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { driveKindFor, driveNameFor, reportDestinations, reportPill, reportSummary } from './report_words.js';

const GB = 1073741824;
const report = (fields = {}) => ({
  safety: 'verified', total_files: 12, total_bytes: 3 * GB, filtered: 0, dest_verified: 2, media_files: 12, destinations: [], ...fields,
});

describe('the card report pane words', () => {
  test('the pill never says safe to format for less than a whole card with footage', () => {
    const cases = [
      [{ status: 'verified', report: report() }, 'Safe to format · 2 verified copies', 'safe'],
      [{ status: 'verified', report: report({ dest_verified: 1 }) }, 'Safe to format · 1 verified copy', 'safe'],
      [{ status: 'verified', report: report({ filtered: 30 }) }, 'New files verified · card not cleared', 'safe'],
      [{ status: 'verified', report: report({ media_files: 0 }) }, 'No footage copied', 'caution'],
      [{ status: 'single', report: report({ safety: 'single', dest_verified: 1 }) }, 'One verified copy · keep the card', 'caution'],
      [{ status: 'paused', report: null }, 'Paused · keep the card', 'caution'],
      [{ status: 'failed', report: null, error: 'The card was unplugged.' }, 'Not verified · keep the card', 'fail'],
      [{ status: 'verified', report: report(), error: 'Stopped' }, 'Not verified · keep the card', 'fail'],
    ];
    for (const [card, text, tone] of cases) assert.deepEqual(reportPill(card), { text, tone }, text);
    assert.doesNotMatch(reportPill({ status: 'verified', report: report({ filtered: 30 }) }).text, /Safe to format/);
  });

  test('the summary: what was checked, how far a stopped card got, or nothing', () => {
    const cases = [
      [{ report: report() }, '12 files · 3.0 GB · every byte checked'],
      [{ report: report({ filtered: 40 }) }, '12 files · 3.0 GB · every byte checked · 40 already there'],
      [{ report: null, progress: { pct: 41.6 } }, '42% copied before it stopped'],
      [{ report: null, progress: null, stoppedPct: 0 }, '0% copied before it stopped'],
      [{ report: report({ total_files: 0 }), progress: null }, 'Nothing was verified on this run'],
      [{ report: null, progress: null, stoppedPct: null }, 'Nothing was verified on this run'],
    ];
    for (const [card, line] of cases) assert.equal(reportSummary(card), line);
  });

  test('destinations from the report, else where the card was copying to, as not verified', () => {
    const withReport = { report: report({ destinations: [
      { path: '/srv/a', status: 'verified', card_dir: '/srv/a/S/card', session_dir: '/srv/a/S' },
      { path: '/srv/b', status: 'failed', card_dir: '', session_dir: '/srv/b/S' },
      { path: '/srv/c', status: 'skipped', card_dir: null, session_dir: null },
    ] }) };
    assert.deepEqual(reportDestinations(withReport), [
      { path: '/srv/a', place: '/srv/a/S/card', verified: true },
      { path: '/srv/b', place: '/srv/b/S', verified: false },
      { path: '/srv/c', place: '/srv/c', verified: false },
    ]);
    const failed = { report: null, error: 'x', dests: [{ path: '/media/u/T7/Footage' }, { path: '/media/u/NAS/Footage' }] };
    assert.deepEqual(reportDestinations(failed).map((d) => [d.place, d.verified]), [['/media/u/T7/Footage', false], ['/media/u/NAS/Footage', false]]);
  });

  test('two destinations with the same folder name are told apart by their drives', () => {
    const leaf = (path) => path.split('/').pop();
    assert.equal(driveNameFor('/media/u/T7/Footage', { label: 'T7', letter: 'sdb' }, leaf), 'T7');
    assert.equal(driveNameFor('/media/u/X/Footage', { label: ' ', letter: 'sdc' }, leaf), 'sdc');
    assert.equal(driveNameFor('/srv/Footage', null, leaf), 'Footage');
    assert.deepEqual([driveKindFor({ kind: 'nas' }), driveKindFor(null)], ['nas', 'folder']);
  });
});
