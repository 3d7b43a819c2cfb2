import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { STOPPED, progressView, refusalView, resultView } from './recheck_text.js';

test('progress: the bar in whole per cent, the counter and the file', () => {
  assert.deepEqual(progressView({ done: 1, total: 3, file: 'DCIM/100TEST/IMG_0002.JPG' }),
    { percent: 33, counter: '1 of 3 files re-checked', file: 'DCIM/100TEST/IMG_0002.JPG' });
  assert.deepEqual(progressView({ done: 3, total: 3, file: '' }), { percent: 100, counter: '3 of 3 files re-checked', file: '' });
  assert.deepEqual(progressView({ done: 0, total: 0, file: '' }), { percent: 0, counter: '0 of 0 files re-checked', file: '' });
});

describe('the verdict on a finished check', () => {
  const reply = (fields) => ({ manifest: '/m/_verification/manifest.mhl', total: 0, verified: 0, mismatched: [], missing: [],
    mismatched_count: 0, missing_count: 0, ...fields });

  test('intact, empty and damaged archives', () => {
    const cases = [
      [reply({ total: 2, verified: 2 }),
        { intact: true, headline: 'Archive intact', summary: '2 of 2 files verified · 0 corrupted · 0 missing', problems: [] }],
      [reply({}),
        { intact: false, headline: 'Empty manifest', summary: '0 of 0 files verified · 0 corrupted · 0 missing', problems: [] }],
      [reply({ total: 3, verified: 1, mismatched: ['A/1.MOV'], mismatched_count: 1, missing: ['A/2.MOV'], missing_count: 1 }),
        { intact: false, headline: 'Problems found', summary: '1 of 3 files verified · 1 corrupted · 1 missing', problems: [
          { heading: 'Corrupted (bytes no longer match)', names: ['A/1.MOV'], more: 0 },
          { heading: 'Missing', names: ['A/2.MOV'], more: 0 }] }],
      [reply({ total: 5, verified: 4, missing: ['<b>x</b>.MOV'], missing_count: 1 }),
        { intact: false, headline: 'Problems found', summary: '4 of 5 files verified · 0 corrupted · 1 missing', problems: [
          { heading: 'Missing', names: ['<b>x</b>.MOV'], more: 0 }] }],
    ];
    for (const [answer, view] of cases) assert.deepEqual(resultView(answer), view, JSON.stringify(answer));
  });

  test('a list the program cut short ends with how many more there are', () => {
    const names = Array.from({ length: 200 }, (_, i) => `C/${i}.MOV`);
    const view = resultView(reply({ total: 300, verified: 50, mismatched: names, mismatched_count: 250 }));
    assert.equal(view.problems[0].names.length, 200);
    assert.equal(view.problems[0].more, 50);
  });
});

test('a stop reads calmly; any other refusal is the program\'s sentence', () => {
  assert.deepEqual(refusalView('[stopped] archive check stopped - nothing was changed'), { text: STOPPED, calm: true });
  const sentence = 'no checksum manifest found - pick the card folder that Velk offloaded (it contains a _verification folder with manifest.mhl)';
  assert.deepEqual(refusalView(sentence), { text: sentence, calm: false });
});
