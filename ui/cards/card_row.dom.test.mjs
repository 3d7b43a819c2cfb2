// A card's row in headless Chromium with the stand-in bridge: the pill and
// its Wrap control, "What to copy", and the name box.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { GB, cardDrive, dragChip } from '../../tests/page/support/drives_fixture.mjs';
import { queueCard } from '../../tests/page/support/queue_cards.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const a001 = cardDrive({ path: '/media/u/A001', label: 'A001', letter: 'A001', serial: '77' });
const status = (fields = {}) => ({
  state: 'readable', copies: 0, folders: 0, checked: 0, date: '', partial: false, access: 'ok', unanswered: [],
  session: null, no_media: false, pending: [], asleep: [], check_secs: 10, ...fields,
});
const pill = (page) => page.page.$eval('#card-list .pill', (n) => [n.querySelector('.state-dot').className, n.textContent]);
const wrapButton = (page) => page.page.$eval('#card-list .card-row', (row) => {
  const button = row.querySelector('.card-wrap');
  return button ? [button.textContent, button.title] : null;
});

async function withCard(replies) {
  const page = await chrome.open({ replies: { drives: { value: [a001] }, ...replies } });
  await page.tick(0);
  await dragChip(page, a001.path, '#card-list .card-slot');
  await page.tick(0);
  return page;
}

