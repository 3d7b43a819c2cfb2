import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mergeLateStatus } from './status_merge.js';

const first = {
  state: 'readable', copies: 1, folders: 1, checked: 1, date: '', partial: false, access: 'ok', unanswered: [],
  session: null, no_media: false, pending: ['/net/nas'], asleep: [], check_secs: 10,
};

test('late answers add to the first status; what stayed silent is asleep', () => {
  const session = { card: 'A001', dest: '/net/nas', complete: true };
  const more = { copies: 1, folders: 2, checked: 1, date: '2026-09-01', partial: true, session, pending: [], asleep: [] };
  assert.deepEqual(mergeLateStatus(first, more, ['/net/nas']), {
    ...first, pending: [], asleep: [], copies: 2, folders: 3, checked: 2, partial: true, date: '2026-09-01', session,
  });
  const kept = mergeLateStatus({ ...first, date: '2026-08-01', session: { card: 'OLD' } }, more, ['/net/nas']);
  assert.deepEqual([kept.date, kept.session.card], ['2026-08-01', 'OLD']);
  const silent = mergeLateStatus(first, { ...more, copies: 0, folders: 0, checked: 0, asleep: ['/net/nas'] }, ['/net/nas']);
  assert.deepEqual(silent.asleep, ['/net/nas']);
});

test('a failed follow-up counts every pending destination as asleep', () => {
  const merged = mergeLateStatus(first, null, ['/net/nas', '/net/b']);
  assert.deepEqual([merged.asleep, merged.pending, merged.copies, merged.checked], [['/net/nas', '/net/b'], [], 1, 1]);
});
