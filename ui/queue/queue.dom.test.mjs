// The queue in headless Chromium with the stand-in bridge and the
// hand-driven clock: cards put in the queue and started, scripted progress
// events, pause, resume, stop all, the verdicts, and every question asked
// at Start.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { queueCard as queueCardWith } from '../../tests/page/support/queue_cards.mjs';

const GB = 1073741824;

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

// Facts of a destination as `destination_info` answers them.
const info = (path, fields = {}) => ({
  path, key: `disk:${path}`, reachable: true, free_bytes: 500 * GB, cloud: null, problem: null, folder_missing: false, unknown: false,
  not_separate: null, ...fields,
});
const progress = (token, fields = {}) => ({
  token, done_files: 0, total_files: 10, done_bytes: 0, total_bytes: 2 * GB, sizes_known: true, current_file: '', phase: 'copying', ...fields,
});
const report = (fields = {}) => ({
  safety: 'verified', total_files: 10, total_bytes: 2 * GB, skipped: 0, filtered: 0, dest_verified: 2, dest_count: 2,
  destinations: [], warnings: [], manifest_dir: null, card_dir: null, clips_dir: null, contents: 'full', clip_files: 0,
  renamed_bundles: 0, left_on_card: 0, media_files: 10, ...fields,
});

const DESTS = ['/srv/backup-a', '/mnt/raid/b'];

// Opens the page with `replies` on top of answers that let a run go
// without a question: two separate destinations with room, cards of 2 GB.
async function openQueue(replies = {}, settings = { cards_at_a_time: 'all' }) {
  return chrome.open({ replies: {
    load_settings: { value: { setup_done: true, ...settings } },
    destination_info: { value: DESTS.map((p) => info(p)) },
    source_sizes: { value: [2 * GB] },
    run_offload: { hold: true },
    pause_card: { value: true },
    ...replies,
  } });
}

const queueCard = (page, source, name, dests = DESTS) => queueCardWith(page, source, name, dests);

async function start(page) {
  await page.page.click('#start-btn');
  await page.tick(0);
}

const rows = (page) => page.page.$$eval('#queue-side .q-row', (nodes) => nodes.map((n) => {
  const text = (sel) => (n.querySelector(sel) ? n.querySelector(sel).textContent : null);
  const bar = n.querySelector('.progress-fill');
  return {
    name: text('.q-name'), status: text('.q-status'), tone: n.querySelector('.q-status').className.replace('q-status', '').trim(),
    glyph: n.querySelector('.glyph-well').getAttribute('aria-label'), line: text('.q-progress') ?? text('.q-line') ?? text('.q-note'),
    bar: bar ? bar.style.width : null, buttons: [...n.querySelectorAll('.q-buttons button')].map((b) => b.textContent || b.getAttribute('aria-label')),
  };
}));
const state = (page, fn) => page.run('state/cards.js', fn);

const askTitle = (page) => page.page.$eval('#ask-title', (n) => (n.closest('.modal-backdrop').hidden ? null : n.textContent)).catch(() => null);
const askText = (page) => page.page.evaluate(() => [document.getElementById('ask-title'), ...document.querySelectorAll('#ask-body .ask-p')]
  .map((n) => n.textContent).join('\n\n'));
async function answer(page, yes) {
  await page.page.$$eval('.modal-ask .ask-buttons button', (buttons, ok) => buttons[ok ? 1 : 0].click(), yes);
  await page.tick(0);
}
const ended = (page) => page.run('state/run.js', async (m) => {
  const { runVerdict } = await import('/results/run_verdict.js');
  const run = m.lastRun();
  return run ? { cards: m.cardsOfRun(run).map((c) => c.name), verdict: runVerdict(m.cardsOfRun(run)) } : null;
});

