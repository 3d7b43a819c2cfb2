import assert from 'node:assert/strict';
import { test } from 'node:test';
import { leafName, normPath, pathWithin, pathsOverlap } from './paths.js';

test('paths compare without trailing separators and case', () => {
  assert.equal(normPath('/media/u/CARD/'), '/media/u/card');
  assert.equal(normPath('D:\\Footage\\\\'), 'd:\\footage');
  assert.equal(normPath('/'), '');
  assert.equal(normPath(null), '');
});

test('a path lies within another only by whole components', () => {
  const cases = [
    ['/media/u/CARD', '/media/u/CARD', true],
    ['/media/u/CARD/DCIM/100', '/media/u/card/', true],
    ['/media/u/CARD10', '/media/u/CARD', false],
    ['/media/u/CARD10/DCIM', '/media/u/CARD', false],
    ['D:\\Shoot\\Day 1', 'd:\\shoot', true],
    ['/media/u', '/media/u/CARD', false],
    ['/anything', '/', false],  // an empty parent contains nothing
    ['/anything', '', false],
  ];
  for (const [path, parent, within] of cases) assert.equal(pathWithin(path, parent), within, `${path} in ${parent}`);
  assert.equal(pathsOverlap('/media/u', '/media/u/CARD'), true);
  assert.equal(pathsOverlap('/media/u/CARD', '/media/u/CARD10'), false);
});

test('the leaf is the last non-empty name', () => {
  assert.equal(leafName('/media/u/A001/'), 'A001');
  assert.equal(leafName('D:\\Shoot\\Day.1'), 'Day.1');
  assert.equal(leafName('/'), '');
});
