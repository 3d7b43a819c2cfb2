// The History view in headless Chromium with the stand-in bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

// The clock stands at 2026-09-19 10:00 UTC, 12:00 in Paris.
const ROWS = [
  { at: '2026-09-19 08:10', card: 'A001', camera: 'Sony FX6', source: '/media/u/A001', safety: 'verified', files: 412, bytes: 1610612736, verified: 2, destinations: 2, folders: ['/mnt/raid/Acme/A001', '/mnt/b/Acme/A001'], contents: 'full', seconds: 3660 },
  { at: '2026-09-18 21:00', card: '<img src=x onerror="window.hacked=1">', camera: '', source: '/media/u/B001', safety: 'single', files: 3, bytes: 0, verified: 1, destinations: 2, folders: [], contents: 'media', seconds: 0 },
  { at: '2026-09-01 12:00', card: 'C001', camera: 'Canon R5', source: '', safety: 'failed', files: 10, bytes: 10, verified: 0, destinations: 1, folders: ['/mnt/nas/Other/C001'], contents: 'full', seconds: 59 },
];

async function openHistory(replies = {}) {
  const page = await chrome.open({ replies: { offload_history: { value: ROWS }, ...replies } });
  // Stamps are UTC; the list shows this computer's clock, two hours ahead here.
  await page.page.emulateTimezone('Europe/Paris');
  await page.page.click('#seg-history');
  await page.tick(0);
  return page;
}

const rows = (page) => page.page.$$eval('#hist-list .hist-row', (n) => n.map((row) => [...row.children].map((c) => c.textContent)));

test('rows under day headings, every word from the history shown as text', async () => {
  const page = await openHistory();
  assert.deepEqual(await page.calls('offload_history'), [{ limit: 300 }]);
  assert.deepEqual(await page.page.$$eval('#hist-list .hist-day', (n) => n.map((d) => d.textContent)), ['Today', 'Yesterday', '1 Sep']);
  assert.deepEqual(await rows(page), [
    ['A001Sony FX6', '/mnt/raid/Acme/A001  ·  /mnt/b/Acme/A001', '412 files · 1.5 GB', 'at 10:10 · took 1 h 01 min', '2 verified copies', 'Open folder'],
    ['<img src=x onerror="window.hacked=1">footage only', 'no folder recorded', '3 files · 0.0 GB', 'at 23:00', 'One copy · card kept', ''],
    ['C001Canon R5', '/mnt/nas/Other/C001', '10 files · 0.0 GB', 'at 14:00 · took 59 s', 'Failed · card kept', 'Open folder'],
  ]);
  assert.equal(await page.page.$$eval('#hist-list img', (n) => n.length), 0);
  assert.equal(await page.page.evaluate(() => window.hacked), undefined);
  assert.equal(await page.shown('#hist-empty'), false);
  await page.page.click('#hist-list .hist-row:first-of-type .hist-open');
  assert.deepEqual(await page.calls('reveal_folder'), [{ path: '/mnt/raid/Acme/A001' }]);
  await page.close();
});

test('the search filters on every keystroke, and says what found nothing', async () => {
  const page = await openHistory();
  const cards = async () => (await rows(page)).map((r) => r[0]);
  await page.page.type('#hist-find', 'acm');
  assert.deepEqual(await cards(), ['A001Sony FX6']);
  await page.page.type('#hist-find', 'x');
  assert.deepEqual(await cards(), []);
  assert.equal(await page.text('#hist-empty'), 'Nothing here matches "acmx".');
  assert.equal(await page.shown('#hist-empty'), true);
  for (let i = 0; i < 4; i += 1) await page.page.keyboard.press('Backspace');
  assert.equal((await cards()).length, 3);
  assert.equal(await page.shown('#hist-empty'), false);
  await page.page.type('#hist-find', 'NAS/other');
  assert.deepEqual(await cards(), ['C001Canon R5']);
  await page.close();
});

test('a refused read shows the empty history; the list is read afresh each time the view shows', async () => {
  const page = await openHistory({ offload_history: [{ error: 'unreadable' }, { value: ROWS }] });
  assert.equal(await page.text('#hist-empty'), 'No offloads yet. Every card you copy is listed here afterwards.');
  await page.page.click('#seg-setup');
  await page.page.click('#seg-history');
  await page.tick(0);
  assert.equal((await rows(page)).length, 3);
  await page.close();
});

test('Clear asks, clears and reads again; a refusal says why and keeps the list', async () => {
  for (const [reply, left, alerts, notice] of [
    [{ value: null }, 0, [], 'The History list is clear.'],
    [{ error: 'could not clear the history: Permission denied' }, 3, ['Could not clear the History list.\n\ncould not clear the history: Permission denied'], ''],
  ]) {
    const page = await openHistory({ clear_offload_history: reply });
    await page.setReply('offload_history', { value: reply.error ? ROWS : [] });
    await page.page.click('#view-history [data-action="clear-offload-history"]');
    await page.tick(0);
    assert.equal(await page.text('#ask-title'), 'Clear the list of cards this computer has offloaded?');
    await page.page.click('#ask-modal .btn-primary');
    await page.tick(0);
    assert.deepEqual(await page.calls('clear_offload_history'), [{}]);
    assert.equal((await rows(page)).length, left);
    assert.deepEqual(page.alerts.map((a) => a.message), alerts);
    assert.equal(await page.page.$eval('#app-notice', (n) => (n.hidden ? '' : n.textContent)), notice);
    await page.close();
  }
});
