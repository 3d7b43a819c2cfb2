import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  carriedCard, destName, notePresence, presenceOf, rememberCardDests, rememberedDests, setUsualDestinations,
  takeDestinationSettings, usualDestinations,
} from './destinations.js';
import { subscribe } from './notify.js';

test('the settings read at start give the remembered set and the usual drives, empty and odd entries left out', () => {
  const told = [];
  const stop = subscribe('usual-dests', () => told.push(usualDestinations()));
  takeDestinationSettings({ destinations: ['/srv/Day', '', 7, null, '/media/u/RAID'], usual_destinations: ['/media/u/RAID', '', 3] });
  stop();
  assert.deepEqual(rememberedDests(), [
    { path: '/srv/Day', label: 'Day', kind: 'folder' }, { path: '/media/u/RAID', label: 'RAID', kind: 'folder' },
  ]);
  assert.deepEqual(told, [['/media/u/RAID']]);
  // No settings (they could not be read), or a field missing: what was taken stays.
  takeDestinationSettings(null);
  takeDestinationSettings({});
  assert.deepEqual(usualDestinations(), ['/media/u/RAID']);
  assert.equal(rememberedDests().length, 2);
});

test('a card\'s list becomes the remembered set as a copy; the card is the one carried', () => {
  const card = { dests: [{ path: '/media/u/NAS', label: 'Studio NAS', kind: 'drive' }] };
  rememberCardDests(card);
  card.dests[0].label = 'changed after';
  card.dests.push({ path: '/srv/x', label: 'x', kind: 'folder' });
  assert.deepEqual(rememberedDests(), [{ path: '/media/u/NAS', label: 'Studio NAS', kind: 'drive' }]);
  assert.equal(carriedCard(), card);
  assert.equal(destName('/media/u/NAS'), 'Studio NAS');
  assert.equal(destName('/media/u/Other/Day'), 'Day');
});

test('saving the usual drives replaces them and tells the list on the Settings page', () => {
  let told = 0;
  const stop = subscribe('usual-dests', () => { told += 1; });
  setUsualDestinations(['/media/u/A', '/media/u/B']);
  stop();
  assert.deepEqual(usualDestinations(), ['/media/u/A', '/media/u/B']);
  assert.equal(told, 1);
});

test('a presence answer is kept by its normalised path and says whether it differs from the last one', () => {
  assert.equal(presenceOf('/net/nas'), '');
  assert.equal(notePresence('/net/nas/', 'here'), true);
  assert.equal(presenceOf('/net/nas'), 'here');
  assert.equal(notePresence('/net/nas', 'here'), false);
  assert.equal(notePresence('/net/nas', 'no-drive'), true);
  assert.equal(presenceOf('/net/nas/'), 'no-drive');
});
