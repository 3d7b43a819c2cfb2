// Contact us, Rate Velk, the mailing list and the invitations, in headless
// Chromium with the stand-in bridge.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { SETTINGS } from '../../tests/page/support/settings.mjs';

const UNREADABLE = 'Your settings could not be read just now, so nothing was changed. Try again in a moment.';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

async function openOn(section, replies = {}, settings = SETTINGS) {
  const page = await chrome.open({ replies: { load_settings: { value: settings }, ...replies } });
  await page.run('settings/settings.js', (m, s) => m.openSettingsPage(s), section);
  return page;
}

async function typeInto(page, selector, text) {
  await page.page.$eval(selector, (n) => { n.value = ''; });
  if (text) await page.page.type(selector, text);
}

describe('Contact us', () => {
  test('the address and the message are checked before anything is sent', async () => {
    const page = await openOn('contact');
    for (const [email, message, status] of [
      ['ana@studio', 'Hello', 'An email address is needed so a reply can reach you.'],
      ['@b.c', 'Hello', 'An email address is needed so a reply can reach you.'],
      ['a@b.c', '   \n ', 'The message box is empty.'],
    ]) {
      await typeInto(page, '#ct-email', email);
      await typeInto(page, '#ct-msg', message);
      await page.page.click('#ct-send');
      assert.equal(await page.text('#ct-status'), status, email);
    }
    assert.deepEqual(await page.calls('send_contact'), []);
    await page.close();
  });

  test('a send goes straight to the program; success empties the message, a refusal names the address to write to', async () => {
    const page = await openOn('contact', { send_contact: [{ hold: true }, { error: 'the server answered 500 Internal Server Error' }] });
    await page.page.type('#ct-name', ' Ana ');
    await page.page.type('#ct-email', ' a@b.c ');
    await page.page.click('#ct-kind-seg [data-ctkind="Bug report"]');
    await page.page.type('#ct-msg', 'It <b>froze</b>.');
    await page.page.click('#ct-send');
    assert.equal(await page.text('#ct-status'), 'Sending…');
    assert.equal(await page.page.$eval('#ct-send', (n) => n.disabled), true);
    await page.release('send_contact', { value: null });
    await page.tick(0);
    assert.equal(await page.text('#ct-status'), 'Sent. Thank you - the reply will go to a@b.c.');
    assert.deepEqual(await page.page.$eval('#ct-msg', (n) => n.value), '');
    assert.equal(await page.page.$eval('#ct-send', (n) => n.disabled), false);
    // Clicking the chosen kind again clears it.
    await page.page.click('#ct-kind-seg [data-ctkind="Bug report"]');
    await page.page.type('#ct-msg', 'Again');
    await page.page.click('#ct-send');
    await page.tick(0);
    assert.equal(await page.text('#ct-status'), 'Could not send just now. Email us instead: hello@velk.example');
    assert.equal(await page.page.$eval('#ct-msg', (n) => n.value), 'Again');
    assert.deepEqual(await page.calls('send_contact'), [
      { name: 'Ana', email: 'a@b.c', kind: 'Bug report', message: 'It <b>froze</b>.' },
      { name: 'Ana', email: 'a@b.c', kind: '', message: 'Again' },
    ]);
    await page.close();
  });
});

