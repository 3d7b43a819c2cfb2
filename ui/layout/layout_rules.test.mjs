import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  LAYOUT_PATTERNS, cardFields, cardPattern, dropAction, filedValues, joinLevels, kindsUsed, levelsPattern, moveLevel,
  namingProblem, patternToLevels, patternWords, presetOf, renderPattern, sanitiseLevel, segmentToCombo, splitLevel, swapLevel,
} from './layout_rules.js';

const name = (value) => ({ kind: 'custom', value });
const kind = (k) => ({ kind: k, value: '' });

test('a typed folder name is cleaned by the rule the program files by', () => {
  const cases = [
    ['a/b:c', 'a-b-c'],
    ['..hidden', 'hidden'],
    ['Rushes. . ', 'Rushes'],
    ['x\\y*?"<>|z', 'x-y------z'],
    ['tab\there\u0001', 'tab-here-'],
    ['  Day 1  ', 'Day 1'],
    ['...', ''],
  ];
  for (const [typed, clean] of cases) assert.equal(sanitiseLevel(typed), clean, typed);
});

test('a card pattern: its own folder, or its rows with the card folder last unless switched off', () => {
  const card = (fields) => ({ folder: 'sorted', levels: [], noCardFolder: false, ...fields });
  const cases = [
    [{ folder: 'card', levels: [name('Rushes')] }, '', '{card}'],
    [{}, '', '{card}'],
    [{ levels: [name('')] }, '', '{card}'],
    [{ levels: [name('Rushes')] }, '', 'Rushes/{card}'],
    [{ levels: [name('Rushes')], noCardFolder: true }, '', 'Rushes'],
    // The switch only counts when some row makes a folder.
    [{ levels: [name('  ')], noCardFolder: true }, '', '{card}'],
    [{ levels: [kind('date'), kind('camera')] }, 'yymmdd', '{date:yymmdd}/{camera} {label}/{card}'],
    [{ levels: [{ kind: 'combo', sep: '-', parts: [name('DIA'), name(''), kind('project')] }] }, '', 'DIA-{project}/{card}'],
    [{ levels: [kind('dateshoot')] }, 'ddmmyyyy', '{date:ddmmyyyy}_{project}/{card}'],
  ];
  for (const [fields, style, pattern] of cases) assert.equal(cardPattern(card(fields), style), pattern, JSON.stringify(fields));
  // A layout saved from the card keeps the plain date.
  assert.equal(levelsPattern([kind('date')], false), '{date}/{card}');
});

test('the values a card sends: no client or shoot name for a card in its own folder; the default date', () => {
  const card = { folder: 'card', client: 'ACME', shoot: 'Ad', shootDate: '', camera: '', label: 'A', name: ' ' };
  assert.deepEqual(cardFields(card, '2026-09-19'), { client: '', project: '', date: '2026-09-19' });
  assert.deepEqual(filedValues({ ...card, folder: 'sorted', shootDate: '2026-01-02' }, 'x'),
    { client: 'ACME', project: 'Ad', date: '2026-01-02', camera: 'Source_01', card: 'CARD01', label: 'A' });
  assert.equal(filedValues({ ...card, isLayoutCard: true }, 'x').camera, 'Camera');
});

test("the page's first answer refuses, in the program's words, every name a run would refuse", () => {
  const fields = { client: 'Acme', project: 'Spot', date: '2026-12-17', camera: 'FX6', card: 'A001', label: '' };
  const cases = [
    ['{client}/{card}', {}, ''],
    ['{client}/{card}', { client: 'AC/DC' }, "client must not contain a path separator or drive: 'AC/DC'"],
    ['{card}', { card: 'A:1' }, "card must not contain a path separator or drive: 'A:1'"],
    ['{card}', { card: 'A..B' }, "card must not contain '..': 'A..B'"],
    ['{card}', { card: 'con.txt' }, "card is a reserved name: 'con.txt'"],
    ['{card}', { card: 'COM0' }, ''],
    ['{card}', { card: 'a\u009fb' }, "card contains an invalid character: 'a\u009fb'"],
    ['{card}', { card: '€'.repeat(41) }, 'card is too long'],
    ['{date}_{project}/{card}', { project: 'Spot.' }, "project must not start/end with a space or end with '.': 'Spot.'"],
    ['{camera} {label}/{card}', { label: 'A?' }, "label contains an invalid character: 'A?'"],
    ['{date}/{card}', { date: '2026-13-01' }, "date must be YYYY-MM-DD, got '2026-13-01'"],
    ['CON/{card}', {}, "folder is a reserved name: 'CON'"],
    ['{client}', { client: '' }, 'the folder layout leaves this card with no folder: every part in it is blank today'],
    // A value left empty renders as nothing, as in the program's preview.
    ['{client}/{card}', { client: '', camera: '' }, ''],
  ];
  for (const [pattern, changes, problem] of cases) assert.equal(namingProblem(pattern, { ...fields, ...changes }), problem, JSON.stringify(changes));
});

