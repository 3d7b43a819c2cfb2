// Each card's "Copy to" box in headless Chromium with the stand-in bridge:
// adding by drop or folder, the one-role rule, a new card's starting list,
// presence, usual drives, changing and removing rows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startChromium } from '../../tests/page/support/browser.mjs';
import { GB, cardDrive, dragChip, drive } from '../../tests/page/support/drives_fixture.mjs';

let chrome;
before(async () => { chrome = await startChromium(); });
after(async () => { await chrome.close(); });

const a001 = cardDrive({ path: '/media/u/A001', label: 'A001', letter: 'A001', serial: '1' });
const b002 = cardDrive({ path: '/media/u/B002', label: 'B002', letter: 'B002', serial: '2' });
const raid = drive({ path: '/media/u/RAID', label: 'RAID', letter: 'RAID', free_bytes: 900 * GB });
const raid10 = drive({ path: '/media/u/RAID10', label: 'RAID10', letter: 'RAID10', free_bytes: 12 * GB });

const box = (page, i = 0) => page.page.$$eval('#card-list .dest-box', (nodes, at) => {
  const n = nodes[at];
  const all = (sel) => [...n.querySelectorAll(sel)].map((x) => x.textContent);
  return {
    heading: n.querySelector('.dest-count').textContent,
    rows: [...n.querySelectorAll('.dest-row')].map((r) => [r.querySelector('.dest-label').textContent, r.querySelector('.dest-path').textContent,
      r.querySelector('.dest-note') ? r.querySelector('.dest-note').textContent : '']),
    need: all('.dest-need').join(''),
    links: all('.dest-usual button, .dest-usual span'),
    add: n.querySelector('.dest-add') ? n.querySelector('.dest-add').textContent : null,
  };
}, i);
const dests = (page) => page.run('state/cards.js', (m) => m.cards.map((c) => c.dests.map((d) => d.path)));

// What `destination_info` says of each destination: every drive its own disk.
const facts = (paths, fields = {}) => paths.map((path) => ({
  path, key: `disk:${path.split('/').pop()}`, reachable: true, free_bytes: 100 * GB, cloud: null, problem: null,
  folder_missing: false, unknown: false, separate: true, ...fields,
}));
const ALL_FACTS = facts(['/media/u/RAID', '/media/u/RAID10', '/srv/x']);

async function withCards(replies, ...disks) {
  const page = await chrome.open({ replies: { drives: { value: [a001, b002, raid, raid10] }, destination_info: { value: ALL_FACTS }, ...replies } });
  await page.tick(0);
  for (const disk of disks) await dragChip(page, disk.path, '#card-list .card-slot');
  await page.tick(0);
  return page;
}