describe('a run', () => {
  test('progress events become the bar, the speed, the time left and the total; the reply the verdict', async () => {
    const page = await openQueue();
    const token = await queueCard(page, '/media/u/A001', 'A001');
    assert.equal(await page.text('#start-btn'), 'Start copying');
    assert.equal(await page.text('#preflight'), '1 card · 2.0 GB  →  backup-a + b · room on both');
    // Pressed twice before the first press was handled: one run.
    await page.run('queue/start.js', (m) => { m.startQueue(); m.startQueue(); });
    await page.tick(0);
    const calls = await page.calls('run_offload');
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].req, {
      token, source: '/media/u/A001', client: '', project: '', date: calls[0].req.date, camera: 'Source_01', card: 'A001', label: '',
      layout: '{card}', contents: 'full', destinations: DESTS, filter_known: false,
    });
    assert.deepEqual(await page.calls('remember_session'), [{ destinations: DESTS, client: '', project: '' }]);
    assert.equal(await page.shown('#q-start'), false);
    assert.equal(await page.shown('#q-stop-all'), true);
    await page.emit('offload-progress', progress(token, { current_file: 'DCIM/100/C0001.MP4' }));
    await page.tick(1000);
    await page.emit('offload-progress', progress(token, { done_bytes: 0.5 * GB, done_files: 2, current_file: 'DCIM/100MSDCF/A_VERY_LONG_CLIP_NAME_0003.MP4' }));
    // One repaint per 250 ms for all cards.
    assert.equal((await rows(page))[0].status, 'Copying · 0%');
    await page.tick(250);
    assert.deepEqual(await rows(page), [{
      name: 'A001', status: 'Copying · 25%', tone: '', glyph: 'Copying…', bar: '25%', buttons: ['Pause', 'Take out of the queue'],
      line: '0.5 / 2.0 GB · 512 MB/s · less than a minute left · A_VERY_LONG_CLIP_NAME_000…',
    }]);
    assert.deepEqual(await page.page.evaluate(() => ['agg-label', 'agg-bytes', 'agg-speed', 'agg-eta'].map((id) => document.getElementById(id).textContent)),
      ['Total progress · 1 card', '0.5 / 2.0 GB', '512 MB/s combined', 'less than a minute left']);
    // Each later sample is smoothed, 0.55 of the old speed and 0.45 of the new:
    // 512 and 410 MB/s give 466, then 10 MB/s over ten seconds gives 261.
    await page.emit('offload-progress', progress(token, { done_bytes: 0.6 * GB, done_files: 3, phase: 'verifying' }));
    await page.tick(10000);
    await page.emit('offload-progress', progress(token, { done_bytes: 0.7 * GB, done_files: 3, phase: 'verifying' }));
    await page.tick(250);
    const [row] = await rows(page);
    assert.equal(row.status, 'Verifying · 35%');
    assert.match(row.line, /^0\.7 \/ 2\.0 GB · 261 MB\/s · less than a minute left$/);
    assert.equal(await page.page.$eval('#queue-side .progress-fill', (n) => n.classList.contains('is-verifying')), true);
    await page.release('run_offload', { value: report() });
    await page.tick(0);
    assert.deepEqual(await rows(page), [{
      name: 'A001', status: 'Verified', tone: 'is-safe', glyph: 'Verified', bar: null, buttons: [], line: '10 files · 2.0 GB · 2/2 verified copies',
    }]);
    assert.equal(await page.shown('#agg'), false);
    assert.equal(await page.shown('#q-stop-all'), false);
    assert.equal(await page.shown('#q-clear-done'), true);
    assert.equal(await page.page.$eval('#q-clear-done', (b) => b.title), 'Take finished cards off the queue. Their reports stay in History.');
    assert.deepEqual(await ended(page), { cards: ['A001'], verdict: 'verified' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('scheduling', () => {
  test('one at a time: the next card waits its turn, a paused card holds the queue, Resume carries on, the end releases the next', async () => {
    const page = await openQueue({}, { cards_at_a_time: 'one' });
    const a = await queueCard(page, '/media/u/A001', 'A001');
    const b = await queueCard(page, '/media/u/B001', 'B001');
    assert.equal(await page.text('#start-btn'), 'Start copying 2 cards');
    await start(page);
    assert.deepEqual((await page.calls('run_offload')).map((c) => c.req.token), [a]);
    await page.emit('offload-progress', progress(a, { done_bytes: 0.8 * GB }));
    await page.tick(250);
    assert.deepEqual((await rows(page)).map((r) => [r.status, r.line]),
      [['Copying · 40%', '0.8 / 2.0 GB'], ['Queued · after A001', '2.0 GB · starts when the current copy finishes']]);
    assert.equal(await page.text('#queue-mode-line'), 'One at a time');

    await page.page.click('#queue-side .q-hold');
    await page.tick(0);
    assert.deepEqual(await page.calls('pause_card'), [{ token: a }]);
    assert.deepEqual((await rows(page))[0].status, 'Pausing · finishing safely');
    assert.deepEqual((await rows(page))[0].buttons, ['Pausing…']);
    await page.emit('offload-progress', progress(a, { done_bytes: 0.8 * GB, phase: 'paused' }));
    await page.tick(0);
    assert.deepEqual((await rows(page)).map((r) => [r.status, r.buttons]),
      [['Paused · 40%', ['Resume', 'Take out of the queue']], ['Waits · the queue is paused', ['Take out of the queue']]]);
    assert.equal(await page.text('#queue-mode-line'), 'Paused');
    // A late event from before the hold changes nothing.
    await page.emit('offload-progress', progress(a, { done_bytes: 0.9 * GB }));
    await page.tick(250);
    assert.equal((await rows(page))[0].status, 'Paused · 40%');

    await page.page.click('#queue-side .q-hold');
    await page.tick(0);
    assert.deepEqual(await page.calls('resume_card'), [{ token: a }]);
    assert.equal((await rows(page))[0].status, 'Copying · 40%');
    assert.equal((await page.calls('run_offload')).length, 1);
    await page.release('run_offload', { value: report({ safety: 'single', dest_verified: 1 }) });
    await page.tick(0);
    assert.deepEqual((await page.calls('run_offload')).map((c) => c.req.token), [a, b]);
    assert.deepEqual((await rows(page)).map((r) => [r.status, r.tone]), [['Single copy · keep the card', 'is-caution'], ['Copying · 0%', '']]);
    await page.release('run_offload', { error: 'Input/output error while reading the source' });
    await page.tick(0);
    assert.deepEqual((await rows(page))[1], {
      name: 'B001', status: 'Failed · keep the card', tone: 'is-fail', glyph: 'Failed', bar: null, buttons: [],
      line: 'Could not read the card: it may have been removed, or a file is unreadable. Re-seat the card and try again. Nothing was written to it.',
    });
    assert.deepEqual(await ended(page), { cards: ['A001', 'B001'], verdict: 'failed' });
    await page.close();
  });

  test('Stop all: the copying card is stopped, the card waiting is not released and waits for the next Start', async () => {
    const page = await openQueue({ cancel_offload: { value: null } }, { cards_at_a_time: 'one' });
    const a = await queueCard(page, '/media/u/A001', 'A001');
    await queueCard(page, '/media/u/B001', 'B001');
    await start(page);
    await page.page.click('#q-stop-all');
    await page.tick(0);
    assert.equal(await askTitle(page), 'Stop every card?');
    await answer(page, true);
    assert.deepEqual(await page.calls('cancel_offload'), [{}]);
    assert.equal(await page.text('#q-stop-all'), 'Stopping…');
    await page.release('run_offload', { error: '[stopped] offload stopped' });
    await page.tick(0);
    assert.deepEqual((await page.calls('run_offload')).map((c) => c.req.token), [a]);
    assert.deepEqual((await rows(page)).map((r) => [r.name, r.status, r.line]), [
      ['A001', 'Failed · keep the card', 'Stopped before this card finished. Files already verified stay verified; put the card back in the queue to finish it.'],
      ['B001', 'Queued', '2.0 GB · waits for Start'],
    ]);
    assert.equal(await page.shown('#q-start'), true);
    assert.equal(await page.text('#start-btn'), 'Start copying');
    // A card that never started is no copy: the run failed.
    assert.deepEqual(await ended(page), { cards: ['A001', 'B001'], verdict: 'failed' });
    await page.close();
  });

  test('a card taken off the page after it finished still counts in the run\'s verdict', async () => {
    const page = await openQueue();
    await queueCard(page, '/media/u/A001', 'A001');
    await queueCard(page, '/media/u/B001', 'B001');
    await start(page);
    await page.release('run_offload', { value: report() });
    await page.tick(0);
    await page.page.click('#q-clear-done');
    await page.tick(0);
    assert.deepEqual(await state(page, (m) => m.cards.map((c) => c.name)), ['B001']);
    await page.release('run_offload', { value: report({ safety: 'verified', filtered: 4, total_files: 6 }) });
    await page.tick(0);
    assert.deepEqual((await rows(page)).map((r) => [r.status, r.tone, r.line]),
      [['New files verified · card not cleared', 'is-safe', '6 of 10 files this run · 2.0 GB · 2/2 verified copies · rest not re-checked']]);
    // Only new files were read back: at most a single copy.
    assert.deepEqual(await ended(page), { cards: ['A001', 'B001'], verdict: 'single' });
    await page.close();
  });

  test('a pause the program could not take stops the run; after Resume a quick pause is asked again on the first event', async () => {
    const page = await openQueue({ pause_card: { value: false }, cancel_card: { value: null } });
    const a = await queueCard(page, '/media/u/A001', 'A001');
    await start(page);
    await page.page.click('#queue-side .q-hold');
    await page.tick(0);
    assert.deepEqual(await page.calls('cancel_card'), [{ token: a }]);
    await page.release('run_offload', { error: '[stopped] offload stopped' });
    await page.tick(0);
    assert.deepEqual((await rows(page)).map((r) => [r.status, r.buttons]), [['Paused · 0%', ['Resume', 'Take out of the queue']]]);
    await page.page.click('#queue-side .q-hold');
    await page.tick(0);
    assert.equal((await page.calls('run_offload')).length, 2);
    // Pressed before the new run is filed: the program answers false and the
    // stop is lost on the run that just ended under the same token.
    await page.page.click('#queue-side .q-hold');
    await page.tick(0);
    assert.equal((await page.calls('pause_card')).length, 2);
    assert.equal((await rows(page))[0].status, 'Pausing · finishing safely');
    await page.setReply('pause_card', { value: true });
    await page.emit('offload-progress', progress(a, { done_bytes: 0.2 * GB }));
    await page.tick(0);
    assert.equal((await page.calls('pause_card')).length, 3);
    await page.emit('offload-progress', progress(a, { done_bytes: 0.2 * GB, phase: 'paused' }));
    await page.tick(0);
    assert.equal((await rows(page))[0].status, 'Paused · 10%');
    await page.close();
  });
});

describe('joining a run', () => {
  test('all at once: a card added during the run starts at once; a second card of one name is asked about; one taken out goes back to Cards', async () => {
    const page = await openQueue({ cancel_card: { value: null } });
    await queueCard(page, '/media/u/A001', 'A001');
    await start(page);
    const b = await queueCard(page, '/media/u/B001', 'B001');
    assert.deepEqual((await page.calls('run_offload')).map((c) => c.req.card), ['A001', 'B001']);
    await queueCard(page, '/media/u/A002', 'A001');
    assert.ok((await askTitle(page)).startsWith('Two cards are both named "A001"'));
    await answer(page, false);
    assert.deepEqual((await rows(page)).map((r) => r.name), ['A001', 'B001']);

    await page.page.click(`#queue-side .q-row[data-token="${b}"] .q-out`);
    await page.tick(0);
    assert.equal(await askTitle(page), 'Stop copying "B001" and take it out of the queue?');
    await answer(page, true);
    assert.deepEqual(await page.calls('cancel_card'), [{ token: b }]);
    assert.equal((await rows(page))[1].status, 'Stopping…');
    await page.release('run_offload', { value: report() });
    await page.release('run_offload', { error: '[stopped] offload stopped' });
    await page.tick(0);
    assert.deepEqual((await rows(page)).map((r) => r.name), ['A001']);
    assert.equal(await page.page.$eval(`#card-list .card-row[data-token="${b}"] .q-add`, (n) => n.textContent), 'Add to queue');
    // Taken out, it is not part of the run's verdict.
    assert.deepEqual(await ended(page), { cards: ['A001'], verdict: 'verified' });
    await page.close();
  });
});

describe('the Start box', () => {
  test('its readout stands clear of the box\'s edges and keeps the two blanks around the arrow', async () => {
    const page = await openQueue();
    await queueCard(page, '/media/u/A001', 'A001');
    const readout = await page.page.$eval('#preflight', (n) => {
      const box = n.closest('.q-start').getBoundingClientRect();
      const text = n.getBoundingClientRect();
      return { text: n.innerText, left: text.left - box.left >= 8, right: box.right - text.right >= 8, top: text.top - box.top >= 8 };
    });
    assert.deepEqual(readout, { text: '1 card · 2.0 GB  →  backup-a + b · room on both', left: true, right: true, top: true });
    await page.close();
  });
});

describe('the questions at Start', () => {
  const one = ['/srv/backup-a'];
  // Each case: the cards ({name, dests}), the program's replies, and the
  // first words of the question that must stop the run.
  const cases = [
    { what: 'a card without a name', cards: [{ name: ' ' }], asks: 'A card has no name and will be filed as "CARDn". Continue?' },
    { what: 'two cards of one name', cards: [{ name: 'A001' }, { name: 'A001 ' }], asks: 'Two cards are both named "A001", so they would be filed into the SAME folder' },
    { what: 'the check refused', replies: { destination_info: { error: 'timed out' } }, asks: 'Velk could not check the destinations just now (timed out).' },
    { what: 'a reply that leaves a destination out', replies: { destination_info: { value: [info(DESTS[0])] } }, asks: 'Velk could not check the destinations just now' },
    { what: 'too little room', replies: { destination_info: { value: [info(DESTS[0], { free_bytes: 1 * GB }), info(DESTS[1])] } },
      asks: 'Not enough room on:' },
    { what: 'an offline destination', replies: { destination_info: { value: [info(DESTS[0], { reachable: false }), info(DESTS[1])] } },
      asks: 'A destination looks offline or unplugged (/srv/backup-a) and would be skipped (no copy made there). Continue?' },
    { what: 'a folder missing on the drive', replies: { destination_info: { value: [info(DESTS[0], { folder_missing: true }), info(DESTS[1])] } },
      asks: 'This folder is not on the drive plugged in now:' },
    { what: 'two destinations on one disk', replies: { destination_info: { value: DESTS.map((p) => info(p, { key: 'disk:sda' })) } },
      asks: 'These destinations are on the SAME physical storage:' },
    { what: 'a share this computer serves', replies: { destination_info: { value: [info(DESTS[0]),
      info(DESTS[1], { key: 'hostip:127.0.0.1', not_separate: `'${DESTS[1]}' is a share served by this computer` })] } },
      asks: 'A copy will not count as a separate drive:' },
    { what: 'a cloud folder', replies: { destination_info: { value: [info(DESTS[0], { cloud: 'Dropbox' }), info(DESTS[1])] } },
      asks: 'A destination is a cloud folder:' },
    { what: 'one destination', cards: [{ name: 'A001', dests: one }], replies: { destination_info: { value: [info(one[0])] } },
      asks: 'Only ONE copy will be made, so the card will NOT be safe to format.' },
    { what: 'one card with one destination while the run has two', cards: [{ name: 'A001', dests: [DESTS[0]] }, { name: 'B001', dests: [DESTS[1]] }],
      asks: 'Only ONE copy will be made, so the card will NOT be safe to format.' },
  ];
  for (const c of cases) {
    test(`${c.what}: asked, and Cancel copies nothing`, async () => {
      const page = await openQueue(c.replies);
      const list = c.cards ?? [{ name: 'A001' }];
      for (const [i, card] of list.entries()) await queueCard(page, `/media/u/C${i}`, card.name, card.dests ?? DESTS);
      await start(page);
      assert.ok((await askTitle(page) ?? '').startsWith(c.asks), `asked: ${await askTitle(page)}`);
      await answer(page, false);
      await page.tick(0);
      assert.equal(await askTitle(page), null);
      assert.deepEqual(await page.calls('run_offload'), []);
      assert.equal(await page.text('#start-btn'), list.length > 1 ? `Start copying ${list.length} cards` : 'Start copying');
      assert.equal(await page.shown('#start-reason'), false);
      // Nothing is being checked any more: every row waits for Start.
      assert.deepEqual((await rows(page)).map((r) => r.line.replace(/^[\d.]+ GB · /, '')), list.map(() => 'waits for Start'));
      await page.close();
    });
  }

  test('the room question names what each drive needs and has; a Yes goes on to the next question and then copies', async () => {
    const page = await openQueue({ destination_info: { value: [info(DESTS[0], { free_bytes: 10 * GB }), info(DESTS[1], { cloud: 'Dropbox' })] },
      source_sizes: { value: [12.5 * GB] } });
    await queueCard(page, '/media/u/A001', 'A001');
    assert.equal(await page.text('#preflight'), '1 card · 12.5 GB  →  backup-a + b · short on backup-a');
    await start(page);
    assert.equal(await askText(page), 'Not enough room on:\n\n  backup-a - needs 12.5 GB, has 10.0 GB free\n\n' +
      'That drive would be skipped, so you would finish with a single copy and the cards would NOT be safe to format.\n\nStart anyway?');
    // As drawn: the line keeps its two leading blanks.
    assert.equal(await page.page.$eval('#ask-body .ask-p', (n) => n.innerText), '  backup-a - needs 12.5 GB, has 10.0 GB free');
    await answer(page, true);
    assert.ok((await askTitle(page)).startsWith('A destination is a cloud folder:'));
    await answer(page, true);
    assert.equal((await page.calls('run_offload')).length, 1);
    await page.close();
  });

  test('a waking network share is a notice, not a question; a size that cannot be counted is a notice and the run goes on', async () => {
    const page = await openQueue({ destination_info: { value: [info(DESTS[0], { reachable: false, unknown: true, key: '' }), info(DESTS[1])] },
      source_sizes: { error: 'gone' } });
    await queueCard(page, '/media/u/A001', 'A001');
    assert.equal(await page.text('#preflight'), '1 card · the size of A001 could not be counted, so free space is not checked');
    await start(page);
    assert.equal(await page.text('#app-notice'), 'backup-a is still waking up, so Velk could not check it before starting. The copy goes ahead and checks again when it gets there.');
    assert.equal(await askTitle(page), null);
    assert.equal((await page.calls('run_offload')).length, 1);
    await page.close();
  });
});
