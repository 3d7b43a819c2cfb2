// The end of a run in headless Chromium with the stand-in bridge: the
// desktop notification, the phone alert and the session report request.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { queueCard as queueCardWith } from '../../tests/page/support/queue_cards.mjs';
import { cardDrive } from '../../tests/page/support/drives_fixture.mjs';

const GB = 1073741824;

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const info = (path) => ({ path, key: `disk:${path}`, reachable: true, free_bytes: 500 * GB, cloud: null, problem: null, folder_missing: false, unknown: false });
const entry = (path, status = 'verified') => ({ path, status, card_dir: `${path}/S/card`, session_dir: `${path}/S` });
const report = (dests, fields = {}) => ({
  safety: 'verified', total_files: 10, total_bytes: 2 * GB, skipped: 0, filtered: 0, dest_verified: 2, dest_count: 2,
  destinations: dests.map((p) => entry(p)), warnings: [], manifest_dir: null, card_dir: null, clips_dir: null, contents: 'full',
  clip_files: 0, renamed_bundles: 0, left_on_card: 0, media_files: 10, ...fields,
});
const DESTS = ['/srv/backup-a', '/mnt/raid/b'];

async function openPage(replies = {}, settings = { setup_done: true, cards_at_a_time: 'all' }) {
  return chrome.open({ replies: {
    load_settings: { value: settings },
    destination_info: { value: DESTS.map(info) },
    source_sizes: { value: [2 * GB] },
    run_offload: { hold: true },
    machine_name: { value: 'Cart <b>Mac</b>' },
    notify_done: { value: null },
    write_session_report: { value: { paths: ['/srv/backup-a/S/report.html'], problems: [] } },
    ...replies,
  } });
}

const queueCard = (page, source, name) => queueCardWith(page, source, name, DESTS);

// Two cards run at once; the first finishes and is cleared off the page
// before the second ends.
async function twoCardRun(page, second = report(DESTS)) {
  await queueCard(page, '/media/u/A001', 'A001');
  await queueCard(page, '/media/u/B001', 'B001');
  await page.page.click('#start-btn');
  await page.tick(0);
  await page.release('run_offload', { value: report(DESTS) });
  await page.tick(0);
  await page.page.click('#q-clear-done');
  await page.tick(0);
  await page.release('run_offload', { value: second });
  for (let i = 0; i < 5; i += 1) await page.tick(0);
}

describe('the end of the queue', () => {
  test('the alert and the report request speak for the run\'s own cards, one cleared off the page included', async () => {
    const page = await openPage({}, { setup_done: true, cards_at_a_time: 'all', ntfy_topic: 'crew-7' });
    await twoCardRun(page);
    const body = 'Cart <b>Mac</b>\n2 of 2 cards verified\nA001 - verified\nB001 - verified';
    assert.deepEqual(await page.calls('notify_done'), [{ title: 'Velk: verified - safe to format', body }]);
    assert.deepEqual(await page.calls('send_push'), [{ topic: 'crew-7', title: 'Velk: verified - safe to format', body }]);
    const [{ session }] = await page.calls('write_session_report');
    assert.equal(session.verdict, 'verified');
    assert.deepEqual(session.cards.map((c) => [c.name, c.verified_copies, c.card_dirs]),
      [['A001', 2, DESTS.map((p) => `${p}/S/card`)], ['B001', 2, DESTS.map((p) => `${p}/S/card`)]]);
    assert.deepEqual(session.destinations.map((d) => [d.label, d.path, d.status, d.independence, d.session_dirs]),
      DESTS.map((p) => [p.split('/').pop(), p, 'verified', `disk:${p}`, [`${p}/S`]]));
    assert.deepEqual(await page.run('state/cards.js', (m) => m.cards.map((c) => [c.name, c.reportPaths])),
      [['B001', ['/srv/backup-a/S/report.html']]]);
    await page.close();
  });

  test('a failed phone alert is shown as failed, never as sent; the verdict follows the cards', async () => {
    const page = await openPage({ send_push: { error: 'The alert service did not answer.' } },
      { setup_done: true, cards_at_a_time: 'all', ntfy_topic: 'crew-7' });
    await twoCardRun(page, report(DESTS, { safety: 'single', dest_verified: 1, destinations: [entry(DESTS[0]), entry(DESTS[1], 'failed')] }));
    assert.equal((await page.calls('notify_done'))[0].title, 'Velk: verified, single copy - keep the cards');
    const [{ session }] = await page.calls('write_session_report');
    assert.equal(session.verdict, 'single');
    assert.deepEqual(session.destinations.map((d) => d.status), ['verified', 'partial']);
    assert.equal(await page.text('#app-notice'), 'The phone alert could not be sent: The alert service did not answer.');
    await page.close();
  });

  test('no phone topic: only the desktop notification; a partly written report names its problems', async () => {
    const page = await openPage({ write_session_report: { value: { paths: ['/srv/backup-a/S/report.html'], problems: ['/mnt/raid/b: disk full'] } } });
    await twoCardRun(page);
    assert.equal((await page.calls('notify_done')).length, 1);
    assert.deepEqual(await page.calls('send_push'), []);
    assert.equal(await page.text('#app-notice'), 'The report could not be written everywhere: /mnt/raid/b: disk full');
    await page.close();
  });
});

