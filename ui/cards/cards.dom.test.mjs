// The Cards pane in headless Chromium with the stand-in bridge: adding a
// card, its read, late network answers, naming cards and cameras, and how a
// card leaves.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { cardDrive, dragChip, drive } from '../../tests/page/support/drives_fixture.mjs';
import { SETTINGS } from '../../tests/page/support/settings.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const a001 = cardDrive({ path: '/media/u/A001', label: 'A001', letter: 'A001', camera: 'Sony FX6', serial: '77' });
const raid = drive({ path: '/media/u/RAID', label: 'RAID', letter: 'RAID' });

const row = (page, i = 0) => page.page.$$eval('#card-list .card-row', (nodes, at) => {
  const n = nodes[at];
  if (!n) return null;
  const text = (sel) => (n.querySelector(sel) ? n.querySelector(sel).textContent : '');
  return { name: n.querySelector('.card-name').value, camera: text('.cam-chip-btn'), path: text('.card-path'), status: text('.card-status'), pill: text('.pill') };
}, i);
const state = (page, fn) => page.run('state/cards.js', fn);
const status = (fields = {}) => ({
  state: 'readable', copies: 0, folders: 0, checked: 0, date: '', partial: false, access: 'ok', unanswered: [],
  session: null, no_media: false, pending: [], asleep: [], check_secs: 10, ...fields,
});

