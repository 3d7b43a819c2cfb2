// The drive tray in headless Chromium with the stand-in bridge: chips from
// the `drives` answer, polling, drags, eject and unwrap, and the watch for
// cards pulled out of their readers.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { GB, cardDrive, dragChip, dragFilesFrom, drive } from '../../tests/page/support/drives_fixture.mjs';
import { SETTINGS } from '../../tests/page/support/settings.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const chips = (page) => page.page.$$eval('#drive-list .chip', (nodes) => nodes.map((n) => ({
  path: n.dataset.path,
  name: n.querySelector('.chip-name').textContent,
  sub: n.querySelector('.chip-sub').textContent,
  badge: n.querySelector('.chip-badge') ? n.querySelector('.chip-badge').textContent : '',
  eject: !!n.querySelector('.chip-eject'),
  bar: n.querySelector('.chip-bar-fill') ? n.querySelector('.chip-bar-fill').style.width : null,
  veil: n.querySelector('.chip-veil') ? n.querySelector('.chip-veil').textContent : '',
  draggable: n.getAttribute('draggable'),
  classes: [...n.classList].filter((c) => c !== 'chip'),
})));
const rows = (page) => page.page.$$eval('#card-list .card-row', (nodes) => nodes.map((n) => ({
  name: n.querySelector('.card-name').value,
  pill: n.querySelector('.pill') ? n.querySelector('.pill').textContent : '',
  note: n.querySelector('.card-note') ? n.querySelector('.card-note').textContent : '',
})));
const setUp = (page) => page.run('state/cards.js', (m) => m.cards.map((c) => ({
  source: c.source, unplugged: c.unplugged, why: c.offlineWhy, removed: c.removed,
})));

const home = drive({ path: '/root', letter: 'Debian', label: 'Debian', kind: 'drive', internal: true, ejectable: false, bus: 'PCIe', total_bytes: 400 * GB, free_bytes: 100 * GB });