describe('Rate Velk', () => {
  test('the private note is never published, carries the one-tap answer, and a later set_rated failure is no failure', async () => {
    const page = await openOn('rate', { set_rated: { error: UNREADABLE } });
    await page.page.click('[data-action="send-rating"]');
    assert.equal(await page.text('#rate-status'), 'Please write a line, so there is something to send.');
    assert.equal(await page.focusedId(), 'rate-msg');
    await page.page.type('#rate-msg', '  Faster verify please  ');
    await page.page.type('#rate-name', 'Ana');
    await page.page.type('#rate-co', 'DIT');
    await page.page.click('#rate-prev-seg [data-prev="A paid offload app"]');
    assert.equal(await page.focusedId(), 'rate-prev-which');
    await page.page.type('#rate-prev-which', 'Old tool');
    await page.page.click('#rate-prev-seg [data-prev="Nothing, this is my first"]');
    assert.deepEqual(await page.page.$eval('#rate-prev-which', (n) => [n.hidden, n.value]), [true, '']);
    await page.page.click('#rate-prev-seg [data-prev="Another free app"]');
    await page.page.type('#rate-prev-which', 'CopyTool');
    await page.page.click('[data-action="send-rating"]');
    await page.tick(0);
    assert.deepEqual(await page.calls('send_feedback'), [{
      rating: 0, message: 'Faster verify please', name: 'Ana', company: 'DIT', email: '', publish: false,
      previous: 'Another free app (CopyTool)', source: 'app-settings',
    }]);
    assert.deepEqual(await page.calls('set_rated'), [{ rated: true }]);
    assert.equal(await page.text('#rate-status'), 'Thank you. That has gone straight to Yusk, and he reads every one.');
    assert.deepEqual(await page.page.evaluate(() => ['rate-msg', 'rate-prev-which'].map((id) => document.getElementById(id).value)), ['', '']);
    assert.equal(await page.page.$$eval('#rate-prev-seg .is-on', (n) => n.length), 0);
    assert.equal(await page.shown('#rate-after'), true);
    await page.close();
  });

  test('a refused note keeps every word and invites a retry; nothing is marked rated', async () => {
    const page = await openOn('rate', { send_feedback: { error: 'Could not resolve host' } });
    await page.page.type('#rate-msg', 'Keep me');
    await page.page.click('[data-action="send-rating"]');
    await page.tick(0);
    assert.equal(await page.text('#rate-status'), 'Could not reach the server just now. Please try again in a moment.');
    assert.equal(await page.page.$eval('#rate-msg', (n) => n.value), 'Keep me');
    assert.deepEqual(await page.calls('set_rated'), []);
    assert.equal(await page.shown('#rate-after'), false);
    await page.close();
  });

  test('"Copy my words" opens the review page either way, and claims a copy only when there was one', async () => {
    for (const [clipboard, line] of [
      ['works', 'Your words are copied. Paste them into the review box on Trustpilot, and add your stars there.'],
      ['refused', 'Trustpilot is open in your browser. Add your stars and a line there.'],
    ]) {
      const page = await openOn('rate');
      await page.page.evaluate((how) => {
        window.copied = null;
        Object.defineProperty(navigator, 'clipboard', {
          configurable: true,
          value: { writeText: async (t) => { if (how === 'refused') throw new Error('denied'); window.copied = t; } },
        });
        document.execCommand = () => false;
      }, clipboard);
      await page.page.type('#rate-msg', 'Solid');
      await page.page.click('[data-action="send-rating"]');
      await page.tick(0);
      await page.page.click('[data-action="rate-after-trustpilot"]');
      await page.tick(0);
      assert.equal(await page.text('#rate-after-line'), line);
      assert.equal(await page.page.evaluate(() => window.copied), clipboard === 'works' ? 'Solid' : null);
      assert.deepEqual(await page.calls('open_url'), [{ url: 'https://www.trustpilot.com/review/velk.example' }]);
      await page.close();
    }
  });
});

describe('the mailing list', () => {
  test('Settings: refused addresses, then joined without showing the address', async () => {
    const page = await openOn('alerts');
    for (const email of ['@ab.c', 'a@bc']) {
      await typeInto(page, '#set-updates', email);
      await page.page.click('[data-action="join-updates"]');
      assert.equal(await page.text('#upd-status'), 'Please enter an email address so we know where to send it.');
      assert.equal(await page.focusedId(), 'set-updates');
    }
    await typeInto(page, '#set-updates', 'a@b.cd');
    await page.page.click('[data-action="join-updates"]');
    await page.tick(0);
    assert.deepEqual(await page.calls('subscribe_updates'), [{ email: 'a@b.cd', source: 'app-settings' }]);
    assert.deepEqual(await page.calls('set_updates_email'), [{ email: 'a@b.cd' }]);
    assert.deepEqual([await page.shown('#upd-join'), await page.shown('#upd-joined')], [false, true]);
    assert.equal(await page.text('#upd-status'), 'Check your inbox and open the email from Yusk to confirm.');
    await page.close();
  });

  test('the row follows the settings each time Settings opens', async () => {
    const page = await openOn('alerts', {}, { ...SETTINGS, updates_email: 'a@b.cd' });
    assert.deepEqual([await page.shown('#upd-join'), await page.shown('#upd-joined')], [false, true]);
    assert.equal(await page.page.evaluate(() => document.getElementById('sec-alerts').textContent.includes('a@b.cd')), false);
    await page.close();
  });
});

