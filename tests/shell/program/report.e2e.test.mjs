// Session reports on the real program under the test display: the PDF reads
// as the page does (no letters lost to ligatures, names with direction
// controls in the order they are stored, a long drive name at full scale),
// and closing the window right after a report for six drives leaves every
// drive with its PDF or a line in the PDF log saying why, and no temporary
// file anywhere.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { e2eSkipReason, scratchDir, startProgram, waitForPage } from '../../page/support/program.mjs';

const PDFTOTEXT = '/usr/bin/pdftotext';
const skip = e2eSkipReason() ?? (fs.existsSync(PDFTOTEXT) ? null : `${PDFTOTEXT} is missing (Debian package poppler-utils)`);

const RLO = '\u202E';
// Stored as "evil", the override, "gpj.MP4": shown unguarded, it reads "evil4PM.jpg".
const EVIL_FILE = `CLIP/evil${RLO}gpj.MP4`;
const EVIL_CARD = `A${RLO}100`;
const SHOWN_FILE = 'CLIP/evil<U+202E>gpj.MP4';
const SHOWN_CARD = 'A<U+202E>100';
const LONG_LABEL = `SHUTTLE_${'0123456789'.repeat(19)}AB`;  // 200 characters, no break

function filesUnder(root) {
  return fs.readdirSync(root, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(root, entry.name);
    return entry.isDirectory() ? filesUnder(full) : [full];
  });
}

const pdfOf = (html) => html.replace(/\.html$/, '.pdf');
const pdfText = (file, ...args) => execFileSync(PDFTOTEXT, [...args, file, '-'], { encoding: 'utf8' });

// A PDF written to the end.
function isWholePdf(file) {
  if (!fs.existsSync(file)) return false;
  const bytes = fs.readFileSync(file);
  return bytes.subarray(0, 5).toString('latin1') === '%PDF-' && bytes.toString('latin1').trimEnd().endsWith('%%EOF');
}

// The height of each word of the PDF's first page, by word, from pdftotext -bbox.
function wordHeights(file) {
  const xhtml = pdfText(file, '-bbox', '-f', '1', '-l', '1');
  const heights = new Map();
  for (const m of xhtml.matchAll(/<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<\/word>/g))
    if (!heights.has(m[3])) heights.set(m[3], Number(m[2]) - Number(m[1]));
  return heights;
}

// Drives (folders) with a session folder each, holding one card's proof
// files; answers the report request for them.
function sessionOn(root, labels) {
  const csv = ['file,size_bytes,xxh3_128,modified_utc,verified',
    `${EVIL_FILE},1048576,0123456789abcdef0123456789abcdef,2025-01-02T03:04:05Z,yes`,
    'DCIM/IMG_0001.JPG,2048,0123456789abcdef0123456789abcdef,2025-01-02T03:04:05Z,yes'].join('\n') + '\n';
  const drives = labels.map((label, i) => {
    const drive = path.join(root, `drive-${i}`);
    const session = path.join(drive, 'Acme', '2025-01-02_Spot');
    const card = path.join(session, 'A100');
    fs.mkdirSync(path.join(card, '_verification'), { recursive: true });
    fs.writeFileSync(path.join(card, '_verification', 'checksums.csv'), csv);
    return { label, drive, session, card };
  });
  return {
    drives,
    request: {
      client: 'Acme', project: 'Spot', date: '2025-01-02', verdict: 'single',
      cards: [{ name: EVIL_CARD, camera: 'FX6', files: 2, bytes: 1050624, verified_copies: 1, dest_count: drives.length,
        card_dirs: drives.map((d) => d.card) }],
      destinations: drives.map((d) => ({
        label: d.label, path: d.drive, status: 'verified', independence: 'disk:1', session_dirs: [d.session],
      })),
      local_stamp: '20250102-140503',
    },
  };
}

