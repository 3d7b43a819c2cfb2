// The news corner in headless Chromium with the stand-in bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

// Today is 2026-09-19.
const message = (id, extra = {}) => ({ id, eyebrow: '', body: `Body ${id}`, cta_label: '', cta_url: '', from: '2026-09-01', to: '2026-09-30', brand: '', ...extra });

const corner = (page) => page.page.$eval('#news-corner', (n) => (n.hidden ? null : {
  text: [...n.querySelectorAll('p, button')].map((p) => p.textContent),
  branded: !!n.querySelector('.is-dranfel'),
}));

test('a message is text whatever it holds; only an https link is offered, and opens outside', async () => {
  const hostile = message('x', {
    eyebrow: '<b>New</b>', body: 'Hi <script>window.ran = 1</script><img src=x onerror="window.ran = 2">',
    cta_label: 'Read more', cta_url: 'https://www.velk.example/news',
  });
  const page = await chrome.open({ replies: { news_messages: { value: [hostile] } } });
  assert.deepEqual(await corner(page), {
    text: ['<b>New</b>', 'Hi <script>window.ran = 1</script><img src=x onerror="window.ran = 2">', 'Read more', ''], branded: false,
  });
  assert.equal(await page.page.$$eval('#news-corner script, #news-corner b, #news-corner img:not(.news-icon)', (n) => n.length), 0);
  assert.equal(await page.page.evaluate(() => window.ran), undefined);
  await page.page.waitForFunction(() => document.querySelector('#news-corner .news-icon').complete);
  assert.deepEqual(page.missing, []);
  await page.page.click('#news-corner .news-action');
  assert.deepEqual(await page.calls('open_url'), [{ url: 'https://www.velk.example/news' }]);
  await page.close();

  const plain = await chrome.open({ replies: { news_messages: { value: [{ ...hostile, cta_url: 'http://www.velk.example/news' }] } } });
  assert.equal(await plain.page.$$eval('#news-corner .news-action', (n) => n.length), 0);
  await plain.close();
});

test('two live messages alternate by launch, the turn is counted, and a closed corner stays closed', async () => {
  const list = [message('old', { to: '2026-09-18' }), message('a'), message('b')];
  for (const [stored, shown, next] of [[null, 'Body a', '1'], ['1', 'Body b', '2'], ['garbage', 'Body a', '1']]) {
    const page = await chrome.open({ replies: { news_messages: { value: list } }, storage: stored === null ? {} : { 'velk-news-turn': stored } });
    assert.equal((await corner(page)).text[0], shown);
    assert.equal(await page.page.evaluate(() => localStorage.getItem('velk-news-turn')), next);
    await page.page.click('#news-corner .news-close');
    assert.equal(await corner(page), null);
    await page.run('news/news.js', (m) => m.renderNews({ running: false, cardBusy: false, cardAmber: false }));
    assert.equal(await corner(page), null);
    await page.close();
  }
});

test('quiet while a run goes; a branded message also while a card reads amber, and back once it has gone', async () => {
  const page = await chrome.open({ replies: { news_messages: { value: [message('d', { brand: 'dranfel', eyebrow: 'Meet Dranfel' })] } } });
  assert.deepEqual(await corner(page), { text: ['Dranfel', 'Meet Dranfel', 'Body d', ''], branded: true });
  const render = (facts) => page.run('news/news.js', (m, f) => m.renderNews(f), facts);
  await render({ running: true, cardBusy: false, cardAmber: false });
  assert.equal(await corner(page), null);
  await render({ running: false, cardBusy: false, cardAmber: true });
  assert.equal(await corner(page), null);
  await render({ running: false, cardBusy: false, cardAmber: false });
  assert.equal((await corner(page)).branded, true);
  await page.close();
});

test('a refused read shows nothing, and the browser preview asks nothing', async () => {
  const page = await chrome.open({ replies: { news_messages: { error: 'offline' } } });
  assert.equal(await corner(page), null);
  await page.close();
  const preview = await chrome.open({ preview: true });
  assert.equal(await corner(preview), null);
  assert.equal(await preview.page.evaluate(() => localStorage.getItem('velk-news-turn')), null);
  await preview.close();
});