describe('adding destinations', () => {
  test('a chip dropped on a Copy to box becomes that card\'s destination, once; on two cards, on both', async () => {
    const page = await withCards({}, a001);
    assert.deepEqual(await box(page), { heading: 'No destination yet', rows: [], need: '', links: [], add: 'Drag a drive here, or choose a folder' });
    const drop = await dragChip(page, raid.path, '#card-list .dest-box');
    assert.deepEqual(drop.lit, ['dest-box is-target is-lit']);
    await dragChip(page, raid.path, '#card-list .dest-box');
    assert.deepEqual(await box(page), {
      heading: 'One copy · the card is kept', rows: [['RAID', '/media/u/RAID · 900 GB free', '']], need: '',
      links: ['Make these my usual drives'], add: 'Drag another drive here, or choose a folder',
    });
    await dragChip(page, raid10.path, '#card-list .dest-box');
    // No promise before the program has said which disks hold them.
    assert.equal((await box(page)).heading, 'Checking the drives…');
    await page.tick(300);
    assert.equal((await box(page)).heading, 'Two copies · safe to format once verified');
    // "/media/u/RAID" and "/media/u/RAID10" are two drives, each with its own free space.
    assert.deepEqual((await box(page)).rows.map((r) => r[1]), ['/media/u/RAID · 900 GB free', '/media/u/RAID10 · 12 GB free']);
    await dragChip(page, b002.path, '#card-list .card-slot');
    await page.tick(0);
    assert.deepEqual(await dests(page), [['/media/u/RAID', '/media/u/RAID10'], ['/media/u/RAID', '/media/u/RAID10']]);
    await dragChip(page, raid.path, '#card-list .card-row:nth-child(2) .dest-box');
    assert.deepEqual(await dests(page), [['/media/u/RAID', '/media/u/RAID10'], ['/media/u/RAID', '/media/u/RAID10']]);
    // Each change of a list asks the card's status again with its own list.
    assert.deepEqual((await page.calls('card_status')).at(-1), { path: '/media/u/B002', destinations: ['/media/u/RAID', '/media/u/RAID10'] });
    await page.close();
  });

  test('a card or a folder inside a card is refused as a destination, by name', async () => {
    const page = await withCards({ pick_folder: [{ value: '/media/u/A001/backup' }, { value: '/media/u/RAID/../A001' }, { value: null }] }, a001, b002);
    await dragChip(page, b002.path, '#card-list .dest-box');
    assert.equal(await page.text('#app-notice'), '"B002" is a card in this offload, so it cannot also be a destination.');
    await page.page.click('#card-list .dest-add');
    await page.tick(0);
    assert.equal(await page.text('#app-notice'), '"backup" is a card in this offload, so it cannot also be a destination.');
    await page.page.click('#card-list .dest-add');
    await page.tick(0);
    assert.equal(await page.text('#app-notice'), "This folder path contains '..', which would put the footage somewhere else. Choose the folder again.");
    await page.page.click('#card-list .dest-add');
    await page.tick(0);
    assert.deepEqual(await dests(page), [[], []]);
    assert.deepEqual(await page.calls('pick_folder'), [{}, {}, {}]);
    await page.close();
  });

  test('a new card made from a drive the last card copied to starts without it, and says so', async () => {
    // B002 copied to RAID and A001, then left; A001 comes in as a card.
    const page = await withCards({}, b002);
    await dragChip(page, raid.path, '#card-list .dest-box');
    await dragChip(page, a001.path, '#card-list .dest-box');
    await page.page.click('#card-list .card-remove');
    await dragChip(page, a001.path, '#card-list .card-slot');
    await page.tick(0);
    assert.equal(await page.text('#app-notice'), '"A001" was a destination last time. It is a card now, so nothing is copied to it.');
    assert.deepEqual(await dests(page), [['/media/u/RAID']]);
    await page.close();
  });
});

describe('presence', () => {
  test('destinations are checked 300 ms after the last change; a missing drive is said and not counted', async () => {
    const page = await withCards({ dest_presence: { value: [
      { path: '/media/u/RAID', state: 'here' }, { path: '/media/u/RAID10', state: 'no-drive' }, { path: '/srv/x', state: 'unknown' },
    ] } }, a001);
    await dragChip(page, raid.path, '#card-list .dest-box');
    await page.tick(100);
    await dragChip(page, raid10.path, '#card-list .dest-box');
    await page.run('state/cards.js', async (m) => {
      const d = await import('/destinations/destinations.js');
      d.addCardDest(m.cards[0], { path: '/srv/x', label: 'x', kind: 'folder' });
    });
    await page.tick(299);
    assert.deepEqual(await page.calls('dest_presence'), []);
    await page.tick(1);
    const asked = { paths: ['/media/u/RAID', '/media/u/RAID10', '/srv/x'] };
    assert.deepEqual(await page.calls('dest_presence'), [asked]);
    assert.deepEqual(await page.calls('destination_info'), [asked]);
    const shown = await box(page);
    assert.equal(shown.heading, 'Two copies · safe to format once verified');
    assert.deepEqual(shown.rows.map((r) => r[2]), ['', 'Not plugged in. Nothing is copied here until it is back.', '']);
    await page.close();
  });

  test('the heading counts drives, not folders: two folders on one disk, or a folder in memory, are one copy', async () => {
    const onOneDisk = facts(['/media/u/RAID', '/media/u/RAID10'], { key: 'disk:sdb' });
    const page = await withCards({ destination_info: [{ value: onOneDisk }, { value: [...onOneDisk.slice(0, 1), ...facts(['/srv/x'], { separate: false })] }] }, a001);
    await dragChip(page, raid.path, '#card-list .dest-box');
    await dragChip(page, raid10.path, '#card-list .dest-box');
    await page.tick(300);
    assert.equal((await box(page)).heading, 'One copy · the card is kept');
    await page.page.click('#card-list .dest-row:nth-child(2) .dest-remove');
    await page.run('state/cards.js', async (m) => {
      const d = await import('/destinations/destinations.js');
      d.addCardDest(m.cards[0], { path: '/srv/x', label: 'x', kind: 'folder' });
    });
    await page.tick(300);
    assert.equal((await box(page)).heading, 'One copy · the card is kept');
    assert.doesNotMatch(await page.page.evaluate(() => document.body.innerText), /safe to format/i);
    await page.close();
  });
});