describe('chips', () => {
  test('a drives answer puts every disk in the tray, cards first, the computer last, names as text', async () => {
    const hostile = '<img src=x onerror="window.hit=1">';
    const page = await chrome.open({ replies: { drives: { value: [
      home,
      drive({ path: '/media/u/RAID', free_bytes: 1780 * GB, total_bytes: 2000 * GB }),
      cardDrive({ path: '/media/u/A001', label: 'A001', letter: 'A001', camera: 'Sony FX6' }),
      cardDrive({ path: '/media/u/SLOT', total_bytes: 0, free_bytes: 0, serial: null }),
      cardDrive({ path: '/dev/sdc1', label: 'B002', letter: 'B002', total_bytes: 0, free_bytes: 0, wrapped: true, bus: '' }),
      cardDrive({ path: '/dev/sdd1', label: 'C003', letter: 'C003', total_bytes: 0, free_bytes: 0, wrapped: true, wrapped_nb: true }),
      drive({ path: '/media/u/evil', label: hostile, letter: hostile, free_bytes: undefined, total_bytes: 64 * GB }),
    ] } } });
    await page.tick(0);
    const got = await chips(page);
    assert.deepEqual(got.map((c) => c.path), ['/media/u/A001', '/media/u/SLOT', '/dev/sdc1', '/dev/sdd1', '/media/u/RAID', '/media/u/evil', '/root']);
    const byPath = Object.fromEntries(got.map((c) => [c.path, c]));
    assert.deepEqual(byPath['/media/u/A001'], {
      path: '/media/u/A001', name: 'A001: Sony FX6', sub: 'Card · 10 GB free', badge: 'Card', eject: true, bar: '84%',
      veil: '', draggable: 'true', classes: [],
    });
    assert.deepEqual([byPath['/media/u/SLOT'].sub, byPath['/media/u/SLOT'].bar], ['Card · empty slot', null]);
    assert.deepEqual([byPath['/media/u/RAID'].sub, byPath['/media/u/RAID'].badge], ['USB · 1.7 TB free', '']);
    assert.deepEqual([byPath['/root'].sub, byPath['/root'].eject, byPath['/root'].classes], ['Internal · 100 GB free', false, ['is-system']]);
    const wrapped = byPath['/dev/sdc1'];
    assert.deepEqual([wrapped.sub, wrapped.bar, wrapped.badge, wrapped.draggable], ['Wrapped · footage intact', null, '', 'false']);
    assert.equal(wrapped.veil, 'B002Wrapped · safe to formatUnwrap…');
    assert.equal(byPath['/dev/sdd1'].veil, 'C003Wrapped · not backed up · unwrap in the Black box');
    assert.equal(byPath['/media/u/evil'].name, hostile);
    assert.equal(byPath['/media/u/evil'].sub, 'USB · 64 / 64 GB');
    assert.equal(await page.page.$('#drive-list img'), null);
    assert.equal(await page.text('#disk-count'), '7');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('with nothing plugged in the tray says so; the window is asked once to open as tall as it can', async () => {
    const page = await chrome.open({ replies: { drives: { value: [] } } });
    await page.tick(0);
    assert.equal(await page.text('#drive-list'), 'Nothing is plugged in.A card or a drive appears here as soon as it is.');
    assert.equal(await page.text('#disk-count'), '0');
    assert.deepEqual(await page.calls('fit_window_height'), [{ contentPx: 100000 }]);
    // 880 px less the 56 px header and the stage's 36 + 24 px of spacing.
    assert.equal(await page.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--setup-h').trim()), '764px');
    await page.close();
  });
});

describe('polling', () => {
  test('a refused poll keeps the last good list; a slow poll is never doubled', async () => {
    const a = drive({ path: '/media/u/A' });
    const b = drive({ path: '/media/u/B' });
    const page = await chrome.open({ replies: { drives: [{ value: [a] }, { error: 'busy' }, { hold: true }] } });
    await page.tick(0);
    assert.deepEqual((await chips(page)).map((c) => c.path), ['/media/u/A']);
    await page.tick(2500);
    assert.deepEqual((await chips(page)).map((c) => c.path), ['/media/u/A']);
    assert.ok(page.console.some((line) => line.startsWith('drives failed')), page.console.join('\n'));
    await page.tick(2500);
    await page.tick(2500);
    await page.page.click('[data-action="refresh-drives"]');
    assert.equal((await page.calls('drives')).length, 3);
    await page.release('drives', { value: [a, b] });
    await page.tick(0);
    assert.deepEqual((await chips(page)).map((c) => c.path), ['/media/u/A', '/media/u/B']);
    await page.close();
  });
});

describe('cards pulled out', () => {
  const a001 = cardDrive({ path: '/media/u/A001', label: 'A001', letter: 'A001', serial: '77' });

  async function withCard(replies = {}) {
    const page = await chrome.open({ replies: { drives: { value: [a001] }, ...replies } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    await page.tick(0);
    return page;
  }

  test('a drive gone from the next poll goes from the tray and its card reads as pulled out; back, it is asked again', async () => {
    const page = await withCard();
    assert.deepEqual(await setUp(page), [{ source: '/media/u/A001', unplugged: false, why: '', removed: false }]);
    await page.setReply('drives', { value: [] });
    await page.tick(2500);
    assert.deepEqual(await chips(page), []);
    assert.deepEqual(await setUp(page), [{ source: '/media/u/A001', unplugged: true, why: 'gone', removed: false }]);
    assert.deepEqual(await rows(page), [{
      name: 'A001', pill: 'Source offline', note: 'Card pulled out. Nothing can be copied until it is back. Put it back in to carry on, or remove it.',
    }]);
    const asked = (await page.calls('card_status')).length;
    await page.setReply('drives', { value: [a001] });
    await page.tick(2500);
    assert.deepEqual(await setUp(page), [{ source: '/media/u/A001', unplugged: false, why: '', removed: false }]);
    assert.equal((await page.calls('card_status')).length, asked + 1);
    await page.close();
  });

  test('the same reader with another volume serial is a swapped card, and does not take over its set-up', async () => {
    const page = await withCard();
    await page.setReply('drives', { value: [{ ...a001, serial: '78' }] });
    await page.tick(2500);
    assert.deepEqual(await setUp(page), [{ source: '/media/u/A001', unplugged: true, why: 'swapped', removed: false }]);
    assert.match((await rows(page))[0].note, /^A different card is in this reader\./);
    await page.setReply('drives', { value: [a001] });
    await page.tick(2500);
    assert.deepEqual(await setUp(page), [{ source: '/media/u/A001', unplugged: false, why: '', removed: false }]);
    await page.close();
  });

  test('a card waiting in the queue leaves it when pulled and goes back in when it returns', async () => {
    const page = await withCard();
    await page.run('state/cards.js', (m) => { Object.assign(m.cards[0], { inQueue: true, hold: false }); });
    await page.setReply('drives', { value: [] });
    await page.tick(2500);
    assert.deepEqual(await page.run('state/cards.js', (m) => [m.cards[0].inQueue, m.cards[0].hold, m.cards[0].requeue]), [false, true, true]);
    assert.match((await rows(page))[0].note, /It goes back in the queue when you put it back in\.$/);
    await page.setReply('drives', { value: [a001] });
    await page.tick(2500);
    assert.deepEqual(await page.run('state/cards.js', (m) => [m.cards[0].unplugged, m.cards[0].requeue]), [false, false]);
    await page.close();
  });

  test('a finished card pulled out leaves the set-up, its record (report, status, destinations) untouched', async () => {
    const page = await withCard();
    const report = { safety: 'verified', media_files: 3, filtered: 0 };
    await page.run('state/cards.js', (m, r) => {
      window.finished = m.cards[0];
      Object.assign(window.finished, { report: r, status: 'verified', launched: true, dests: [{ path: '/media/u/RAID', label: 'RAID', kind: 'usb' }] });
    }, report);
    await page.setReply('drives', { value: [] });
    await page.tick(2500);
    assert.deepEqual(await setUp(page), []);
    assert.deepEqual(await page.page.evaluate(() => [window.finished.report, window.finished.status, window.finished.dests.length]),
      [report, 'verified', 1]);
    await page.close();
  });
});

describe('drag and drop', () => {
  const card = cardDrive({ path: '/media/u/A001', label: 'A001', letter: 'A001' });
  const raid = drive({ path: '/media/u/RAID', label: 'RAID', letter: 'RAID' });

  test('a chip dropped on Cards becomes a card once, however quickly it is dropped again', async () => {
    const page = await chrome.open({ replies: { drives: { value: [card, raid] }, detect_camera: { hold: true } } });
    await page.tick(0);
    const first = await dragChip(page, card.path, '#card-list .card-slot');
    assert.deepEqual(first, { lit: ['card-slot is-lit'], text: '/media/u/A001' });
    await dragChip(page, card.path, '#card-list .card-slot');
    assert.deepEqual((await setUp(page)).map((c) => c.source), ['/media/u/A001']);
    assert.equal((await chips(page))[0].badge, 'In use');
    assert.equal(await page.shown('#new-card-strip'), false);
    await page.close();
  });

  test("a card's own disk dragged over its Copy to box lights the new-card strip and adds nothing", async () => {
    const page = await chrome.open({ replies: { drives: { value: [card, raid] } } });
    await page.tick(0);
    await dragChip(page, card.path, '#card-list .card-slot');
    const again = await dragChip(page, card.path, '#card-list .dest-box');
    assert.deepEqual(again.lit, ['new-card-strip', 'card-slot is-lit']);
    assert.deepEqual(await page.run('state/cards.js', (m) => [m.cards.length, m.cards[0].dests.length]), [1, 0]);
    await page.close();
  });

  test('files dragged in from the file manager are caught, never added, and point to the tray', async () => {
    const page = await chrome.open({ replies: { drives: { value: [card] } } });
    await page.tick(0);
    assert.deepEqual(await dragFilesFrom(page, '#zone-cards'), { overRefused: true, dropRefused: true });
    assert.equal(await page.text('#app-notice'), 'To offload a card, drag it from Attached disks at the foot of the window onto Cards.');
    assert.deepEqual(await dragFilesFrom(page, '#drive-list'), { overRefused: true, dropRefused: true });
    assert.deepEqual(await setUp(page), []);
    await page.close();
  });
});

describe('eject and unwrap', () => {
  const card = cardDrive({ path: '/media/u/CARD', label: 'CARD', letter: 'CARD', serial: '1' });
  const card10 = cardDrive({ path: '/media/u/CARD10', label: 'CARD10', letter: 'CARD10', serial: '2', free_bytes: 20 * GB });

  test('"/media/u/CARD" and "/media/u/CARD10" are two drives: ejecting one removes only its own cards', async () => {
    const page = await chrome.open({ replies: { drives: { value: [card, card10] } } });
    await page.tick(0);
    await dragChip(page, card10.path, '#card-list .card-slot');
    await dragChip(page, card.path, '#card-list .card-slot');
    await page.page.click('#drive-list .chip[data-path="/media/u/CARD"] .chip-eject');
    await page.tick(0);
    assert.deepEqual(await page.calls('eject_drive'), [{ path: '/media/u/CARD' }]);
    assert.deepEqual((await chips(page)).map((c) => c.path), ['/media/u/CARD10']);
    assert.deepEqual((await setUp(page)).map((c) => c.source), ['/media/u/CARD10']);
    await page.close();
  });

  test('an eject refused says why; a card already pulled out stays when its drive is ejected', async () => {
    const page = await chrome.open({ replies: { drives: { value: [card] }, eject_drive: [{ error: 'target is busy' }, { error: '' }, { value: null }] } });
    await page.tick(0);
    await dragChip(page, card.path, '#card-list .card-slot');
    await page.page.click('.chip-eject');
    await page.tick(0);
    await page.page.click('.chip-eject');
    await page.tick(0);
    assert.deepEqual(page.alerts.map((a) => a.message), ["Couldn't eject CARD: target is busy", "Couldn't eject CARD: it may be in use"]);
    await page.run('state/cards.js', (m) => { Object.assign(m.cards[0], { unplugged: true, offlineWhy: 'gone' }); });
    await page.page.click('.chip-eject');
    await page.tick(0);
    assert.deepEqual((await setUp(page)).map((c) => c.source), ['/media/u/CARD']);
    await page.close();
  });

  test('unwrap asks first, then restores the card, polls the tray and says so; a refusal is shown', async () => {
    const wrapped = cardDrive({ path: '/dev/sdc1', label: 'B002', letter: 'B002', total_bytes: 0, free_bytes: 0, wrapped: true });
    const page = await chrome.open({ replies: { drives: { value: [wrapped] }, reverse_fake_format: [{ hold: true }, { error: 'not a card Velk wrapped' }] } });
    await page.tick(0);
    await page.page.click('.chip-unwrap');
    await page.page.waitForSelector('#ask-modal:not([hidden])');
    assert.equal(await page.text('#ask-title'), 'Unwrap "B002"?');
    assert.match(await page.text('#ask-body'), /Your computer will ask for your password\.$/);
    await page.page.click('#ask-modal .btn-primary');
    await page.tick(0);
    assert.deepEqual(await page.calls('reverse_fake_format'), [{ handle: '/dev/sdc1' }]);
    assert.match((await chips(page))[0].veil, /Unwrapping…$/);
    const polls = (await page.calls('drives')).length;
    await page.release('reverse_fake_format', { value: null });
    await page.tick(0);
    assert.equal((await page.calls('drives')).length, polls + 1);
    assert.deepEqual(page.alerts.map((a) => a.message), ['"B002" is unwrapped.\n\nIt reads as a normal card again - nothing on it was changed. The camera will no longer offer to format it.']);
    await page.page.click('.chip-unwrap');
    await page.page.waitForSelector('#ask-modal:not([hidden])');
    await page.page.click('#ask-modal .btn-primary');
    await page.tick(0);
    assert.equal(page.alerts[1].message, 'Could not unwrap this card.\n\nnot a card Velk wrapped');
    assert.match((await chips(page))[0].veil, /Unwrap…$/);
    await page.close();
  });
});

describe('the Settings lists of drives', () => {
  const raid = drive({ path: '/media/u/RAID', label: 'RAID', letter: 'RAID' });
  const camera = drive({ path: '/media/u/GOPRO', label: 'GOPRO', letter: 'GOPRO', camera: 'GoPro HERO6' });
  const settings = { ...SETTINGS, hidden_drives: [{ key: 'vol:1f', label: 'Old <b>drive</b>' }], destinations: ['/media/u/RAID/Shoot'], usual_destinations: ['/media/u/RAID'] };

  async function withLists(replies) {
    const page = await chrome.open({ replies: { drives: { value: [home, raid, camera, cardDrive({ path: '/media/u/A001' })] }, load_settings: { value: settings }, ...replies } });
    await page.tick(0);
    // Opening Settings draws both lists from the settings it reads.
    await page.run('settings/settings.js', (m) => m.openSettingsPage('offload'));
    return page;
  }
  const hideRows = (page) => page.page.$$eval('#hide-list .hide-row', (n) => n.map((r) => r.textContent));

  test('hide a drive: not cards or cameras, not a destination; hidden ones can be shown; a refusal is a notice', async () => {
    const page = await withLists({ hide_drive: [{ error: 'disk full' }, { value: null }] });
    assert.deepEqual(await hideRows(page), ['DebianHide', 'RAIDIn use as a destination', 'Old <b>drive</b>HiddenShow']);
    const reads = (await page.calls('load_settings')).length;
    await page.page.click('#hide-list .hide-row .linklike');
    await page.tick(0);
    assert.equal(await page.text('#app-notice'), 'That setting could not be saved: disk full');
    const polls = (await page.calls('drives')).length;
    await page.page.click('#hide-list .hide-row .linklike');
    await page.tick(0);
    assert.deepEqual(await page.calls('hide_drive'), [{ path: '/root', label: 'Debian' }, { path: '/root', label: 'Debian' }]);
    assert.equal((await page.calls('load_settings')).length, reads + 1);
    assert.equal((await page.calls('drives')).length, polls + 1);
    await page.page.click('#hide-list .is-hidden .linklike');
    await page.tick(0);
    assert.deepEqual(await page.calls('unhide_drive'), [{ key: 'vol:1f' }]);
    await page.close();
  });

  test('usual drives: a chosen folder is added unless it is held or already there', async () => {
    const page = await withLists({ pick_folder: [{ value: '/srv/./B' }, { value: '/media/u/RAID/' }, { value: '/srv/B' }], set_usual_destinations: { value: ['/media/u/RAID', '/srv/B'] } });
    const rows = () => page.page.$$eval('#usual-list .usual-row', (n) => n.map((r) => r.querySelector('.dest-label').textContent));
    assert.deepEqual(await rows(), ['RAID']);
    for (let i = 0; i < 3; i += 1) {
      await page.page.click('#usual-list > .btn');
      await page.tick(0);
    }
    assert.deepEqual(await page.calls('set_usual_destinations'), [{ paths: ['/media/u/RAID', '/srv/B'] }]);
    assert.deepEqual(await rows(), ['RAID', 'B']);
    await page.close();
  });
});