describe('the pill and the Wrap control', () => {
  test('a copy the card log vouches for offers Wrap; a locked Wrap offers to switch wrapping on, then wraps', async () => {
    const page = await withCard({
      load_settings: { value: { setup_done: true, fake_format: false } },
      card_status: { value: status({ copies: 2, folders: 2, checked: 2 }) },
      probe_card_log: { value: { recognised: true, known_files: 12, known_bytes: 1, new_files: 0, new_bytes: 0, last_date: '', last_dest: '' } },
      set_fake_format: [{ error: 'Read-only file system' }, { value: null }],
      fake_format_card: { value: '/dev/sdc1' },
    });
    assert.deepEqual(await pill(page), ['state-dot is-safe', 'Copied · 2 drives']);
    assert.deepEqual(await page.calls('probe_card_log'), [{ source: a001.path, contents: 'full' }]);
    assert.deepEqual(await wrapButton(page), ['Wrap', 'Turn on "Wrap cards" in Settings to use this']);
    for (let i = 0; i < 2; i += 1) {
      await page.page.click('#card-list .card-wrap');
      await page.page.waitForSelector('#ask-modal:not([hidden])');
      assert.equal(await page.text('#ask-title'), 'Wrapping is switched off.');
      await page.page.click('#ask-modal .btn-primary');
      await page.tick(0);
    }
    assert.deepEqual(page.alerts.map((a) => a.message), ['Could not save that setting.\n\nRead-only file system']);
    assert.deepEqual(await page.calls('set_fake_format'), [{ enabled: true }, { enabled: true }]);
    assert.deepEqual(await wrapButton(page), ['Wrap', 'Mark this card as done - the camera will offer to format it (reversible)']);
    await page.page.click('#card-list .card-wrap');
    await page.page.waitForSelector('#ask-modal:not([hidden])');
    assert.equal(await page.text('#ask-title'), 'Wrap "A001"?');
    await page.page.click('#ask-modal .btn-primary');
    await page.tick(0);
    assert.deepEqual(await page.calls('fake_format_card'), [{ path: a001.path }]);
    assert.deepEqual(await pill(page), ['state-dot is-caution', 'Wrapped · safe to format']);
    assert.deepEqual(await wrapButton(page), ['Unwrap', 'Restore this card so it can be read again']);
    await page.close();
  });

  test('a card wrapped on one verified copy, by the operator\'s override, is never called safe to format', async () => {
    const page = await withCard({
      load_settings: { value: { setup_done: true, fake_format: true, wrap_single_copy: true } },
      card_status: { value: status({ copies: 1, folders: 1, checked: 1 }) },
      probe_card_log: { value: { recognised: true, known_files: 12, known_bytes: 1, new_files: 0, new_bytes: 0, last_date: '', last_dest: '' } },
      fake_format_card: { value: '/dev/sdc1' },
    });
    assert.deepEqual(await pill(page), ['state-dot is-caution', 'Copied · 1 drive']);
    // A reader that keeps the wrapped card at its folder: the card stays on the page.
    await page.setReply('drives', { value: [{ ...a001, total_bytes: 0, free_bytes: 0, wrapped: true }] });
    await page.page.click('#card-list .card-wrap');
    await page.page.waitForSelector('#ask-modal:not([hidden])');
    assert.match(await page.text('#ask-body'), /ONLY ONE VERIFIED COPY EXISTS\./);
    await page.page.click('#ask-modal .btn-primary');
    await page.tick(0);
    assert.deepEqual(await page.calls('fake_format_card'), [{ path: a001.path }]);
    assert.deepEqual(await pill(page), ['state-dot is-caution', 'Wrapped · single copy']);
    const chip = (path) => page.page.$eval(`#drive-list .chip[data-path="${path}"]`, (n) => [
      n.querySelector('.chip-sub').textContent, n.querySelector('.chip-veil span:not(.chip-veil-name)').textContent]);
    assert.deepEqual(await chip(a001.path), ['Wrapped · single copy', 'Wrapped · single copy · keep the card']);
    assert.doesNotMatch(await page.page.evaluate(() => document.body.innerText), /safe to format/i);
    // The card unmounted and listed by its partition, its row gone offline: the chip still knows.
    await page.setReply('drives', { value: [cardDrive({ path: '/dev/sdc1', label: 'A001', letter: 'A001', total_bytes: 0, free_bytes: 0, wrapped: true })] });
    await page.run('tray/tray.js', (m) => m.refreshDrives());
    await page.tick(0);
    assert.deepEqual(await chip('/dev/sdc1'), ['Wrapped · single copy', 'Wrapped · single copy · keep the card']);
    assert.doesNotMatch(await page.page.evaluate(() => document.body.innerText), /safe to format/i);
    await page.close();
  });

  test('an earlier copy is no reason to wrap a card with new footage, nor one copy a green one', async () => {
    const page = await withCard({
      load_settings: { value: { setup_done: true, fake_format: true } },
      card_status: [{ value: status({ copies: 2, folders: 2, checked: 2 }) }, { value: status({ copies: 1, folders: 1, checked: 1 }) }],
      probe_card_log: { value: { recognised: true, known_files: 12, known_bytes: 1, new_files: 3, new_bytes: 9, last_date: '', last_dest: '' } },
    });
    assert.deepEqual(await pill(page), ['state-dot is-safe', 'Copied · 2 drives']);
    assert.equal(await wrapButton(page), null);
    await page.run('state/cards.js', async (m) => {
      const reading = await import('/status/status.js');
      await reading.refreshCardStatus(m.cards[0]);
    });
    await page.tick(0);
    assert.deepEqual(await pill(page), ['state-dot is-caution', 'Copied · 1 drive']);
    await page.close();
  });

  test('a card whose filesystem cannot be read is marked damaged and never offers Wrap', async () => {
    const page = await withCard({ load_settings: { value: { setup_done: true, fake_format: true } }, card_status: { value: status({ state: 'unknown', copies: 2 }) } });
    assert.deepEqual(await pill(page), ['state-dot is-fail', 'Likely damaged']);
    assert.equal(await page.text('#card-list .card-note'), 'This card looks damaged. Do not format it - recover the footage first. (Velk did not wrap it.)');
    assert.equal(await page.page.$eval('#card-list .card-row', (n) => n.classList.contains('is-damaged')), true);
    assert.equal(await wrapButton(page), null);
    await page.close();
  });
});

