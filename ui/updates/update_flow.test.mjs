import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  DOWNLOAD_START, UNREACHABLE, downloadLabel, downloadPageAfter, installQuestion, isMakerDownloadPage,
  manualCheckOutcome, nextDownload,
} from './update_flow.js';

describe('a manual check', () => {
  test('reads the reply as a notice, the newest version, or an unreachable server', () => {
    const cases = [
      [null, { message: UNREACHABLE }],
      [{ notice: { latest: '0.9.0', url: 'https://www.velk.example/velk/' }, current: '0.7.16', failed: true }, { message: UNREACHABLE }],
      [{ notice: { latest: '0.9.0', url: 'https://www.velk.example/velk/' }, current: '0.7.16', failed: false },
        { notice: { version: '0.9.0', url: 'https://www.velk.example/velk/' } }],
      [{ notice: null, current: '0.7.16', failed: false }, { message: 'You are on the newest version (0.7.16).', current: true }],
    ];
    for (const [reply, outcome] of cases) assert.deepEqual(manualCheckOutcome(reply), outcome, JSON.stringify(reply));
  });
});

describe('the download label', () => {
  const walk = (events) => {
    let state = DOWNLOAD_START;
    return events.map((event) => downloadLabel(state = nextDownload(state, event)));
  };

  test('counts the bytes against the announced length, never above 99 % before Finished', () => {
    assert.deepEqual(walk([
      { event: 'Started', content_length: 1000 },
      { event: 'Progress', chunk_length: 4 },
      { event: 'Progress', chunk_length: 496 },
      { event: 'Progress', chunk_length: 500 },
      { event: 'Finished' },
    ]), ['Downloading… 0%', 'Downloading… 0%', 'Downloading… 50%', 'Downloading… 99%', 'Installing…']);
  });

  test('without a length it reads "Downloading…" until "Installing…"', () => {
    assert.deepEqual(walk([
      { event: 'Started', content_length: 0 },
      { event: 'Progress', chunk_length: 65536 },
      { event: 'Progress', chunk_length: 'many' },
      { event: 'Finished' },
    ]), ['Downloading…', 'Downloading…', 'Downloading…', 'Installing…']);
  });
});

test('the install question carries the notes as paragraphs of text', () => {
  assert.equal(installQuestion('0.9.0', '  <b>Faster</b> checks.\n\nFixes.  '),
    'Install Velk 0.9.0?\n\n<b>Faster</b> checks.\n\nFixes.\n\nVelk will close briefly and reopen. Your settings and footage are not touched.');
  for (const notes of ['', '   ', null, 7]) {
    assert.equal(installQuestion('0.9.0', notes),
      'Install Velk 0.9.0?\n\nVelk will close briefly and reopen. Your settings and footage are not touched.');
  }
});

test('only https pages on the maker\'s site are download pages', () => {
  const cases = [
    ['https://www.velk.example/velk/', true],
    ['https://velk.example/downloads/velk-0.9.0.deb', true],
    ['http://www.velk.example/velk/', false],
    ['https://www.velk.example', false],
    ['https://velk.example.evil.example/', false],
    ['https://evil.example/?https://www.velk.example/', false],
    ['https://www.velk.example/velk/ x', false],
    ['https://www.velk.example/velk/\n', false],
    ['javascript:alert(1)', false],
    [null, false],
  ];
  for (const [url, maker] of cases) assert.equal(isMakerDownloadPage(url), maker, String(url));
  assert.equal(downloadPageAfter('https://www.velk.example/velk/', 'https://evil.example/'), 'https://www.velk.example/velk/');
  assert.equal(downloadPageAfter('https://www.velk.example/velk/', 'https://www.velk.example/velk/0.9/'), 'https://www.velk.example/velk/0.9/');
});