describe('changing and removing rows', () => {
  test('Change opens the chooser at the row; a card\'s folder is refused; removing the last row of a waiting card sends it back', async () => {
    const page = await withCards({ pick_folder: [{ value: '/media/u/B002/x' }, { value: '/srv/Day.1' }] }, a001, b002);
    await dragChip(page, raid.path, '#card-list .dest-box');
    await page.page.click('#card-list .dest-change');
    await page.tick(0);
    assert.equal(await page.text('#app-notice'), 'That folder is a card in this offload, so it cannot also be a destination.');
    await page.page.click('#card-list .dest-change');
    await page.tick(0);
    assert.deepEqual(await page.calls('pick_folder'), [{ start: '/media/u/RAID' }, { start: '/media/u/RAID' }]);
    assert.deepEqual((await box(page)).rows, [['Day.1', '/srv/Day.1', '']]);
    await page.run('state/cards.js', (m) => { Object.assign(m.cards[0], { inQueue: true, hold: false }); });
    await page.page.click('#card-list .dest-remove');
    assert.deepEqual(await page.run('state/cards.js', (m) => [m.cards[0].inQueue, m.cards[0].hold, m.cards[0].needsDest]), [false, true, true]);
    assert.equal((await box(page)).need, 'Add a destination before adding this card to the queue.');
    await page.close();
  });

  test('usual drives: saved from a card, offered back, and a refusal changes nothing', async () => {
    const page = await withCards({ set_usual_destinations: [{ error: 'disk full' }, { value: ['/media/u/RAID', '/media/u/RAID10'] }] }, a001);
    await dragChip(page, raid.path, '#card-list .dest-box');
    await dragChip(page, raid10.path, '#card-list .dest-box');
    const save = async () => { await page.page.click('#card-list .dest-usual button'); await page.tick(0); };
    await save();
    assert.equal(await page.text('#app-notice'), 'Could not save the usual drives. disk full');
    assert.deepEqual((await box(page)).links, ['Make these my usual drives']);
    await save();
    assert.deepEqual(await page.calls('set_usual_destinations'), [{ paths: ['/media/u/RAID', '/media/u/RAID10'] }, { paths: ['/media/u/RAID', '/media/u/RAID10'] }]);
    assert.deepEqual((await box(page)).links, ['Your usual drives']);
    await page.page.click('#card-list .dest-remove');
    assert.deepEqual((await box(page)).links, ['Back to usual drives', 'Make these my usual drives']);
    assert.equal(await page.page.$eval('#card-list .dest-usual button', (n) => n.title), 'RAID, RAID10');
    await page.page.click('#card-list .dest-usual button');
    assert.deepEqual(await dests(page), [['/media/u/RAID', '/media/u/RAID10']]);
    await page.close();
  });

  test('a card with settings from a last session starts on them; a held path is marked and stays', async () => {
    const page = await chrome.open({ replies: {
      drives: { value: [a001] },
      load_settings: { value: { destinations: ['/srv/Day/../Other', '/srv/Backup'], usual_destinations: [], card_contents: 'full', hidden_drives: [] } },
    } });
    await page.tick(0);
    await dragChip(page, a001.path, '#card-list .card-slot');
    await page.tick(0);
    assert.deepEqual((await box(page)).rows, [
      ['Other', '/srv/Day/../Other', "This folder path contains '..', which would put the footage somewhere else. Choose the folder again. Nothing is copied there until you do."],
      ['Backup', '/srv/Backup', ''],
    ]);
    await page.close();
  });
});