test('patterns in words', () => {
  assert.equal(patternWords(LAYOUT_PATTERNS.full), 'Client / Date_Shoot name / Camera / Card');
  assert.equal(patternWords('{date:yymmdd}//Rushes'), 'Date / Folder / Rushes');
});

test('rows from a pattern: single kinds, joined rows that read back exactly, else a Name row', () => {
  assert.deepEqual(patternToLevels(LAYOUT_PATTERNS.full), [
    kind('client'), { kind: 'combo', sep: '_', parts: [kind('date'), kind('project')] }, kind('camera'),
  ]);
  assert.deepEqual(patternToLevels('{date:yyyymmdd}/DIA_01_{date}/{date}x{project}/{card}/Plain'), [
    kind('date'), { kind: 'combo', sep: '_', parts: [name('DIA_01'), kind('date')] }, name('{date}x{project}'), name('Plain'),
  ]);
  assert.deepEqual(segmentToCombo('{client} - {project}'),
    { kind: 'combo', sep: ' ', parts: [kind('client'), name('-'), kind('project')] });
  assert.equal(segmentToCombo('{client}__{project}'), null);
  assert.deepEqual(segmentToCombo('{client}-{project}'), { kind: 'combo', sep: '-', parts: [kind('client'), kind('project')] });
  for (const level of ['{camera} {label}', 'X_{card}', 'Plain', '{client}']) assert.equal(segmentToCombo(level), null, level);
});

test('a pattern round-trips through its rows', () => {
  for (const pattern of Object.values(LAYOUT_PATTERNS)) {
    assert.equal(levelsPattern(patternToLevels(pattern), !pattern.includes('{card}')), pattern);
  }
});

test('joining, splitting, swapping and moving rows', () => {
  const rows = [kind('date'), name('A'), kind('project')];
  const joined = joinLevels(rows, 0, 2);
  assert.deepEqual(joined, [{ kind: 'combo', sep: '_', parts: [kind('date'), kind('project')] }, name('A')]);
  assert.deepEqual(joinLevels(joined, 1, 0), [{ kind: 'combo', sep: '_', parts: [name('A'), kind('date'), kind('project')] }]);
  assert.deepEqual(splitLevel(joined, 0), [kind('date'), kind('project'), name('A')]);
  assert.deepEqual(splitLevel([kind('dateshoot')], 0), [kind('date'), kind('project')]);
  assert.deepEqual(swapLevel(joined, 0)[0], { kind: 'combo', sep: '_', parts: [kind('project'), kind('date')] });
  assert.deepEqual(moveLevel(rows, 0, 2), [name('A'), kind('project'), kind('date')]);
  assert.deepEqual(moveLevel(rows, 2, 0), [kind('project'), kind('date'), name('A')]);
  assert.deepEqual([0.28, 0.29, 0.5, 0.71, 0.72].map(dropAction), ['move', 'join', 'join', 'join', 'move']);
});

test('single kinds in use count the parts of joined and date + shoot rows', () => {
  assert.deepEqual([...kindsUsed([kind('dateshoot'), name('x'), kind('camera')])].sort(), ['camera', 'date', 'project']);
  assert.deepEqual([...kindsUsed([kind('client'), kind('camera')], 0)], ['camera']);
});

test('the page renders a pattern by the program rule: a blank part takes its joining text with it', () => {
  const values = { client: '', project: 'Ad', date: '2026-09-19', camera: 'FX6', card: 'A001', label: '' };
  const cases = [
    [LAYOUT_PATTERNS.full, values, ['2026-09-19_Ad', 'FX6', 'A001']],
    ['{date}_{project}', { ...values, project: '' }, ['2026-09-19']],
    ['{client}_{project}', values, ['Ad']],
    ['{client}_{project}', { ...values, project: ' ' }, []],
    ['{date:yymmdd}/{date:ddmmyyyy}x', values, ['260919', '19092026x']],
    ['A:{card}/..{camera}.', values, ['A-A001', 'FX6']],
  ];
  for (const [pattern, fields, levels] of cases) assert.deepEqual(renderPattern(pattern, fields), levels, pattern);
});

test('the page-wide preset falls back to full', () => {
  const customs = [{ name: 'Mine', pattern: '{card}' }];
  const cases = [['simple', 'simple'], ['noclient', 'noclient'], ['custom:Mine', 'custom:Mine'], ['custom:mine', 'full'], ['Full', 'full'], [null, 'full']];
  for (const [value, preset] of cases) assert.equal(presetOf(value, customs), preset, String(value));
});