describe('the new-files offer at Start', () => {
  const probe = (fields) => ({
    recognised: true, known_files: 40, known_bytes: 8 * GB, new_files: 3, new_bytes: GB,
    last_date: '2026-03-04', last_dest: '/srv/backup-a/2026-03-04', ...fields,
  });

  async function startTwo(page, first) {
    const a = await queueCard(page, '/media/u/A001', 'A<i>001</i>');
    await page.run('state/cards.js', (m, t) => { m.cards.find((c) => c.token === t).camera = 'Cam <b>X</b>'; }, a);
    await queueCard(page, '/media/u/B001', 'B001');
    await page.setReply('probe_card_log', [{ value: first }, { value: { ...first, recognised: false } }]);
    await page.page.click('#start-btn');
    for (let i = 0; i < 3; i += 1) await page.tick(0);
  }

  test('a recognised card is offered its new files, names shown as text; the answer reaches the run request', async () => {
    const page = await openPage();
    await startTwo(page, probe({ last_date: '2025-11-02' }));
    assert.equal(await page.shown('#flt-modal'), true);
    assert.equal(await page.text('#flt-title'), 'Most of this card is already offloaded');
    assert.equal(await page.text('#flt-body strong'), 'Cam <b>X</b> · A<i>001</i>');
    assert.equal(await page.page.evaluate(() => document.querySelectorAll('#flt-body b, #flt-body i').length), 0);
    assert.equal(await page.text('#flt-primary'), 'Copy the 3 new files');
    await page.page.click('#flt-primary');
    for (let i = 0; i < 3; i += 1) await page.tick(0);
    assert.equal(await page.shown('#flt-modal'), false);
    assert.deepEqual((await page.calls('run_offload')).map(({ req }) => [req.source, req.filter_known]),
      [['/media/u/A001', true], ['/media/u/B001', false]]);
    // The row never reads as the whole card, and dates the rest by the log.
    await page.release('run_offload', { value: report(DESTS, { total_files: 3, filtered: 40 }) });
    await page.tick(0);
    assert.equal(await page.text('#queue-side .q-row .q-line'), '3 of 43 files this run · 2.0 GB · 2/2 verified copies · rest verified 2 Nov 2025');
    await page.close();
  });

  test('an offer closed on every card ends the Start quietly, and no row still says it is checked', async () => {
    const page = await openPage();
    await queueCard(page, '/media/u/A001', 'A001');
    await page.setReply('probe_card_log', { value: probe({ new_files: 0 }) });
    await page.page.click('#start-btn');
    for (let i = 0; i < 3; i += 1) await page.tick(0);
    assert.equal(await page.shown('#flt-modal'), true);
    assert.equal(await page.text('#queue-side .q-row .q-line'), '2.0 GB · checking before the copy');
    await page.page.keyboard.press('Escape');
    for (let i = 0; i < 3; i += 1) await page.tick(0);
    assert.deepEqual(await page.calls('run_offload'), []);
    assert.equal(await page.text('#queue-side .q-row .q-line'), '2.0 GB · waits for Start');
    await page.close();
  });

  test('nothing new: closing the dialog sits the card out of this run; copying everything leaves the request whole', async () => {
    const page = await openPage();
    await startTwo(page, probe({ new_files: 0 }));
    assert.equal(await page.text('#flt-title'), 'This card is already offloaded');
    await page.page.keyboard.press('Escape');
    for (let i = 0; i < 3; i += 1) await page.tick(0);
    assert.deepEqual((await page.calls('run_offload')).map(({ req }) => req.source), ['/media/u/B001']);
    await page.close();

    const again = await openPage();
    await startTwo(again, probe({ new_files: 0 }));
    await again.page.click('#flt-all');
    for (let i = 0; i < 3; i += 1) await again.tick(0);
    assert.deepEqual((await again.calls('run_offload')).map(({ req }) => [req.source, req.filter_known]),
      [['/media/u/A001', false], ['/media/u/B001', false]]);
    await again.close();
  });
});

