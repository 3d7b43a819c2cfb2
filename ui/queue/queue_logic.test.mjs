// The queue's words and rules without a page: the run's verdict, the plain
// words of a failed run, the readout above Start, and the formats.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { cardStanding, runVerdict, verdictWords } from '../results/run_verdict.js';
import { friendlyError, isAccessRefusal } from './friendly_error.js';
import { fmtDuration, fmtSpeed, packProgress, progressAmount } from '../rules/progress.js';
import { independentPlaces, notSeparateQuestion, readoutText, roomQuestion, sameStorageQuestion } from '../rules/start_checks.js';

const GB = 1073741824;
const report = (fields = {}) => ({ safety: 'verified', filtered: 0, media_files: 5, ...fields });
const card = (fields = {}) => ({ status: 'queued', report: null, error: null, hold: false, ...fields });
const done = (safety, fields = {}) => card({ status: safety, report: report({ safety, ...fields }) });

describe('the run verdict', () => {
  const cases = [
    ['all verified', [done('verified'), done('verified')], 'verified'],
    ['one single', [done('verified'), done('single')], 'single'],
    ['one failed', [done('verified'), done('verified'), done('failed')], 'failed'],
    ['one with an error and no report', [done('verified'), card({ status: 'failed', error: 'Could not read the card' })], 'failed'],
    ['one never started', [done('single'), card()], 'failed'],
    ['only new files copied', [done('verified'), done('verified', { filtered: 40 })], 'single'],
    ['no footage copied', [done('verified', { media_files: 0 })], 'single'],
    ['stopped', [done('verified'), card({ status: 'failed', error: 'Stopped before this card finished.' })], 'failed'],
    ['no card at all', [], 'failed'],
  ];
  for (const [what, cards, verdict] of cases) test(what, () => assert.equal(runVerdict(cards), verdict));

  test('a card\'s words agree with its standing', () => {
    assert.deepEqual(verdictWords(done('verified')), { word: 'verified', status: 'Verified', tone: 'safe' });
    assert.deepEqual(verdictWords(done('verified', { filtered: 3 })), { word: 'single', status: 'New files verified · card not cleared', tone: 'safe' });
    assert.deepEqual(verdictWords(done('verified', { media_files: 0 })), { word: 'single', status: 'No footage copied', tone: 'caution' });
    assert.deepEqual(verdictWords(done('single')), { word: 'single', status: 'Single copy · keep the card', tone: 'caution' });
    assert.deepEqual(verdictWords(card({ status: 'failed', error: 'x' })), { word: 'failed', status: 'Failed · keep the card', tone: 'fail' });
    assert.equal(cardStanding(card()), 'queued');
  });
});

describe('the words of a failed run', () => {
  const READ = 'Could not read the card: it may have been removed, or a file is unreadable. Re-seat the card and try again. Nothing was written to it.';
  const cases = [
    ['[stopped] offload stopped', /^Stopped by you\. /],
    ['card name "CON" is a reserved name', /^Nothing was copied: one of the names cannot be used as a folder name\. .*card’s name.* \(card name "CON" is a reserved name\)$/],
    ['date must be YYYY-MM-DD, got \'2026\'', /^Nothing was copied: one of the names/],
    ['no usable destination: every destination failed its check', /^No copy was made: none of your destinations were reachable/],
    ['could not open /media/u/A001/DCIM/C0001.MP4: Permission denied', /^The system did not let Velk read the card \(permission denied\)\./],
    ['Operation not permitted', /^The system did not let Velk read the card/],
    ['this is not the card that was set up: serial 1234 expected\nmore', /^This is not the card that was set up: serial 1234 expected\.$/],
    ['the card is not plugged in...', /^The card is not plugged in\.$/],
    ['short read on the source', new RegExp(`^${READ.replace(/[.]/g, '\\.')}$`)],
    // Writing to a drive says nothing about the card.
    ['write /srv/b/A001/C0001.MP4: Read-only file system', /^Could not complete the offload\. .* \(write \/srv\/b\/A001\/C0001\.MP4: Read-only file system\)$/],
    ['destination /srv/b: Permission denied', /^Could not complete the offload\. /],
    ['No space left on device', /^Could not complete the offload\. /],
    ['something odd', /^Could not complete the offload\. Your card was only read, never changed\. .* \(something odd\)$/],
  ];
  for (const [error, words] of cases) test(error.split('\n')[0], () => assert.match(friendlyError(error), words));

  test('only a refusal on the card marks the card as refused', () => {
    assert.equal(isAccessRefusal('open /dev/sdb1: Permission denied'), true);
    assert.equal(isAccessRefusal('destination /srv/b: Permission denied'), false);
    assert.equal(isAccessRefusal('Read-only file system'), false);
  });
});

