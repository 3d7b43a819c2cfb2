import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installerQuestion, readingDenied } from './access_words.js';

describe('disk access and the installer offer', () => {
  test('the banner follows cards whose reading was refused, removed cards aside', () => {
    const cases = [
      [[{ status_info: { access: 'denied' } }], true],
      [[{ status_info: { access: 'ok' }, errorAccess: true }], true],
      [[{ status_info: { access: 'denied' }, removed: true }], false],
      [[{ status_info: { access: 'unknown' } }, { status_info: null }], false],
      [[], false],
    ];
    for (const [cards, shown] of cases) assert.equal(readingDenied(cards), shown, JSON.stringify(cards));
  });

  test('the question: one file or several, moved to the Bin or deleted outright', () => {
    assert.equal(installerQuestion([{ path: '/home/u/Downloads/velk_1.2_aarch64.dmg', name: 'velk_1.2_aarch64.dmg' }]),
      'Velk is installed and running, so the installer file in your Downloads folder is no longer needed:\n\n' +
      'velk_1.2_aarch64.dmg\n\nMove it to the Bin?');
    assert.equal(installerQuestion([{ path: 'C:\\Users\\u\\Downloads\\velk_1-setup.exe', name: 'velk_1-setup.exe' },
      { path: 'C:\\Users\\u\\Downloads\\velk_2-setup.exe', name: 'velk_2-setup.exe' }]),
    'Velk is installed and running, so the installer files in your Downloads folder are no longer needed:\n\n' +
      'velk_1-setup.exe\nvelk_2-setup.exe\n\nDelete them permanently?');
  });
});