describe('session reports on the real program', { skip: skip ?? false }, () => {
  let scratch;
  let tmp;
  let program;
  let browser;
  const logFile = () => path.join(program.home, 'torvel-offload', 'report-pdf.log');
  const logLines = () => (fs.existsSync(logFile()) ? fs.readFileSync(logFile(), 'utf8').split('\n').filter(Boolean) : []);
  const writeReport = (session) => browser.execute((s) => window.velk.invoke('write_session_report', { session: s }), session);

  before(async () => {
    scratch = scratchDir('velk-report-e2e-');
    tmp = path.join(scratch, 'tmp');
    fs.mkdirSync(tmp);
    // The program's temporary folder, so the test sees every temporary PDF.
    program = await startProgram({ env: { TMPDIR: tmp } });
    browser = program.browser;
    await waitForPage(browser);
  });

  after(async () => {
    if (program) await program.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('the PDF keeps every letter, shows direction controls where they stand, and a long drive name at full scale', async () => {
    const { request } = sessionOn(path.join(scratch, 'one'), ['SHORT', LONG_LABEL]);
    const written = await writeReport(request);
    assert.deepEqual(written.problems, []);
    assert.equal(written.paths.length, 2);
    const pdfs = written.paths.map(pdfOf);
    await browser.waitUntil(async () => logLines().length >= 2,
      { timeout: 60000, interval: 250, timeoutMsg: 'the PDFs were not logged' });
    assert.deepEqual(logLines().map((line) => line.replace(/^\d+ /, '')), pdfs.map((pdf) => `PDF written: ${pdf}`));

    const html = fs.readFileSync(written.paths[0], 'utf8');
    assert.ok(!html.includes(RLO), 'no direction control reaches the page');
    assert.ok(html.includes('<bdi>CLIP/evil<span class="ctl">&lt;U+202E&gt;</span>gpj.MP4</bdi>'));

    const text = pdfText(pdfs[0]).replace(/\s+/g, ' ');
    for (const words of ['Formatting the card', 'free card offloading', SHOWN_FILE, SHOWN_CARD])
      assert.ok(text.includes(words), `"${words}" is not in the PDF's text:\n${text}`);
    assert.ok(!text.includes(RLO) && !text.includes('4PM.jpg'), 'a name reads in the order it is stored');
    // Filed by its real name: among the video, before the photos (the
    // spaced capitals of the bands come out as single letters).
    const packed = text.replace(/ /g, '');
    const [video, file, photos] = ['VIDEO', SHOWN_FILE, 'PHOTOS'].map((words) => packed.indexOf(words));
    assert.ok(video >= 0 && video < file && file < photos, packed);

    // The drive's 200-character name wraps; nothing shrinks the page to fit it.
    const short = wordHeights(pdfs[0]);
    const long = wordHeights(pdfs[1]);
    assert.ok(pdfText(pdfs[1]).replace(/\s+/g, '').includes(`FILESON${LONG_LABEL}`));
    for (const word of ['Formatting', 'footage', 'Acme']) {
      assert.ok(short.has(word) && long.has(word), `"${word}" is not on the first page`);
      assert.ok(Math.abs(long.get(word) - short.get(word)) < 0.01 * short.get(word),
        `"${word}" is ${long.get(word)} high beside the long name, ${short.get(word)} beside the short one`);
    }
  });

  test('closing the window right after a report for six drives leaves each its PDF or a logged reason, and no temporary file', async () => {
    const { drives, request } = sessionOn(path.join(scratch, 'six'), ['D1', 'D2', 'D3', 'D4', 'D5', 'D6']);
    const logged = logLines().length;
    // The reply, then the window closes at once, as the operator's close button does.
    const written = await browser.execute(async (s) => {
      const reply = await window.velk.invoke('write_session_report', { session: s });
      setTimeout(() => window.close(), 0);
      return reply;
    }, request);
    assert.equal(written.paths.length, 6);
    await new Promise((resolve, reject) => {
      const until = Date.now() + 90000;
      const look = () => {
        if (!program.running()) resolve();
        else if (Date.now() > until) reject(new Error('the program did not end after its window closed'));
        else setTimeout(look, 200);
      };
      look();
    });

    const lines = logLines().slice(logged).map((line) => line.replace(/^\d+ /, ''));
    for (const report of written.paths) {
      const pdf = pdfOf(report);
      const about = lines.filter((line) => line === `PDF written: ${pdf}` || line.startsWith(`${pdf}: `));
      assert.equal(about.length, 1, `${pdf}: ${JSON.stringify(lines)}`);
      if (isWholePdf(pdf)) assert.equal(about[0], `PDF written: ${pdf}`);
      else {
        assert.ok(!fs.existsSync(pdf), `${pdf} is there but not whole`);
        assert.match(about[0], /: the app is closing; no PDF$|: no PDF \(/);
      }
    }
    const left = [...filesUnder(tmp).filter((f) => path.basename(f).startsWith('velk-report-')),
      ...fs.readdirSync(tmp).filter((name) => name.startsWith('velk-report-')),
      ...drives.flatMap((d) => filesUnder(d.drive)).filter((f) => f.endsWith('.partial'))];
    assert.deepEqual(left, []);
  });
});
