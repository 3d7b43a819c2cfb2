import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dottedElements, featuresUsedBy } from './features.js';
import {
  newNtfyTopic, queueModeOf, randomBase36, testAlertBody, testAlertLine, typedNamesText,
} from './settings_rules.js';

test('the queue mode is written back as read, or worked out from auto_queue when absent', () => {
  for (const [settings, mode] of [
    [{ queue_mode: 'wait', auto_queue: true }, 'wait'],
    [{ queue_mode: '', auto_queue: false }, 'wait'],
    [{ auto_queue: false }, 'wait'],
    [{ auto_queue: true }, 'join'],
    [{}, 'join'],
    [null, 'join'],
  ]) assert.equal(queueModeOf(settings), mode, JSON.stringify(settings));
});

test('the typed-names count is singular for exactly one', () => {
  for (const [clients, projects, text] of [
    [[], [], 'Nothing stored'],
    [['a'], [], '1 client · 0 projects stored'],
    [['a', 'b', 'c'], ['x'], '3 clients · 1 project stored'],
    [undefined, ['x', 'y'], '0 clients · 2 projects stored'],
  ]) assert.equal(typedNamesText(clients, projects), text);
});

test('a topic takes 16 characters from the random source, each of the 36 equally likely', () => {
  // Bytes from 252 up would favour the first four characters: they are drawn again.
  const script = [[0, 35, 36, 251, 252, 255, 71, 1, 2, 3, 4, 5, 6, 7, 8, 9], [10, 11, 12, 13, 14, 15]];
  const asked = [];
  const source = (n) => {
    asked.push(n);
    const bytes = script.shift() ?? [];
    return Uint8Array.from({ length: n }, (_, i) => (i < bytes.length ? bytes[i] : 255));
  };
  const topic = newNtfyTopic(source);
  assert.equal(topic, 'velk-0z0zz123456789ab');
  assert.match(topic, /^velk-[0-9a-z]{16}$/);
  assert.deepEqual(asked, [16, 16]);
  // Every byte value below 252 maps evenly: 7 values per character.
  const counts = new Map();
  for (let b = 0; b < 252; b += 1) {
    const c = randomBase36(1, () => Uint8Array.of(b));
    counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  assert.equal(counts.size, 36);
  assert.ok([...counts.values()].every((n) => n === 7));
});

test('the test alert says the machine, and the two channels apart', () => {
  assert.equal(testAlertBody(' Stage PC \n'), 'Stage PC\nIf you can see this, alerts are working.');
  assert.equal(testAlertBody(null), 'If you can see this, alerts are working.');
  assert.equal(testAlertLine('failed', 'no topic set'), 'Desktop: failed · Phone: no topic set');
  assert.equal(testAlertLine('sent', 'failed (the server answered 404 Not Found)'),
    'Desktop: sent · Phone: failed (the server answered 404 Not Found). If nothing appeared on screen, check the desktop\'s notification settings for Velk.');
});

test('dots: one per element however many features point at it, gone once used', () => {
  assert.deepEqual(dottedElements([]).sort(), ['contact-btn', 'overflow-btn', 'set-cardlog-row', 'set-theme-row', 'settings-btn']);
  assert.deepEqual(dottedElements(['set-theme']).sort(), ['contact-btn', 'overflow-btn', 'set-cardlog-row', 'settings-btn']);
  assert.deepEqual(dottedElements(['set-theme', 'set-cardlog']).sort(), ['contact-btn', 'overflow-btn']);
  assert.deepEqual(featuresUsedBy(['theme-seg', 'set-theme-row', 'sec-appearance'], []), ['set-theme']);
  assert.deepEqual(featuresUsedBy(['set-theme-row'], ['set-theme']), []);
  assert.deepEqual(featuresUsedBy(['settings-btn'], []), []);
});
