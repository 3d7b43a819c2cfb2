// The Settings view in headless Chromium with the stand-in bridge: it opens
// only on settings the program gave, and every control saves what it shows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { SETTINGS } from '../../tests/page/support/settings.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const SAVES = ['save_ntfy_topic', 'set_queue_mode', 'set_cards_at_a_time', 'set_date_format', 'set_fake_format', 'set_wrap_single_copy', 'set_card_log'];
const UNREADABLE = 'Your settings could not be read just now, so nothing was changed. Try again in a moment.';

// The page opened on Settings, with the settings the start and the opening read.
async function openOn(settings, replies = {}, section) {
  const page = await chrome.open({ replies: { load_settings: { value: settings }, ...replies } });
  await page.run('settings/settings.js', (m, s) => m.openSettingsPage(s), section);
  return page;
}

const commands = async (page) => (await page.calls()).map((call) => call.command).filter((c) => SAVES.includes(c));

describe('opening', () => {
  test('no settings from the program: an alert, the view stays where it was, nothing is written', async () => {
    for (const refused of [{ error: 'broken pipe' }, { value: null }]) {
      const page = await chrome.open({ replies: { load_settings: [{ value: SETTINGS }, refused] } });
      await page.page.click('#settings-btn');
      await page.tick(0);
      assert.deepEqual(page.alerts.map((a) => a.message),
        ['Could not read your settings just now, so Settings was not opened.\n\nNothing was changed. Please try again in a moment.']);
      assert.equal(await page.shown('#view-setup'), true);
      assert.equal(await page.shown('#view-settings'), false);
      // A control of the closed view changed by script still saves nothing.
      await page.page.$eval('#set-ntfy', (n) => { n.value = 'x'; n.dispatchEvent(new Event('input')); });
      await page.tick(1000);
      assert.deepEqual(await commands(page), []);
      await page.close();
    }
  });

  test('the controls show what the program holds', async () => {
    const page = await openOn({
      ...SETTINGS, ntfy_topic: 'velk-abc', cards_at_a_time: 'all', date_format: 'ddmmyyyy', report_paper: 'letter',
      fake_format: true, wrap_single_copy: true, card_log: true, clients: ['Acme', 'Bolt'], projects: ['Dune'], theme: 'light',
    });
    const facts = await page.page.evaluate(() => ({
      topic: document.getElementById('set-ntfy').value,
      on: [...document.querySelectorAll('#view-settings .is-on')].map((n) => n.textContent.trim()),
      checks: ['set-ff', 'set-ff-single', 'set-cardlog'].map((id) => document.getElementById(id).checked),
      count: document.getElementById('hist-count').textContent,
      cards: document.getElementById('cards-sub').textContent,
      theme: document.documentElement.dataset.velkTheme,
    }));
    assert.deepEqual(facts, {
      topic: 'velk-abc', on: ['Appearance', 'Light', 'Flat', '19092026', 'Letter', 'All at once'], checks: [true, true, true],
      count: '2 clients · 1 project stored', cards: 'Every card copies at once. Best with SSDs and fast drives.', theme: 'light',
    });
    await page.close();
  });

  test('the section last shown comes back; Help always opens on Help, and a guide card opens its answer', async () => {
    const page = await openOn(SETTINGS);
    await page.page.click('#settings-rail [data-sec="wrap"]');
    await page.page.click('.settings-head [data-action="view-setup"]');
    await page.page.click('#settings-btn');
    await page.tick(0);
    assert.equal(await page.shown('#sec-wrap'), true);
    await page.page.click('#help-btn');
    await page.tick(0);
    assert.equal(await page.shown('#sec-help'), true);
    await page.page.click('#settings-rail [data-sec="wrap"]');
    await page.page.click('#sec-wrap .guide-card');
    await page.tick(0);
    assert.equal(await page.shown('#sec-help'), true);
    assert.equal(await page.page.$eval('#qa-wrap', (n) => n.open), true);
    assert.equal(await page.page.$eval('#qa-delete', (n) => n.open), false);
    await page.close();
  });
});

