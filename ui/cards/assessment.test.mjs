import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assessCard, statusLine } from './assessment.js';
import { makeCard } from '../state/cards.js';
import { syncResume } from '../status/earlier_copy.js';
import { wrapState } from '../wrap/wrap_state.js';

const status = (fields = {}) => ({
  state: 'readable', copies: 0, folders: 0, checked: 0, date: '', partial: false, access: 'ok', unanswered: [],
  session: null, no_media: false, pending: [], asleep: [], check_secs: 10, ...fields,
});
const card = (fields = {}) => makeCard({ adding: null, name: 'A001', source: '/media/u/A001', status_info: status(), ...fields });

test('the pill: every state of the media and of the copies on the drives attached', () => {
  const cases = [
    ['being read', card({ adding: 'checking' }), null],
    ['normal, nothing attached', card(), ['', '', 'wrap']],
    ['normal, one destination without a copy', card({ status_info: status({ checked: 1 }) }), ['idle', 'Not copied here', 'wrap']],
    ['copied on one drive', card({ status_info: status({ copies: 1, folders: 1, checked: 2 }) }), ['warn', 'Copied · 1 drive', 'wrap']],
    ['copied on two drives', card({ status_info: status({ copies: 2, folders: 2, checked: 2 }) }), ['ok', 'Copied · 2 drives', 'wrap']],
    ['two folders on one drive', card({ status_info: status({ copies: 1, folders: 2, checked: 2 }) }), ['warn', 'Copied · 1 drive', 'wrap']],
    ['half-done', card({ status_info: status({ partial: true, checked: 1 }) }), ['warn', 'Part copied · resume', 'wrap']],
    ['network destination not answering', card({ status_info: status({ pending: ['/net/nas'] }) }), ['', '', 'wrap']],
    ['wrapped by this page', card({ wrapped: true }), ['warn', 'Wrapped · safe to format', 'unwrap']],
    ['wrapped', card({ status_info: status({ state: 'wrapped', copies: 2 }) }), ['warn', 'Wrapped · safe to format', 'unwrap']],
    ['wrapped, not backed up', card({ status_info: status({ state: 'wrapped-nb' }) }), ['warn', 'Wrapped · not backed up', 'unwrap']],
    ['unreadable', card({ status_info: status({ state: 'unknown', copies: 2 }) }), ['bad', 'Likely damaged', '']],
    ['no footage', card({ status_info: status({ no_media: true, copies: 2 }) }), ['warn', 'No footage', '']],
    ['detection failed', card({ readError: 'Could not read this card: I/O error' }), ['bad', 'Could not read', '']],
    ['pulled out', card({ unplugged: true, offlineWhy: 'swapped', wrapped: true }), ['warn', 'Source offline', '']],
  ];
  for (const [what, subject, want] of cases) {
    const pill = assessCard(subject, false);
    assert.deepEqual(pill && [pill.tone, pill.text, pill.control], want, what);
  }
  assert.equal(assessCard(card({ status_info: status({ copies: 2 }) }), true), null, 'live in the run');
});

test('the words never claim a card was not offloaded anywhere; tooltips count what was seen', () => {
  const tip = (fields) => assessCard(card({ status_info: status(fields) }), false).tip;
  assert.equal(tip({ checked: 1 }), 'No copy of this card was found on the 1 destination attached. It may still exist on a drive that is not plugged in.');
  assert.equal(tip({ copies: 1, folders: 2, checked: 2, date: '2026-09-01' }),
    'Offloaded on 1 Sep and verified on 2 of the 2 destinations attached, which share 1 drive.');
  assert.equal(tip({ copies: 2, folders: 0, checked: 3 }), 'Offloaded and verified on 2 of the 3 destinations attached.');
  const damaged = assessCard(card({ status_info: status({ state: 'unknown' }) }), false);
  assert.equal(damaged.note, 'This card looks damaged. Do not format it - recover the footage first. (Velk did not wrap it.)');
  const offline = assessCard(card({ unplugged: true, offlineWhy: 'gone', requeue: true }), false);
  assert.equal(offline.note, 'Card pulled out. Nothing can be copied until it is back. It goes back in the queue when you put it back in.');
});

const names = { destName: (path) => path.split('/').pop(), destPlace: (path) => `${path.split('/').pop()} on NAS` };
const line = (subject, mode = 'full') => statusLine(subject, { queueLine: '', mode, names });

