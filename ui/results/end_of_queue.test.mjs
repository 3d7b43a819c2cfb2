import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { queueAlert } from './queue_alert.js';
import { destStatus, localStamp, localTimeLine, sessionReport } from './session_report.js';

const verified = (name) => ({ name, report: { safety: 'verified', media_files: 3, filtered: 0 } });
const single = (name) => ({ name, report: { safety: 'single', media_files: 3, filtered: 0 } });
const newOnly = (name) => ({ name, report: { safety: 'verified', media_files: 3, filtered: 40, dest_verified: 2, dest_count: 2 } });

describe('the end-of-queue alert', () => {
  test('titles, the count line and one line per card', () => {
    const cases = [
      // One card stopped before its turn, two verified: keep the cards.
      [[verified('A'), verified('B'), { name: 'C' }], 'mac', 'Velk: verified, single copy - keep the cards', ['mac', '2 of 3 cards verified', 'A - verified', 'B - verified', 'C - queued']],
      [[verified('A'), single('')], '', 'Velk: verified, single copy - keep the cards', ['2 of 2 cards verified · 1 on a single copy', 'A - verified', 'Card - single']],
      [[single('A')], '', 'Velk: verified, single copy - keep the cards', ['1 of 1 card verified · single copy only', 'A - single']],
      [[verified('A'), { name: 'B', error: 'Stopped' }], '', 'Velk: problem - do NOT format', ['1 of 2 cards verified · 1 failed', 'A - verified', 'B - failed']],
      [[verified('A')], '', 'Velk: verified - safe to format', ['1 of 1 card verified', 'A - verified']],
      // Green runs that speak for less than the whole card say why.
      [[newOnly('A')], '', 'Velk: verified, single copy - keep the cards', ['1 of 1 card verified · 2/2 copies verified, card not cleared', 'A - single']],
      [[verified('A'), newOnly('B'), newOnly('C')], '', 'Velk: verified, single copy - keep the cards',
        ['3 of 3 cards verified · 2 with only new files copied, cards not cleared', 'A - verified', 'B - single', 'C - single']],
      [[single('A'), { name: 'B', report: { safety: 'verified', media_files: 0, filtered: 0 } }], '', 'Velk: verified, single copy - keep the cards',
        ['2 of 2 cards verified · 1 on a single copy · 1 with no footage copied', 'A - single', 'B - single']],
    ];
    for (const [cards, machine, title, lines] of cases) {
      assert.deepEqual(queueAlert(cards, machine), { title, body: lines.join('\n') }, title);
    }
  });

  test('twelve cards: eight lines and the rest counted; no card: no alert', () => {
    const cards = Array.from({ length: 12 }, (_, i) => verified(`C${i + 1}`));
    const lines = queueAlert(cards).body.split('\n');
    assert.equal(lines.length, 10);
    assert.equal(lines[8], 'C8 - verified');
    assert.equal(lines[9], 'and 4 more');
    assert.equal(queueAlert([]), null);
  });
});

describe('the session report request', () => {
  const entry = (path, status, session) => ({ path, status, card_dir: `${path}/${session}/card`, session_dir: `${path}/${session}` });

  test('each card is matched to a destination by its path, never by position', () => {
    const a = { name: 'A', dests: [{ path: '/d/one', label: 'One' }, { path: '/d/two', label: 'Two' }],
      report: { safety: 'verified', media_files: 1, total_files: 4, total_bytes: 10.4, dest_verified: 2, dest_count: 2, clips_dir: '/d/one/s',
        destinations: [entry('/d/one', 'verified', 's'), entry('/d/two', 'verified', 's')], warnings: ['slow'], left_on_card: 2, contents: 'media' } };
    // Its destinations in the other order, one skipped.
    const b = { name: '', dests: [{ path: '/d/two/' }, { path: '/D/one' }],
      report: { safety: 'single', media_files: 1, dest_verified: 1, dest_count: 2,
        destinations: [entry('/d/two/', 'skipped', 't'), entry('/D/one', 'verified', 's')] } };
    const report = sessionReport({ run: { date: '2026-07-23', client: '', project: '' }, cards: [a, b], paths: ['/d/one', '/d/two', '/d/three'],
      facts: [{ path: '/d/one', key: 'k1' }], knownDests: a.dests, layout: 'L', now: new Date(2026, 6, 23, 9, 5, 7) });
    assert.equal(report.verdict, 'single');
    assert.deepEqual(report.cards.map((c) => [c.name, c.camera, c.files, c.bytes, c.verified_copies, c.card_dirs.length]),
      [['A', 'Source_01', 4, 10, 2, 2], ['CARD2', 'Source_01', 0, 0, 1, 2]]);
    assert.deepEqual(report.destinations.map((d) => [d.label, d.status, d.independence, d.session_dirs]), [
      ['One', 'verified', 'k1', ['/d/one/s', '/D/one/s']],
      ['Two', 'partial', '', ['/d/two/s', '/d/two//t']],
      ['three', 'failed', '', []],
    ]);
    assert.deepEqual([report.notes, report.contents, report.left_on_card, report.local_stamp], [['A: slow'], 'media', 2, '20260723-090507']);
  });

  test('destination status and the local time line', () => {
    const on = (status) => ({ report: { destinations: [{ path: '/x', status }] } });
    assert.equal(destStatus([on('skipped'), on('skipped')], '/x'), 'skipped');
    assert.equal(destStatus([on('failed'), on('skipped')], '/x'), 'failed');
    assert.equal(localTimeLine(new Date(2026, 0, 3, 7, 4), 'GMT'), '3 January 2026 · 07:04 GMT');
    assert.equal(localTimeLine(new Date(2026, 0, 3, 7, 4), ''), '3 January 2026 · 07:04');
    assert.equal(localStamp(new Date(2026, 11, 31, 23, 59, 1)), '20261231-235901');
  });
});