describe('saving', () => {
  test('each control saves once per change, with the value it shows', async () => {
    const page = await openOn({ ...SETTINGS, queue_mode: 'wait' });
    await page.page.click('#settings-rail [data-sec="offload"]');
    await page.page.click('.set-advanced > summary');
    const changes = [
      ['#datefmt-seg [data-dfmt="yymmdd"]', 'set_date_format', { format: 'yymmdd' }],
      ['#cards-seg [data-cmode="all"]', 'set_cards_at_a_time', { mode: 'all' }],
      ['#set-cardlog', 'set_card_log', { enabled: true }],
      ['#settings-rail [data-sec="wrap"]', null],
      ['#set-ff', 'set_fake_format', { enabled: true }],
      ['#set-ff-single', 'set_wrap_single_copy', { enabled: true }],
    ];
    let before = 0;
    for (const [selector, command, args] of changes) {
      await page.page.click(selector);
      if (!command) continue;
      await page.tick(249);
      assert.equal((await commands(page)).length, before, `${selector}: saved before 250 ms`);
      await page.tick(1);
      const saved = await commands(page);
      assert.deepEqual(saved.slice(before), SAVES, selector);
      before = saved.length;
      assert.deepEqual((await page.calls(command)).at(-1), args, selector);
    }
    // The queue mode has no control: it goes back as it was read.
    assert.deepEqual(new Set((await page.calls('set_queue_mode')).map((a) => a.mode)), new Set(['wait']));
    assert.deepEqual(await page.calls('save_ntfy_topic'), Array(5).fill({ topic: '' }));
    await page.close();
  });

  test('typing a topic is one save, 250 ms after the last key', async () => {
    const page = await openOn(SETTINGS, {}, 'alerts');
    for (const key of ' velk-ops ') {
      await page.page.type('#set-ntfy', key);
      await page.tick(200);
    }
    assert.deepEqual(await page.calls('save_ntfy_topic'), []);
    await page.tick(50);
    assert.deepEqual(await page.calls('save_ntfy_topic'), [{ topic: 'velk-ops' }]);
    assert.deepEqual(await commands(page), SAVES);
    await page.close();
  });

  test('report paper saves at once, and only a change', async () => {
    const page = await openOn(SETTINGS, {}, 'offload');
    await page.page.click('#paper-seg [data-paper="a4"]');
    await page.page.click('#paper-seg [data-paper="letter"]');
    await page.page.click('#paper-seg [data-paper="letter"]');
    assert.deepEqual(await page.calls('set_report_paper'), [{ paper: 'letter' }]);
    await page.close();
  });

  test('the second wrap switch is inert while the first is off, and keeps its stored value', async () => {
    const page = await openOn({ ...SETTINGS, fake_format: false, wrap_single_copy: true }, {}, 'wrap');
    const child = () => page.page.$eval('#set-ff-single', (n) => [n.checked, n.disabled, n.closest('.check-row').inert]);
    assert.deepEqual(await child(), [true, true, true]);
    await page.page.click('#set-ff-single-row').catch(() => {});
    assert.deepEqual(await child(), [true, true, true]);
    await page.page.click('#set-ff');
    assert.deepEqual(await child(), [true, false, false]);
    await page.tick(250);
    assert.deepEqual(await page.calls('set_wrap_single_copy'), [{ enabled: true }]);
    await page.close();
  });

  test('a refused setter: what came before it is saved, an alert, and every control shows the file again', async () => {
    const onDisk = { ...SETTINGS, ntfy_topic: 'velk-kept', card_log: true };
    const page = await openOn(SETTINGS, { set_fake_format: { error: UNREADABLE } }, 'alerts');
    await page.setReply('load_settings', { value: onDisk });
    await page.page.type('#set-ntfy', 'new');
    await page.tick(250);
    assert.deepEqual(await commands(page), SAVES.slice(0, 5));
    assert.deepEqual(page.alerts.map((a) => a.message), [`Could not save that setting.\n\n${UNREADABLE}\n\nYour previous settings are still on disk, and the switches have been put back to match them.`]);
    assert.equal(await page.page.$eval('#set-ntfy', (n) => n.value), 'velk-kept');
    assert.equal(await page.page.$eval('#set-cardlog', (n) => n.checked), true);
    await page.close();
  });
});