describe('the invitations', () => {
  const shownInvites = async (page) => (await page.page.$$eval('.invite', (n) => n.filter((x) => !x.hidden).map((x) => x.id)));

  test('after a verified run: the rating when due, else the mailing list, once per run', async () => {
    for (const [settings, counted, invite] of [
      [{ verified_offloads: 3 }, 4, ['invite-updates']],
      [{ verified_offloads: 4 }, 5, ['invite-rate']],
      [{ verified_offloads: 4, rated: true, rate_asked_at: 5 }, 14, ['invite-updates']],
      [{ verified_offloads: 14, rated: true, rate_asked_at: 5 }, 15, ['invite-rate']],
      [{ verified_offloads: 6, updates_asked: true }, { error: 'no count' }, ['invite-rate']],
      [{ verified_offloads: 2, updates_email: 'a@b.cd' }, 3, []],
    ]) {
      const record = { ...SETTINGS, ...settings };
      const page = await chrome.open({ replies: { load_settings: { value: record }, note_verified_offload: typeof counted === 'number' ? { value: counted } : counted } });
      await page.run('contact/contact.js', (m) => m.considerInvites());
      await page.run('contact/contact.js', (m) => m.considerInvites());
      assert.deepEqual(await shownInvites(page), invite, JSON.stringify(settings));
      assert.equal((await page.calls('note_verified_offload')).length, 1);
      if (invite[0] === 'invite-rate') {
        assert.match(await page.text('#invite-rate-line'), settings.rate_asked_at ? /^You have run 15 verified offloads now,/ : /^You have run [56] verified offloads\. If/);
      }
      await page.close();
    }
  });

  test('the start-up check shows a due rating without counting, and counts as the run\'s invitation', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: { ...SETTINGS, verified_offloads: 7 } } } });
    await page.tick(3500);
    assert.deepEqual(await shownInvites(page), ['invite-rate']);
    assert.deepEqual(await page.calls('note_verified_offload'), []);
    await page.run('contact/contact.js', (m) => m.considerInvites());
    assert.deepEqual(await page.calls('note_verified_offload'), []);
    await page.page.click('[data-action="invite-rate-dismiss"]');
    assert.deepEqual(await page.calls('set_rated'), [{ rated: true }]);
    assert.deepEqual(await shownInvites(page), []);
    await page.close();
  });

  test('joining from the card, and "Not now" answering it for good', async () => {
    const page = await chrome.open({ replies: { load_settings: { value: SETTINGS }, subscribe_updates: [{ error: 'offline' }, { value: null }] } });
    await page.run('contact/contact.js', (m) => m.considerInvites());
    await page.page.type('#invite-email', 'a@b.cd');
    await page.page.click('[data-action="invite-join"]');
    await page.tick(0);
    assert.equal(await page.text('#invite-status'), 'Could not reach the server just now. You can join later in Settings, under Alerts.');
    await page.page.click('[data-action="invite-join"]');
    await page.tick(0);
    assert.equal(await page.text('#invite-updates .invite-title'), 'Check your inbox');
    assert.deepEqual(await page.calls('subscribe_updates'), [{ email: 'a@b.cd', source: 'app-offload' }, { email: 'a@b.cd', source: 'app-offload' }]);
    await page.close();

    const later = await chrome.open({ replies: { load_settings: { value: SETTINGS } } });
    await later.run('contact/contact.js', (m) => m.considerInvites());
    await later.page.click('[data-action="invite-dismiss"]');
    assert.deepEqual(await later.calls('set_updates_asked'), [{ asked: true }]);
    assert.deepEqual(await shownInvites(later), []);
    await later.close();
  });
});
