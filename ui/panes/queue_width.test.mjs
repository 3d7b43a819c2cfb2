import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clampQueueWidth, defaultQueueWidth, parseStoredWidth, shownQueueWidth, widthAfterKey } from './queue_width.js';

test('the shown queue column never squeezes the cards pane and never drops under 320 px', () => {
  const cases = [
    // stored, window, panes -> shown
    [700, 1200, 1000, 564],
    [null, 1200, 1132, 380],
    [null, 2000, 1800, 520],
    [null, 1400, 1132, 420],
    [300, 1200, 1000, 320],
    [450, 760, 700, 320],
  ];
  for (const [stored, windowWidth, panes, shown] of cases) {
    assert.equal(shownQueueWidth(stored, windowWidth, panes), shown, `${stored} in ${panes}`);
  }
  assert.equal(defaultQueueWidth(1000), 380);
  assert.equal(defaultQueueWidth(1500), 450);
});

test('dragging and keys keep the width between 320 px and what the panes leave', () => {
  assert.equal(clampQueueWidth(100, 1000), 320);
  assert.equal(clampQueueWidth(900, 1000), 564);
  assert.equal(clampQueueWidth(400.6, 1000), 401);
  assert.equal(clampQueueWidth(500, 600), 320);
  assert.equal(widthAfterKey('ArrowLeft', false, 400, 1000), 424);
  assert.equal(widthAfterKey('ArrowLeft', true, 400, 1000), 480);
  assert.equal(widthAfterKey('ArrowRight', false, 400, 1000), 376);
  assert.equal(widthAfterKey('ArrowRight', true, 320, 1000), 320);
  assert.equal(widthAfterKey('ArrowLeft', true, 540, 1000), 564);
  assert.equal(widthAfterKey('Home', false, 400, 1000), null);
  assert.equal(widthAfterKey('a', false, 400, 1000), undefined);
});

test('only a positive whole number of pixels counts as a stored width', () => {
  const cases = [['412', 412], [' 412 ', 412], ['0', null], ['-5', null], ['41.5', null], ['wide', null], ['', null], [null, null]];
  for (const [text, width] of cases) assert.equal(parseStoredWidth(text), width, JSON.stringify(text));
});