describe('alerts', () => {
  test('Generate takes the topic from the system\'s random source, 16 characters after "velk-", and saves it', async () => {
    const page = await openOn(SETTINGS, {}, 'alerts');
    await page.page.evaluate(() => {
      window.randomAsked = 0;
      Math.random = () => { throw new Error('Math.random used for a secret'); };
      window.crypto.getRandomValues = (bytes) => {
        window.randomAsked += 1;
        for (let i = 0; i < bytes.length; i += 1) bytes[i] = i;
        return bytes;
      };
    });
    await page.page.click('[data-action="gen-ntfy"]');
    const topic = await page.page.$eval('#set-ntfy', (n) => n.value);
    assert.equal(topic, 'velk-0123456789abcdef');
    assert.equal(await page.page.evaluate(() => window.randomAsked), 1);
    await page.tick(250);
    assert.deepEqual(await page.calls('save_ntfy_topic'), [{ topic }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('Test reports the desktop and the phone apart, with the phone\'s own outcome', async () => {
    const cases = [
      [{ send_push: { error: 'the server answered 403 Forbidden' } }, 'velk-x',
        'Desktop: sent · Phone: failed (the server answered 403 Forbidden). If nothing appeared on screen, check the desktop\'s notification settings for Velk.'],
      [{ notify_done: { error: 'no bus' }, save_ntfy_topic: { error: UNREADABLE } }, ' velk-y ',
        'Desktop: failed · Phone: sent · the topic could not be saved - change it again in a moment'],
      [{ notify_done: { error: 'no bus' } }, '', 'Desktop: failed · Phone: no topic set'],
    ];
    for (const [replies, topic, line] of cases) {
      const page = await openOn({ ...SETTINGS, ntfy_topic: topic }, { machine_name: { value: 'Stage PC' }, ...replies }, 'alerts');
      await page.page.click('[data-action="test-alert"]');
      await page.tick(0);
      assert.equal(await page.text('#set-alert-result'), line);
      const body = 'Stage PC\nIf you can see this, alerts are working.';
      assert.deepEqual(await page.calls('notify_done'), [{ title: 'Velk: test alert', body }]);
      assert.deepEqual(await page.calls('send_push'), topic.trim() ? [{ topic: topic.trim(), title: 'Velk: test alert', body }] : []);
      assert.deepEqual(await page.calls('save_ntfy_topic'), topic.trim() ? [{ topic: topic.trim() }] : []);
      await page.close();
    }
  });
});

describe('maintenance and dots', () => {
  test('forgetting typed names asks, clears and recounts; a refusal changes nothing', async () => {
    for (const [reply, count, alert] of [[{ value: 3 }, 'Nothing stored', []], [{ error: 'disk full' }, '1 client · 2 projects stored', ['Could not clear the history.\n\ndisk full']]]) {
      const page = await openOn({ ...SETTINGS, clients: ['A'], projects: ['B', 'C'] }, { clear_history: reply }, 'maintenance');
      await page.page.click('[data-action="clear-history"]');
      await page.tick(0);
      assert.equal(await page.text('#ask-title'), 'Forget the client and shoot names Velk suggests as you type, on this computer? This cannot be undone.');
      await page.page.click('#ask-modal .btn-primary');
      await page.tick(0);
      assert.deepEqual(await page.calls('clear_history'), [{}]);
      assert.equal(await page.text('#hist-count'), count);
      assert.deepEqual(page.alerts.map((a) => a.message), alert);
      await page.close();
    }
  });

  test('the click that uses a feature clears its dot, and the header dot once nothing under it is new', async () => {
    const page = await openOn({ ...SETTINGS, seen_features: ['contact-btn'] });
    const dots = () => page.page.$$eval('.feature-dot', (n) => n.map((d) => d.parentElement.closest('[id]').id).sort());
    assert.deepEqual(await dots(), ['set-cardlog-row', 'set-theme-row', 'settings-btn']);
    await page.page.click('#theme-seg [data-theme="dark"]');
    assert.deepEqual(await dots(), ['set-cardlog-row', 'settings-btn']);
    assert.deepEqual(await page.calls('mark_features_seen'), [{ ids: ['set-theme'] }]);
    await page.page.click('#settings-rail [data-sec="offload"]');
    await page.page.click('#set-cardlog');
    assert.deepEqual(await dots(), []);
    assert.deepEqual(await page.calls('mark_features_seen'), [{ ids: ['set-theme'] }, { ids: ['set-cardlog'] }]);
    await page.close();
  });

  test('the news switch lives in local storage and hides the corner at once', async () => {
    const message = { id: 'n1', eyebrow: '', body: 'Hello', cta_label: '', cta_url: '', from: '2026-01-01', to: '2026-12-31', brand: '' };
    const page = await openOn(SETTINGS, { news_messages: { value: [message] } }, 'maintenance');
    const hidden = () => page.page.$eval('#news-corner', (n) => n.hidden);
    assert.equal(await hidden(), false);
    await page.page.click('#set-promo');
    assert.equal(await page.page.evaluate(() => localStorage.getItem('velk.promo.on')), '0');
    assert.equal(await hidden(), true);
    await page.page.click('#set-promo');
    assert.equal(await hidden(), false);
    await page.close();
  });
});

describe('the look', () => {
  // The window's usual size and its smallest.
  const SIZES = [{ width: 1200, height: 880 }, { width: 720, height: 600 }];

  test('every wide segmented control has segments of one width', async () => {
    for (const viewport of SIZES) {
      const page = await chrome.open({ viewport });
      for (const section of ['appearance', 'offload']) {
        await page.run('settings/settings.js', (m, s) => m.openSettingsPage(s), section);
        const widths = await page.page.$$eval('.settings-section:not([hidden]) .seg-wide', (segs) => segs.map((seg) =>
          [seg.id, [...seg.children].map((b) => Math.round(b.getBoundingClientRect().width))]));
        assert.ok(widths.length > 0, section);
        for (const [id, each] of widths) assert.equal(new Set(each).size, 1, `${id} at ${viewport.width} px: ${each.join(', ')}`);
      }
      await page.close();
    }
  });

  test('guide cards in one row have their titles at one height', async () => {
    let uneven = 0;
    for (const viewport of SIZES) {
      const page = await chrome.open({ viewport });
      await page.run('settings/settings.js', (m) => m.openSettingsPage('offload'));
      const rows = await page.page.$$eval('.settings-section:not([hidden]) .guide-card', (cards) => {
        const byRow = new Map();
        for (const card of cards) {
          const top = Math.round(card.getBoundingClientRect().top);
          if (!byRow.has(top)) byRow.set(top, []);
          byRow.get(top).push({
            title: Math.round(card.querySelector('.guide-title').getBoundingClientRect().top) - top,
            words: Math.round(card.querySelector('.guide-line').getBoundingClientRect().height),
          });
        }
        return [...byRow.values()].filter((row) => row.length > 1);
      });
      uneven += rows.filter((row) => new Set(row.map((c) => c.words)).size > 1).length;
      for (const row of rows) assert.equal(new Set(row.map((c) => c.title)).size, 1, `${viewport.width} px: ${JSON.stringify(row)}`);
      await page.close();
    }
    // A row whose lines wrap to different lengths is where a centred title shows.
    assert.ok(uneven > 0, 'no row of cards of different heights to look at');
  });
});