describe('Wrap from the queue rows', () => {
  const status = (copies) => ({
    state: 'readable', copies, folders: copies, checked: copies, date: '', partial: false, access: 'ok', unanswered: [],
    session: null, no_media: false, pending: [], asleep: [], check_secs: 10,
  });
  const wrapButtons = (page) => page.page.$$eval('#queue-side .q-row', (rows) =>
    rows.map((row) => [row.dataset.token, row.querySelector('.q-wrap')?.textContent ?? null]));

  test('offered only on the row of the verified card in a reader, never during the run; wraps and unwraps', async () => {
    // A USB disk is ejectable, but the program wraps removable media only.
    const usb = cardDrive({ path: '/media/u/C001', label: 'C001', letter: 'C001', kind: 'usb', bus: 'USB', removable: false });
    const page = await openPage({
      drives: { value: [cardDrive({ path: '/media/u/A001', label: 'A001', letter: 'A001' }), usb] },
      card_status: { value: status(0) },
      fake_format_card: { value: '/dev/sdc1' },
      reverse_fake_format: { value: null },
    }, { setup_done: true, cards_at_a_time: 'all', fake_format: true });
    await page.tick(0);
    const a = await queueCard(page, '/media/u/A001', 'A001');
    const b = await queueCard(page, '/srv/folder/B001', 'B001');
    const c = await queueCard(page, usb.path, 'C001');
    await page.page.click('#start-btn');
    await page.tick(0);
    await page.setReply('card_status', { value: status(2) });
    await page.release('run_offload', { value: report(DESTS) });
    for (let i = 0; i < 3; i += 1) await page.tick(0);
    await page.run('queue/rows.js', (m) => m.renderQueueResult());
    assert.deepEqual(await wrapButtons(page), [[a, null], [b, null], [c, null]]);
    await page.release('run_offload', { value: report(DESTS) });
    await page.release('run_offload', { value: report(DESTS) });
    for (let i = 0; i < 5; i += 1) await page.tick(0);
    assert.deepEqual(await wrapButtons(page), [[a, 'Wrap'], [b, null], [c, null]]);
    await page.page.click('#queue-side .q-wrap');
    await page.page.waitForSelector('#ask-modal:not([hidden])');
    assert.equal(await page.text('#ask-title'), 'Wrap "A001"?');
    await page.page.click('#ask-modal .btn-primary');
    await page.tick(0);
    assert.deepEqual(await page.calls('fake_format_card'), [{ path: '/media/u/A001' }]);
    assert.deepEqual(await wrapButtons(page), [[a, 'Unwrap'], [b, null], [c, null]]);
    await page.page.click('#queue-side .q-wrap');
    await page.tick(0);
    assert.deepEqual(await page.calls('reverse_fake_format'), [{ handle: '/dev/sdc1' }]);
    await page.close();
  });
});

