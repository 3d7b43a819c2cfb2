import assert from 'node:assert/strict';
import { test } from 'node:test';
import { countsText, durationText, emptyNote, filterHistory, groupByDay, parseStamp, rowWhen, verdictOf } from './history_rules.js';

// Days and clock times are this computer's: the tests pick a zone with
// summer time (one hour ahead of UTC in winter).
process.env.TZ = 'Europe/Paris';

const ROWS = [
  { at: '2026-09-19 08:10', card: 'A001', camera: 'Sony FX6', source: '/media/u/A001', folders: ['/mnt/raid/Acme/2026-09-19_Shoot/A001'] },
  { at: '2026-09-18 21:00', card: 'B001', camera: '', source: '/media/u/B001', folders: [] },
  { at: '2026-09-01 12:00', card: 'C001', camera: 'Canon R5', source: '', folders: ['/mnt/nas/Other/C001', '/mnt/b/C001'] },
];

test('search: card, camera, source or folders, trimmed and case-blind; empty keeps all', () => {
  const cards = (search) => filterHistory(ROWS, search).map((r) => r.card);
  assert.deepEqual(cards(''), ['A001', 'B001', 'C001']);
  assert.deepEqual(cards('  sony '), ['A001']);
  assert.deepEqual(cards('RAID/acme'), ['A001']);
  assert.deepEqual(cards('/mnt/b/'), ['C001']);
  assert.deepEqual(cards('media/u'), ['A001', 'B001']);
  assert.deepEqual(cards('nothing like it'), []);
  assert.equal(emptyNote(3, 0, ' Zed '), 'Nothing here matches " Zed ".');
  assert.equal(emptyNote(0, 0, ''), 'No offloads yet. Every card you copy is listed here afterwards.');
  assert.equal(emptyNote(3, 1, 'a'), null);
});

test('a UTC stamp is shown on this computer\'s clock, under that day', () => {
  const now = new Date(2026, 2, 5, 12, 0);
  assert.deepEqual(rowWhen('2026-03-01 23:30', now), { day: '2026-03-02', heading: '2 Mar', clock: '00:30' });
  // Unreadable stamps keep their own text.
  assert.deepEqual(rowWhen('2026-02-31 10:00', now), { day: '2026-02-31', heading: '2026-02-31', clock: '10:00' });
  assert.deepEqual(rowWhen('yesterday-ish', now), { day: 'yesterday-', heading: 'yesterday-', clock: 'sh' });
  assert.equal(parseStamp('2026-03-01T23:30'), null);
});

test('"Yesterday" is the calendar day before today, even after a 25-hour day', () => {
  // Summer time ended on 25 October 2026 at 03:00 local: that day had 25 hours.
  const now = new Date(2026, 9, 26, 0, 30);
  const when = (utc) => rowWhen(utc, now).heading;
  assert.equal(when('2026-10-25 23:10'), 'Today');       // 00:10 on the 26th
  assert.equal(when('2026-10-24 22:40'), 'Yesterday');   // 00:40 on the 25th, 24 h 50 min ago
  assert.equal(when('2026-10-24 21:50'), '24 Oct');
});

test('rows group under a heading whenever the day changes, in the reply\'s order', () => {
  const groups = groupByDay(ROWS, new Date(2026, 8, 19, 12, 0));
  assert.deepEqual(groups.map((g) => [g.heading, g.rows.map((r) => [r.row.card, r.clock])]), [
    ['Today', [['A001', '10:10']]],
    ['Yesterday', [['B001', '23:00']]],
    ['1 Sep', [['C001', '14:00']]],
  ]);
});

test('durations, counts and verdicts read as the operator expects', () => {
  for (const [seconds, text] of [[0, '0 s'], [59, '59 s'], [60, '1 min'], [90, '2 min'], [3569, '59 min'], [3570, '1 h 00 min'], [3660, '1 h 01 min'], [36000, '10 h 00 min']]) {
    assert.equal(durationText(seconds), text, String(seconds));
  }
  assert.equal(countsText({ files: 412, bytes: 1610612736 }), '412 files · 1.5 GB');
  assert.deepEqual(verdictOf({ safety: 'verified', verified: 1 }), { text: '1 verified copy', tone: 'safe' });
  assert.deepEqual(verdictOf({ safety: 'verified', verified: 3 }), { text: '3 verified copies', tone: 'safe' });
  assert.deepEqual(verdictOf({ safety: 'single', verified: 1 }), { text: 'One copy · card kept', tone: 'caution' });
  assert.deepEqual(verdictOf({ safety: 'stopped' }), { text: 'Failed · card kept', tone: 'fail' });
});