describe('adding and reading a card', () => {
  test('the row shows at once with what the tray knows, then the camera, the name and the status are read in turn', async () => {
    const page = await chrome.open({ replies: {
      drives: { value: [a001, raid] },
      detect_camera: { hold: true }, suggest_card: { hold: true }, card_status: { hold: true },
    } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    assert.deepEqual(await row(page), { name: 'A001', camera: 'Sony FX6', path: '/media/u/A001', status: 'Reading card…', pill: '' });
    assert.deepEqual(await page.calls('detect_camera'), [{ path: '/media/u/A001' }]);
    await page.release('detect_camera', { value: { label: 'Sony FX6', confidence: 'High', model_code: 'ILME-FX6', needs_registration: false, note: '', identity: 'ILME-FX6' } });
    await page.tick(0);
    // The tray's label was a usable name, so no suggestion is asked.
    assert.deepEqual(await page.calls('suggest_card'), []);
    assert.equal((await row(page)).status, 'Checking drives…');
    assert.deepEqual(await page.calls('card_status'), [{ path: '/media/u/A001', destinations: [] }]);
    await page.release('card_status', { value: status() });
    await page.tick(0);
    assert.deepEqual(await row(page), { name: 'A001', camera: 'Sony FX6', path: '/media/u/A001', status: '', pill: '' });
    assert.deepEqual(await state(page, (m) => [m.cards[0].code, m.cards[0].identity, m.cards[0].adding, m.cards[0].expect]),
      ['ILME-FX6', 'ILME-FX6', null, { serial: '77', label: 'A001', total_bytes: 64 * 1073741824, listing: null }]);
    await page.close();
  });

  test('two "Untitled" cards are CARD01 and CARD02; a card without a serial is known by its listing', async () => {
    const one = cardDrive({ path: '/media/u/Untitled', label: 'Untitled', letter: 'Untitled', serial: null });
    const two = cardDrive({ path: '/media/u/Untitled 1', label: 'Untitled 1', letter: 'Untitled 1', serial: '5' });
    const page = await chrome.open({ replies: { drives: { value: [one, two] }, card_fingerprint: { value: 'ab'.repeat(16) }, suggest_card: { value: 'NO NAME' } } });
    await page.tick(0);
    await dragChip(page, one.path, '#card-list .card-slot');
    await dragChip(page, two.path, '#card-list .card-slot');
    await page.tick(0);
    assert.deepEqual(await state(page, (m) => m.cards.map((c) => [c.name, c.expect.listing])), [['CARD01', 'ab'.repeat(16)], ['CARD02', null]]);
    assert.deepEqual(await page.calls('card_fingerprint'), [{ path: '/media/u/Untitled' }]);
    await page.close();
  });

  test('a folder chosen with "+" takes the suggested name; cancelling adds nothing', async () => {
    const page = await chrome.open({ replies: { pick_source: [{ value: null }, { value: { path: '/home/u/Cards/A7S_001', suggested_card: 'A7S_001' } }] } });
    await page.page.click('[data-action="add-card"]');
    await page.tick(0);
    assert.deepEqual(await state(page, (m) => m.cards.length), 0);
    await page.page.click('#card-list .card-slot');
    await page.tick(0);
    assert.deepEqual(await state(page, (m) => m.cards.map((c) => [c.name, c.fromDrive, c.nameFromTray])), [['A7S_001', false, true]]);
    await page.close();
  });

  test('a card removed while it is read never comes back; the disk can be added again at once', async () => {
    const page = await chrome.open({ replies: { drives: { value: [a001] }, detect_camera: { hold: true } } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    await page.page.click('#card-list .card-remove');
    await dragChip(page, a001.path, '#card-list .card-slot');
    assert.equal(await state(page, (m) => m.cards.length), 1);
    await page.page.click('#card-list .card-remove');
    await page.release('detect_camera', { value: { label: 'Sony FX6', identity: 'X', needs_registration: true } });
    await page.release('detect_camera', { value: { label: 'Sony FX6', identity: 'X', needs_registration: true } });
    await page.tick(0);
    assert.equal(await row(page), null);
    assert.deepEqual(await page.calls('card_status'), []);
    assert.equal(await page.shown('#cam-modal'), false);
    await page.close();
  });

  test('a card that cannot be read says so; a status refused is a notice', async () => {
    const page = await chrome.open({ replies: { drives: { value: [a001] }, detect_camera: { error: 'Input/output error' }, card_status: { error: 'timed out' } } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    await page.tick(0);
    assert.equal((await row(page)).pill, 'Could not read');
    assert.equal(await state(page, (m) => m.cards[0].readError), 'Could not read this card: Input/output error');
    assert.equal(await page.text('#app-notice'), 'The destinations could not be checked for an earlier copy of A001: timed out');
    await page.close();
  });

  test('a path that is, holds or lies within a destination is refused as a card', async () => {
    const page = await chrome.open({ replies: { drives: { value: [a001, raid] }, pick_source: { value: { path: '/media/u/RAID/Shoot/A001', suggested_card: null } } } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    await dragChip(page, raid.path, '#card-list .dest-box');
    await page.page.click('[data-action="add-card"]');
    await page.tick(0);
    assert.equal(await page.text('#app-notice'), '"A001" is a destination in this offload, so it cannot also be a card. Remove it from Destinations first.');
    await dragChip(page, raid.path, '#card-list .card-slot');
    assert.equal(await page.text('#app-notice'), '"RAID" is a destination in this offload, so it cannot also be a card. Remove it from Destinations first.');
    assert.deepEqual(await state(page, (m) => m.cards.map((c) => c.source)), ['/media/u/A001']);
    await page.close();
  });
});

describe('text from outside', () => {
  test('camera, card and folder names with markup show as text', async () => {
    const markup = '<img src=x onerror="window.hit=1">';
    const page = await chrome.open({ replies: {
      pick_source: { value: { path: `/home/u/${markup}`, suggested_card: null } },
      pick_folder: { value: `/srv/${markup}` },
      detect_camera: { value: { label: markup, confidence: 'Low', model_code: markup, needs_registration: false, note: '', identity: markup } },
    } });
    await page.page.click('[data-action="add-card"]');
    await page.tick(0);
    await page.page.click('#card-list .dest-add');
    await page.tick(0);
    assert.equal((await row(page)).camera, markup);
    assert.equal((await row(page)).path, `…me/u/${markup}`);
    assert.equal(await page.text('#card-list .dest-label'), markup);
    assert.equal(await page.page.$('#card-list img'), null);
    assert.equal(await page.page.evaluate(() => window.hit), undefined);
    await page.close();
  });
});

describe('late network destinations', () => {
  test('destinations still silent are followed up; what answers is added, what stays silent is asleep', async () => {
    const session = { client: '', project: 'Shoot', date: '2026-09-01', camera: 'FX6', card: 'A001', label: '', layout: '', contents: 'full', complete: true, files_done: 10, dest: '/net/nas' };
    const page = await chrome.open({ replies: {
      drives: { value: [a001, raid] },
      card_status: { value: status({ checked: 1, pending: ['/net/nas', '/net/b'] }) },
      card_status_more: { hold: true },
    } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    await page.tick(0);
    assert.deepEqual(await page.calls('card_status_more'), [{ path: '/media/u/A001', destinations: ['/net/nas', '/net/b'] }]);
    await page.release('card_status_more', { value: status({ copies: 1, folders: 1, checked: 1, session, asleep: ['/net/b'] }) });
    await page.tick(0);
    assert.deepEqual(await state(page, (m) => {
      const s = m.cards[0].status_info;
      return [s.copies, s.checked, s.pending, s.asleep, m.cards[0].session && m.cards[0].session.dest];
    }), [1, 2, [], ['/net/b'], '/net/nas']);
    await page.close();
  });

  test('a follow-up that fails leaves every pending path asleep; one for a removed card is dropped', async () => {
    const page = await chrome.open({ replies: {
      drives: { value: [a001] }, card_status: { value: status({ pending: ['/net/nas'] }) }, card_status_more: [{ error: 'gone' }, { hold: true }],
    } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    await page.tick(0);
    assert.deepEqual(await state(page, (m) => m.cards[0].status_info.asleep), ['/net/nas']);
    await state(page, (m) => { window.first = m.cards[0]; });
    await page.page.click('#card-list .card-remove');
    await page.run('status/status.js', (m) => { m.followPendingCheck(window.first, { pending: ['/net/nas'] }); });
    await page.release('card_status_more', { value: status({ copies: 5 }) });
    await page.tick(0);
    assert.equal(await page.page.evaluate(() => window.first.status_info.copies), 0);
    await page.close();
  });
});

describe('naming cameras', () => {
  const fresh = cardDrive({ path: '/media/u/CAM', label: 'CAM', letter: 'CAM', serial: '9' });
  const camera = { label: 'Source_01', confidence: 'Low', model_code: null, needs_registration: true, note: '', identity: 'vsn:0000000000000009' };

  // Drops the disk and puts its card in the queue while it is still read;
  // the read then ends with `camera`.
  async function queuedWhileRead(page, disk) {
    await dragChip(page, disk.path, '#card-list .card-slot');
    await page.tick(0);
    const rows = await page.page.$$('#card-list .card-row');
    await (await rows[rows.length - 1].$('.q-add')).click();
    await page.tick(0);
    await page.release('detect_camera', { value: camera });
    await page.tick(0);
  }
  const withUsualDrive = { ...SETTINGS, usual_destinations: ['/srv/backup'] };

  test('a camera met for the first time asks for its name once its card is in the queue; saving names every card of that camera', async () => {
    const other = cardDrive({ path: '/media/u/CAM2', label: 'CAM2', letter: 'CAM2', serial: '9' });
    const page = await chrome.open({ replies: {
      load_settings: { value: withUsualDrive }, drives: { value: [fresh, other] }, detect_camera: [{ value: camera }, { hold: true }],
      register_camera: [{ error: 'Read-only file system' }, { value: null }],
    } });
    await page.tick(0);
    // A card being set up is not interrupted: its chip offers the name.
    await dragChip(page, fresh.path, '#card-list .card-slot');
    await page.tick(0);
    assert.equal(await page.shown('#cam-modal'), false);
    assert.equal((await row(page)).camera, 'Name this camera');
    await queuedWhileRead(page, other);
    assert.equal(await page.shown('#cam-modal'), true);
    assert.equal(await page.text('#cam-title'), 'Name this camera');
    assert.equal(await page.text('.cam-chip'), "Remembered by this card's serial number");
    await page.page.type('#cam-name', 'B <cam>');
    await page.page.click('#cam-save');
    await page.tick(0);
    assert.deepEqual(page.alerts.map((a) => a.message), ['Could not save the camera name.\n\nRead-only file system']);
    assert.equal(await page.shown('#cam-modal'), true);
    const polls = (await page.calls('drives')).length;
    await page.page.click('#cam-save');
    await page.tick(0);
    assert.deepEqual(await page.calls('register_camera'), [{ code: camera.identity, name: 'B cam' }, { code: camera.identity, name: 'B cam' }]);
    assert.equal(await page.shown('#cam-modal'), false);
    assert.deepEqual(await state(page, (m) => m.cards.map((c) => c.camera)), ['B cam', 'B cam']);
    assert.equal((await row(page, 1)).camera, 'B cam');
    assert.equal((await page.calls('drives')).length, polls + 1);
    await page.close();
  });

  test('a camera declined is not asked again while the page is open; its chip still offers it', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: withUsualDrive }, drives: { value: [fresh] }, detect_camera: { hold: true } } });
    await page.tick(0);
    await queuedWhileRead(page, fresh);
    assert.equal(await page.shown('#cam-modal'), true);
    await page.page.click('#cam-modal [data-action="close-cam"]');
    await page.page.click('#card-list .card-remove');
    await queuedWhileRead(page, fresh);
    assert.equal(await page.shown('#cam-modal'), false);
    assert.equal((await row(page)).camera, 'Name this camera');
    await page.page.click('#card-list .cam-chip-btn');
    assert.equal(await page.shown('#cam-modal'), true);
    await page.close();
  });

  test('a source with neither model code nor serial is named for its card only', async () => {
    const page = await chrome.open({ replies: {
      pick_source: { value: { path: '/home/u/clips', suggested_card: null } },
      detect_camera: { value: { ...camera, identity: null, needs_registration: false } },
    } });
    await page.page.click('[data-action="add-card"]');
    await page.tick(0);
    assert.equal((await row(page)).camera, 'Unknown source');
    await page.page.click('#card-list .cam-chip-btn');
    await page.page.waitForSelector('#ask-modal:not([hidden])');
    assert.equal(await page.text('#ask-title'), 'Name this source');
    await page.page.type('#ask-modal input', 'Drone');
    await page.page.keyboard.press('Enter');
    await page.tick(0);
    assert.deepEqual(await state(page, (m) => [m.cards[0].camera, m.cards[0].cameraLocal]), ['Drone', true]);
    assert.deepEqual(await page.calls('register_camera'), []);
    await page.close();
  });
});

describe('removing cards during a run', () => {
  test('a copying card asks first and stops only that card; a refused cancel is a notice', async () => {
    const b002 = cardDrive({ path: '/media/u/B002', label: 'B002', letter: 'B002', serial: '8' });
    const page = await chrome.open({ replies: { drives: { value: [a001, b002] }, cancel_card: { error: 'no such run' } } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    await dragChip(page, b002.path, '#card-list .card-slot');
    await page.tick(0);
    await state(page, (m) => {
      m.setRunProbe(() => true);
      for (const c of m.cards) Object.assign(c, { hold: false, inQueue: true, status: 'copying', launched: true });
    });
    await page.page.click('#card-list .card-row:nth-child(2) .card-remove');
    await page.page.waitForSelector('#ask-modal:not([hidden])');
    assert.equal(await page.text('#ask-title'), 'Stop copying "B002" and take it out of this run?');
    await page.page.click('#ask-modal .btn-quiet');
    await page.tick(0);
    assert.deepEqual(await page.calls('cancel_card'), []);
    await page.page.click('#card-list .card-row:nth-child(2) .card-remove');
    await page.page.waitForSelector('#ask-modal:not([hidden])');
    await page.page.click('#ask-modal .btn-primary');
    await page.tick(0);
    const tokens = await state(page, (m) => m.cards.map((c) => c.token));
    assert.equal(tokens.length, 1);
    assert.equal((await page.calls('cancel_card')).length, 1);
    assert.notEqual((await page.calls('cancel_card'))[0].token, tokens[0]);
    assert.equal(await page.text('#app-notice'), 'Could not cancel that card; it will finish on its own. no such run');
    await page.close();
  });
});
