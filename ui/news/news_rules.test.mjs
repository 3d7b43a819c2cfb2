import assert from 'node:assert/strict';
import { test } from 'node:test';
import { messageForTurn, newsWithheld, openableLink, readTurn } from './news_rules.js';

const m = (id, from, to, brand = '') => ({ id, from, to, brand, body: id });
const LIST = [m('past', '2026-01-01', '2026-09-18'), m('a', '2026-09-01', '2026-09-19'), m('soon', '2026-09-20', '2026-12-31'), m('b', '2026-09-19', '2026-09-19', 'dranfel')];

test('live messages take turns, one per launch; none live, none shown', () => {
  const today = '2026-09-19';
  assert.deepEqual([0, 1, 2, 3].map((turn) => messageForTurn(LIST, turn, today).id), ['a', 'b', 'a', 'b']);
  assert.equal(messageForTurn(LIST, 0, '2027-01-01'), null);
  assert.equal(messageForTurn(null, 0, today), null);
  for (const [stored, turn] of [[null, 0], ['7', 7], [' 3 ', 3], ['-1', 0], ['x', 0], ['1e3', 0], ['99999999999999999999', 0]]) {
    assert.equal(readTurn(stored), turn, String(stored));
  }
});

test('the corner keeps quiet while the operator needs the queue, and a branded message while a card reads amber', () => {
  const plain = LIST[1];
  const branded = LIST[3];
  const calm = { running: false, cardBusy: false, cardAmber: false };
  for (const [message, state, withheld] of [
    [plain, { queue: calm }, false],
    [plain, { closed: true, queue: calm }, true],
    [plain, { switchedOff: true, queue: calm }, true],
    [plain, { queue: { ...calm, running: true } }, true],
    [plain, { queue: { ...calm, cardBusy: true } }, true],
    [plain, { queue: { ...calm, cardAmber: true } }, false],
    [branded, { queue: { ...calm, cardAmber: true } }, true],
    [branded, { queue: calm }, false],
    [null, { queue: calm }, true],
  ]) {
    const facts = { closed: !!state.closed, switchedOn: !state.switchedOff, queue: state.queue };
    assert.equal(newsWithheld(message, facts), withheld, JSON.stringify([message && message.id, state]));
  }
});

test('only https links open', () => {
  assert.equal(openableLink('https://www.velk.example/velk/'), true);
  for (const url of ['http://www.velk.example/', 'javascript:alert(1)', 'HTTPS://x.example', 'https://x.example/a b', '', null]) {
    assert.equal(openableLink(url), false, String(url));
  }
});
