import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { applyFilterAnswer, filterOffer, fmtLogDate } from './filter_offer.js';

const GB = 1073741824;
const probe = (fields) => ({
  recognised: true, known_files: 40, known_bytes: 8 * GB, new_files: 3, new_bytes: GB / 2,
  last_date: '2026-03-04', last_dest: 'shuttle-a', ...fields,
});
const card = (dests = ['/srv/shuttle-a']) => ({ name: 'A001', camera: '', label: '', dests: dests.map((path) => ({ path })) });
const words = (pieces) => pieces.map((p) => (p.strong ? `[${p.text}]` : p.text)).join('');

describe('the new-files offer', () => {
  test('fmtLogDate: this year, another year, anything else as it is', () => {
    for (const [text, shown] of [['2026-03-04', '4 Mar'], ['2025-12-31', '31 Dec 2025'], ['2026-13-01', '2026-13-01'],
      ['yesterday', 'yesterday'], [null, ''], ['2026-03-04T10:00', '2026-03-04T10:00']]) {
      assert.equal(fmtLogDate(text, 2026), shown, String(text));
    }
  });

  test('some files new: the counts, the buttons, and closing copies everything', () => {
    const offer = filterOffer(card(), probe({ new_files: 1 }), { currentYear: 2026 });
    assert.equal(offer.title, 'Most of this card is already offloaded');
    assert.equal(words(offer.intro), 'Velk recognises this card from its offload log. [1 file is new] since it was last offloaded; the rest are already copied and verified.');
    assert.deepEqual(offer.rows.map((r) => [r.label, r.value, r.sub]),
      [['Already copied', '40 files · 8.0 GB', '4 Mar → shuttle-a'], ['New on card', '1 file · 0.5 GB', '']]);
    assert.deepEqual([offer.allLabel, offer.primaryLabel, offer.allAnswer, offer.primaryAnswer, offer.closeAnswer],
      ['Copy everything · 41 files', 'Copy the 1 new file', 'all', 'new', 'all']);
  });

  test('nothing new: Done, closing sits the run out, and a copy off the chosen drives is pointed out', () => {
    const here = filterOffer(card(['/SRV/Shuttle-A/']), probe({ new_files: 0 }), { currentYear: 2026 });
    assert.equal(words(here.intro), 'Everything on this card was copied and verified on [4 Mar] to [shuttle-a]. Nothing new has been added since.');
    assert.deepEqual([here.rows.length, here.hint, here.allLabel, here.primaryLabel, here.primaryAnswer, here.closeAnswer],
      [1, '', 'Copy everything again', 'Done', 'done', 'wait']);
    // The card log names a destination by its label, the last name of its
    // folder; a destination with that name or label holds the copy.
    const ELSEWHERE = /since\. \[That copy is not on the drives chosen for this card\], so Copy everything again makes a copy there too\.$/;
    const cases = [
      ['the folder of that name', [{ path: '/media/u/RAID' }, { path: '/srv/shuttle-a' }], 'shuttle-a', false],
      ['a drive labelled so', [{ path: '/media/u/SHUTTLE_A', label: 'shuttle-a' }], 'shuttle-a', false],
      ['a folder of another name', [{ path: '/srv/shuttle-a2' }], 'shuttle-a', true],
      ['a full path recorded', [{ path: '/srv/shuttle-a' }], '/srv/shuttle-a/2026-03-04', false],
      ['a full path elsewhere', [{ path: '/srv/other' }], '/srv/shuttle-a', true],
    ];
    for (const [what, dests, lastDest, elsewhere] of cases) {
      const offer = filterOffer({ ...card(), dests }, probe({ new_files: 0, last_dest: lastDest }), { currentYear: 2026 });
      assert.equal(ELSEWHERE.test(words(offer.intro)), elsewhere, what);
    }
  });

  test('with several cards the intro names the card, the camera first', () => {
    const named = { ...card(), camera: 'Cam <b>A</b>' };
    assert.match(words(filterOffer(named, probe(), { manyCards: true }).intro), /^\[Cam <b>A<\/b> · A001\]: Velk recognises/);
    assert.match(words(filterOffer({ ...card(), name: ' ' }, probe(), { manyCards: true }).intro), /^\[Card\]: /);
  });

  test('each answer changes the card as the run needs it', () => {
    const p = probe();
    const cases = [
      ['new', { filterKnown: true, filterProbe: p, hold: false, inQueue: true }],
      ['all', { filterKnown: false, filterProbe: null, hold: false, inQueue: true }],
      ['wait', { filterKnown: false, filterProbe: null, hold: true, inQueue: true }],
      ['done', { filterKnown: false, filterProbe: null, hold: true, inQueue: false }],
    ];
    for (const [answer, expected] of cases) {
      const c = { filterKnown: false, filterProbe: null, hold: false, inQueue: true };
      applyFilterAnswer(c, p, answer);
      assert.deepEqual(c, expected, answer);
    }
  });
});