test('the status line: media-only refusals, destinations that did not answer, the network note', () => {
  assert.equal(line(card()), null);
  assert.deepEqual(line(card({ clips: { offered: false, reason: 'RED clips cannot be split' } }), 'media'),
    { text: 'Copied in full · RED clips cannot be split', tone: 'muted' });
  const late = card({ hold: false, status_info: status({ unanswered: ['/m/A', '/m/B'], check_secs: 0, pending: ['/net/x'], asleep: ['/net/y', '/net/z'] }) });
  assert.deepEqual(line(late), {
    tone: 'plain',
    text: 'A, B did not answer in 10 s, so it was not checked for an earlier copy · Still checking x on NAS for an earlier copy… · ' +
      "y on NAS, z on NAS are still waking up, so they couldn't be checked for an earlier copy. Your copy is not affected.",
  });
});

const session = (fields) => ({
  client: '', project: 'Ad', date: '2026-09-01', camera: 'FX6', card: 'A001_old', label: 'A', layout: '{card}',
  contents: 'media', complete: true, files_done: 40, dest: '/media/u/RAID', ...fields,
});

test('an earlier copy of the same shape is topped up in its own folders; another shape gets a fresh copy', () => {
  const subject = card({ session: session(), contentsOwn: true, contents: 'media', clips: { offered: true, reason: '' }, camera: 'Cam' });
  syncResume(subject);
  assert.deepEqual([subject.resume, subject.name, subject.camera, subject.label], [true, 'A001_old', 'FX6', 'A']);
  assert.deepEqual(line(subject), {
    tone: 'safe', resume: true,
    text: '✓ Already offloaded · Ad · media only. Adding it again tops up that copy in its own folders; choose differently below for a fresh copy instead.',
  });
  subject.contents = 'full';
  syncResume(subject);
  assert.deepEqual([subject.resume, subject.name, subject.camera, subject.label], [false, 'A001', 'Cam', '']);
  assert.equal(line(subject).text, 'A copy of this card is on RAID, media only, from 1 Sep. This run makes a fresh copy, full structure.');

  const unfinished = card({ session: session({ contents: '', complete: false, project: '' }) });
  syncResume(unfinished);
  assert.match(line(unfinished).text, /^↻ Resume · 2026-09-01 · full structure · 40 files done\. /);
  const clips = card({ session: session({ contents: 'CLIPS' }), contentsOwn: true, contents: 'media', clips: { offered: true, reason: '' } });
  syncResume(clips);
  assert.equal(clips.resume, false, 'a retired clips copy is never resumed');
});

test('Wrap is offered only for a card proven whole on the drives, and never on a guess from an earlier copy', () => {
  const on = { allowed: true, single: false, wrappable: true };
  const green = status({ copies: 2, folders: 2, checked: 2 });
  const verified = { safety: 'verified', filtered: 0, media_files: 12 };
  const cases = [
    ['verified green in this session', card({ status_info: green, report: verified }), on, 'wrap'],
    ['the same, wrapping switched off', card({ status_info: green, report: verified }), { ...on, allowed: false }, 'locked'],
    ['an earlier copy with no word on new files', card({ status_info: green }), on, 'none'],
    ['an earlier copy, the card log knows every file', card({ status_info: green, logProbe: { recognised: true, known_files: 9, new_files: 0 } }), on, 'wrap'],
    ['an earlier copy, new footage since', card({ status_info: green, logProbe: { recognised: true, known_files: 9, new_files: 3 } }), on, 'none'],
    ['a copy of only the new files', card({ status_info: green, report: { ...verified, filtered: 30 } }), on, 'none'],
    ['a run that copied no footage', card({ status_info: green, report: { ...verified, media_files: 0 } }), on, 'none'],
    ['one drive', card({ status_info: status({ copies: 1 }), report: { ...verified, safety: 'single' } }), on, 'none'],
    ['one drive, allowed', card({ status_info: status({ copies: 1 }), report: { ...verified, safety: 'single' } }), { ...on, single: true }, 'wrap'],
    ['not on a drive the program wraps', card({ status_info: green, report: verified }), { ...on, wrappable: false }, 'none'],
    ['wrapped', card({ status_info: status({ state: 'wrapped-nb' }) }), on, 'unwrap'],
  ];
  for (const [what, subject, permissions, want] of cases) assert.equal(wrapState(subject, permissions), want, what);
});