describe('the card report pane', () => {
  const paneTexts = (page) => page.page.$eval('#report-body', (body) => ({
    name: body.querySelector('.rp-name').textContent,
    source: body.querySelector('.rp-source').textContent,
    pill: body.querySelector('.rp-verdict').textContent,
    summary: body.querySelector('.rp-summary').textContent,
    dests: [...body.querySelectorAll('.rp-dest')].map((row) => [row.querySelector('.rp-dest-name').textContent,
      row.querySelector('.rp-dest-place').textContent, row.querySelector('.verdict').textContent]),
    markup: body.querySelectorAll('b, i').length,
    buttons: [...body.querySelectorAll('.rp-actions button')].map((b) => b.textContent),
  }));

  test('a failed card shows how far it got and where it was copying to, names as text; it goes back in the queue', async () => {
    const page = await openPage({ run_offload: { hold: true } });
    const token = await queueCard(page, '/media/u/A001', 'A<b>001</b>');
    await page.run('state/cards.js', (m, t) => { m.cards.find((c) => c.token === t).camera = 'Cam <i>X</i>'; }, token);
    await page.page.click('#start-btn');
    await page.tick(0);
    await page.emit('offload-progress', { token, done_files: 4, total_files: 10, done_bytes: 0.84 * GB, total_bytes: 2 * GB,
      sizes_known: true, current_file: 'C0004.MP4', phase: 'copying' });
    await page.release('run_offload', { error: 'Input/output error (os error 5)' });
    for (let i = 0; i < 5; i += 1) await page.tick(0);
    assert.equal(await page.shown('#zone-report'), false);
    await page.page.click(`#queue-side .q-row[data-token="${token}"] .q-name`);
    await page.tick(0);
    assert.deepEqual([await page.shown('#zone-report'), await page.shown('#zone-cards')], [true, false]);
    assert.equal(await page.page.$eval(`#queue-side .q-row[data-token="${token}"]`, (row) => row.classList.contains('is-open')), true);
    const pane = await paneTexts(page);
    assert.deepEqual(pane, {
      name: 'A<b>001</b>', source: 'Cam <i>X</i> · /media/u/A001', pill: 'Not verified · keep the card',
      summary: '42% copied before it stopped',
      dests: [['backup-a', '/srv/backup-a', 'Not verified'], ['b', '/mnt/raid/b', 'Not verified']],
      markup: 0, buttons: ['Put it back in the queue'],
    });
    assert.ok(await page.page.$eval('#report-body .rp-error', (n) => n.textContent.length > 0));
    await page.page.click('#report-body .rp-dest:nth-child(2) .rp-open-folder');
    await page.tick(0);
    assert.deepEqual(await page.calls('reveal_folder'), [{ path: '/mnt/raid/b' }]);
    await page.page.click('#report-body .rp-requeue');
    await page.tick(0);
    assert.deepEqual([await page.shown('#zone-report'), await page.shown('#zone-cards')], [false, true]);
    assert.deepEqual(await page.run('state/cards.js', (m) => m.cards.map((c) => [c.status, c.inQueue, c.error, c.report])),
      [['queued', true, null, null]]);
    await page.close();
  });

  test('a verified card: its copies, folders, log and session report; back to the cards', async () => {
    const page = await openPage({ open_report: [{ error: 'report not found' }, { value: null }] });
    const token = await queueCard(page, '/media/u/A001', 'A001');
    await page.page.click('#start-btn');
    await page.tick(0);
    await page.release('run_offload', { value: report(DESTS, { manifest_dir: '/srv/backup-a/S/card/proof', filtered: 3 }) });
    for (let i = 0; i < 5; i += 1) await page.tick(0);
    await page.page.click(`#queue-side .q-row[data-token="${token}"]`);
    await page.tick(0);
    const pane = await paneTexts(page);
    assert.equal(pane.pill, 'New files verified · card not cleared');
    assert.equal(pane.summary, '10 files · 2.0 GB · every byte checked · 3 already there');
    assert.deepEqual(pane.dests, DESTS.map((p) => [p.split('/').pop(), `${p}/S/card`, 'Verified']));
    assert.deepEqual(pane.buttons, ['Open the offload log', 'Open report']);
    await page.page.click('#report-body .rp-session-report');
    await page.tick(0);
    assert.deepEqual(await page.calls('open_report'), [{ path: '/srv/backup-a/S/report.html' }]);
    assert.equal(await page.text('#app-notice'), 'The report could not be opened. It is in the session folder on each destination, so plug one of those drives back in to read it.');
    await page.page.click('#report-body .rp-log');
    await page.tick(0);
    assert.deepEqual(await page.calls('reveal_folder'), [{ path: '/srv/backup-a/S/card/proof' }]);
    await page.page.click('#report-back');
    await page.tick(0);
    assert.deepEqual([await page.shown('#zone-report'), await page.shown('#zone-cards')], [false, true]);
    await page.close();
  });
});