describe('the readout above Start', () => {
  const labels = { '/a': 'RAID', '/b': 'Shuttle', '/c': 'NAS' };
  const make = (name, dests) => ({ name, source: `/media/u/${name}`, dests: dests.map((path) => ({ path })) });
  const a = make('A001', ['/a', '/b']);
  const b = make('B001', ['/a', '/b']);
  const c = make('C001', ['/a', '/b', '/c']);
  const solo = make('D001', ['/c']);
  const cases = [
    ['two destinations with room', [a], [[a, 2 * GB]], {}, '1 card · 2.0 GB  →  RAID + Shuttle · room on both', false],
    ['three destinations', [a, c], [[a, 2 * GB], [c, 3 * GB]], {}, '2 cards · 5.0 GB  →  RAID + Shuttle + NAS · room on all', false],
    ['a short destination', [a, b], [[a, 6 * GB], [b, 6.5 * GB]], { '/b': 10 * GB }, '2 cards · 12.5 GB  →  RAID + Shuttle · short on Shuttle', true],
    ['exactly enough', [a], [[a, 10 * GB]], { '/a': 10 * GB }, '1 card · 10.0 GB  →  RAID + Shuttle · room on both', false],
    ['a card to one drive', [a, solo], [[a, GB], [solo, GB]], {}, '2 cards · 2.0 GB  →  RAID + Shuttle + NAS · one copy only, result will be amber', false],
    ['a size not counted', [a, b], [[a, GB]], {}, '2 cards · the size of B001 could not be counted, so free space is not checked', true],
  ];
  for (const [what, cards, sizes, free, text, caution] of cases) {
    test(what, () => {
      const shown = readoutText({ cards, sizes: new Map(sizes), counting: false, freeOf: (p) => free[p] ?? null, labelOf: (p) => labels[p] });
      assert.deepEqual(shown, { text, caution });
    });
  }
  test('while a size is counted', () => {
    assert.deepEqual(readoutText({ cards: [a], sizes: new Map(), counting: true, freeOf: () => null, labelOf: String }),
      { text: '1 card · counting the size…', caution: false });
  });
});

describe('questions from the destinations\' facts', () => {
  const fact = (path, fields = {}) => ({ path, key: path, reachable: true, free_bytes: 100 * GB, cloud: null, folder_missing: false, unknown: false, ...fields });
  test('room: the rest of the destinations decide the consequence', () => {
    const needed = new Map([['/a', 12.5 * GB], ['/b', 12.5 * GB], ['/c', 12.5 * GB]]);
    assert.match(roomQuestion([fact('/a', { free_bytes: 10 * GB }), fact('/b'), fact('/c')], needed), /Those drives would be skipped; the rest would still get a verified copy\./);
    assert.match(roomQuestion([fact('/a', { free_bytes: 10 * GB }), fact('/b')], needed), /That drive would be skipped, so you would finish with a single copy/);
    assert.equal(roomQuestion([fact('/a', { reachable: false, free_bytes: 0 }), fact('/b')], needed), '');
  });
  test('partitions of one disk are one place; a waking share counts on its own', () => {
    const facts = [fact('/a', { key: 'disk1' }), fact('/b', { key: 'disk1' }), fact('/n', { key: '', reachable: false, unknown: true }), fact('/off', { reachable: false })];
    assert.equal(sameStorageQuestion(facts), 'These destinations are on the SAME physical storage:\n\n/a\n/b\n\n' +
      'Two copies there are not real redundancy (one failure loses both), so the result will be amber, not safe to format. Continue?');
    const dests = (...paths) => ({ dests: paths.map((path) => ({ path })) });
    assert.equal(independentPlaces(dests('/a', '/b'), facts), 1);
    assert.equal(independentPlaces(dests('/a', '/n'), facts), 2);
    assert.equal(independentPlaces(dests('/a', '/off'), facts), 1);
    assert.equal(independentPlaces(dests('/a', '/b'), null), 2);
  });
  test('a copy the program does not count as a separate drive is asked about in its own words', () => {
    const local = "'/mnt/s' is a share served by this computer, so the copy there is on one of this computer's own drives and does not count as a separate drive toward a safe-to-format result";
    const facts = [fact('/a'), fact('/mnt/s', { not_separate: local }), fact('/gone', { reachable: false, not_separate: 'not asked' })];
    assert.equal(notSeparateQuestion(facts), `A copy will not count as a separate drive:\n\n${local}\n\n` +
      'Velk still makes and checks that copy, but the card is safe to format only with verified copies on two separate drives. Continue?');
    assert.equal(notSeparateQuestion([fact('/a'), fact('/b', { not_separate: null })]), '');
  });
});

describe('formats', () => {
  test('speed', () => {
    assert.equal(fmtSpeed(1500 * 1048576), '1.5 GB/s');
    assert.equal(fmtSpeed(0.3 * 1048576), '1 MB/s');
    assert.equal(fmtSpeed(999.4 * 1048576), '999 MB/s');
  });
  test('time left', () => {
    for (const [s, words] of [[89, 'less than a minute left'], [90, 'about 2 min left'], [3600, 'about 1h left'], [5400, 'about 1h 30m left'], [0, ''], [Infinity, '']]) {
      assert.equal(fmtDuration(s), words, String(s));
    }
  });
  test('a card that lists its clips at 0 bytes runs on files', () => {
    const p = packProgress({ done_files: 2, total_files: 40, done_bytes: 0, total_bytes: 0, sizes_known: false, current_file: 'a/b.mov' }, 0);
    assert.equal(p.pct, 5);
    assert.equal(progressAmount(p), 'file 3 of 40');
    assert.equal(progressAmount({ ...p, done: 40 }), 'file 40 of 40');
  });
});
