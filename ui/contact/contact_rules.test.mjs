import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PREVIOUS_TOOLS, asksToolName, contactEmailOk, listEmailOk, previousToolText, ratingDue, ratingLine } from './contact_rules.js';

test('contact needs an address a reply can reach', () => {
  for (const [email, ok] of [['a@b.c', true], [' ana@studio.example ', true], ['a.b@c.d.e', true], ['a@bc', false],
    ['@b.c', false], ['a@.c', false], ['a@b.', false], ['a b@c.d', false], ['a@@b.c', false], ['', false]]) {
    assert.equal(contactEmailOk(email), ok, email);
  }
});

test('the mailing list refuses a missing or leading "@" and anything under five characters', () => {
  for (const [email, ok] of [['@ab.c', false], ['a@bc', false], ['a@bcd', true], ['  a@bc  ', false], ['abcde', false], ['ab@c', false]]) {
    assert.equal(listEmailOk(email), ok, email);
  }
});

test('the one-tap answer sent with a note', () => {
  const value = (label) => PREVIOUS_TOOLS.find((t) => t.label === label).value;
  assert.equal(previousToolText(value('Another free app'), ' CopyTool '), 'Another free app (CopyTool)');
  assert.equal(previousToolText(value('A paid offload app'), ''), 'A paid offload app');
  assert.equal(previousToolText(value('Nothing yet'), 'left over'), 'Nothing, this is my first');
  assert.equal(previousToolText(value('Finder or Explorer'), ''), 'Finder or File Explorer');
  assert.equal(previousToolText('', 'x'), '');
  assert.deepEqual(PREVIOUS_TOOLS.filter((t) => asksToolName(t.value)).map((t) => t.label), ['A paid offload app', 'Another free app']);
});

test('a rating is due from five verified offloads, and again ten after the last answer', () => {
  for (const [settings, due] of [
    [{ verified_offloads: 4, rated: false }, false],
    [{ verified_offloads: 5, rated: false }, true],
    [{ verified_offloads: 5, rated: true, rate_asked_at: 5 }, false],
    [{ verified_offloads: 14, rated: true, rate_asked_at: 5 }, false],
    [{ verified_offloads: 15, rated: true, rate_asked_at: 5 }, true],
    [{ verified_offloads: 9, rated: true }, false],
    [{ verified_offloads: 10, rated: true }, true],
    [null, false],
  ]) assert.equal(ratingDue(settings), due, JSON.stringify(settings));
  assert.equal(ratingLine({ verified_offloads: 5, rate_asked_at: 0 }),
    'You have run 5 verified offloads. If you have a minute, I would value your opinion, whatever it is.');
  assert.equal(ratingLine({ verified_offloads: 15, rate_asked_at: 5 }),
    'You have run 15 verified offloads now, and Velk has moved on since you last told me how it was going. Has it got better?');
});
