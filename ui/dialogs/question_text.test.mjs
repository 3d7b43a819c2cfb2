import assert from 'node:assert/strict';
import { test } from 'node:test';
import { questionParagraphs, textAnswer } from './question_text.js';

test('a question splits into paragraphs at blank lines; single breaks stay', () => {
  const cases = [
    ['Eject "A001"?', ['Eject "A001"?']],
    ['Unwrap "A001"?\n\nVelk will first check.\n\nYour computer will ask.', ['Unwrap "A001"?', 'Velk will first check.', 'Your computer will ask.']],
    ['Files:\nA.MOV\nB.MOV\n\nMove them?', ['Files:\nA.MOV\nB.MOV', 'Move them?']],
    ['Title\n \t\n\n\nBody\r\n\r\nLast', ['Title', 'Body', 'Last']],
    ['Title\n\n', ['Title']],
    ['', []],
    [undefined, []],
  ];
  for (const [message, paragraphs] of cases) assert.deepEqual(questionParagraphs(message), paragraphs, JSON.stringify(message));
});

test('a typed answer is trimmed; nothing but blanks is no answer', () => {
  const cases = [['  A-Cam ', 'A-Cam'], ['B', 'B'], ['   ', null], ['', null], [undefined, null], ['\tC\n', 'C']];
  for (const [typed, answer] of cases) assert.equal(textAnswer(typed), answer, JSON.stringify(typed));
});