describe('the rest of the row', () => {
  test('"Just the footage" asks the media-only check again; a card that cannot be taken apart is copied whole', async () => {
    const page = await withCard({ clips_eligibility: { value: { offered: false, reason: 'A001/CLIP.RDC holds its clips as one bundle' } } });
    assert.equal(await page.page.$('#card-list .choice-note'), null);
    await page.page.click('#card-list .what-to-copy input[value="media"]');
    await page.tick(0);
    assert.deepEqual(await page.calls('clips_eligibility'), [{ path: a001.path, contents: 'media' }]);
    assert.equal(await page.text('#card-list .choice-note'), 'This card is copied whole');
    assert.deepEqual(await page.run('state/cards.js', (m) => [m.cards[0].contents, m.cards[0].contentsOwn]), ['media', true]);
    await page.close();
  });

  test('typing a card name repaints its Filed as line and keeps the focus; an empty pane offers the layouts', async () => {
    const page = await chrome.open({ replies: { drives: { value: [a001] } } });
    await page.tick(0);
    assert.equal(await page.text('#card-list .card-hint'), 'No card yet? Set up your folder layouts ready for the shoot.');
    await page.page.click('#card-list .card-hint button');
    assert.equal(await page.shown('#view-settings'), true);
    await page.run('header/header.js', (m) => m.showView('setup'));
    await dragChip(page, a001.path, '#card-list .card-slot');
    await page.tick(0);
    assert.equal(await page.page.$('#card-list .card-hint'), null);
    await page.page.click('#card-list .card-rename');
    await page.page.keyboard.type('B002');
    await page.tick(0);
    assert.equal(await page.text('#card-list .filed-as'), 'Filed as No destination yet / B002');
    assert.equal(await page.page.evaluate(() => document.activeElement.value), 'B002');
    await page.close();
  });
});

describe('a finished card', () => {
  const DESTS = ['/srv/backup-a', '/mnt/raid/b'];
  const info = (path) => ({ path, key: `disk:${path}`, reachable: true, free_bytes: 500 * GB, cloud: null, problem: null, folder_missing: false, unknown: false });
  const report = {
    safety: 'verified', total_files: 10, total_bytes: 2 * GB, skipped: 0, filtered: 0, dest_verified: 2, dest_count: 2,
    destinations: DESTS.map((path) => ({ path, status: 'verified', card_dir: `${path}/S/A001`, session_dir: `${path}/S` })),
    warnings: [], manifest_dir: null, card_dir: null, clips_dir: null, contents: 'full', clip_files: 0, renamed_bundles: 0,
    left_on_card: 0, media_files: 10,
  };

  test('is dimmed, but its Wrap and Remove buttons are drawn at full strength, as the page\'s other ghost buttons', async () => {
    const page = await chrome.open({ replies: {
      load_settings: { value: { setup_done: true, fake_format: true, cards_at_a_time: 'all' } },
      drives: { value: [a001] },
      card_status: { value: status({ copies: 2, folders: 2, checked: 2 }) },
      destination_info: { value: DESTS.map(info) },
      source_sizes: { value: [2 * GB] },
      run_offload: { value: report },
    } });
    await page.tick(0);
    await queueCard(page, a001.path, 'A001', DESTS);
    await page.page.click('#start-btn');
    for (let i = 0; i < 5; i += 1) await page.tick(0);
    // How strongly a part of the row is drawn: its opacity times its ancestors'.
    const strength = await page.page.$eval('#card-list .card-row', (row) => {
      const ghost = getComputedStyle(document.getElementById('q-clear-done'));
      const looks = (node) => ['backgroundColor', 'borderTopColor', 'color'].every((p) => getComputedStyle(node)[p] === ghost[p]);
      const of = (node) => {
        let value = 1;
        for (let n = node; n; n = n.parentElement) value *= Number(getComputedStyle(n).opacity);
        return Math.round(value * 100) / 100;
      };
      return {
        finished: row.classList.contains('is-finished'),
        wrap: [row.querySelector('.card-wrap').textContent, of(row.querySelector('.card-wrap')), looks(row.querySelector('.card-wrap'))],
        remove: [row.querySelector('.card-take-off').textContent, of(row.querySelector('.card-take-off')), looks(row.querySelector('.card-take-off'))],
        name: of(row.querySelector('.card-name')) < 1,
      };
    });
    assert.deepEqual(strength, { finished: true, wrap: ['Wrap', 1, true], remove: ['Remove', 1, true], name: true });
    await page.close();
  });
});
