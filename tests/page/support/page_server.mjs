// Serves the page folder to headless Chromium the way the program serves
// it: the files of ui/ and the vendored fonts and icons under the same
// keys, each with its content type, and the page with the program's content
// policy (its inline scripts allowed by hash, nothing inline besides).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const UI = path.join(REPO, 'ui');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

// shell/vendored_page_files.txt: "KEY SOURCE" lines, keys beginning with "/".
export function vendoredFiles() {
  const list = fs.readFileSync(path.join(REPO, 'shell/vendored_page_files.txt'), 'utf8');
  const files = new Map();
  for (const line of list.split('\n')) {
    const match = /^(\/\S+)\s+(\S+)\s*$/.exec(line);
    if (match) files.set(match[1], path.join(REPO, match[2]));
  }
  return files;
}

// The content-policy hash of every inline script of a page, as the packer
// records them.
export function inlineScriptHashes(html) {
  const hashes = [];
  for (const match of html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (/\ssrc=/.test(match[1])) continue;
    hashes.push(`'sha256-${crypto.createHash('sha256').update(match[2], 'utf8').digest('base64')}'`);
  }
  return hashes;
}

function policy(html) {
  return `default-src 'self'; script-src 'self' ${inlineScriptHashes(html).join(' ')}; style-src 'self'; ` +
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'self'; frame-src 'none'";
}

function fileFor(key, vendored) {
  if (vendored.has(key)) return vendored.get(key);
  const file = path.join(UI, key);
  if (path.relative(UI, file).startsWith('..') || file.endsWith('.test.mjs')) return null;
  return file;
}

// Starts the server on 127.0.0.1; answers {url, close}.
export async function startPageServer() {
  const vendored = vendoredFiles();
  const server = http.createServer((request, response) => {
    let key;
    try {
      key = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      key = '';
    }
    if (key === '/' || key === '') key = '/index.html';
    const file = fileFor(key, vendored);
    let body;
    try {
      body = file ? fs.readFileSync(file) : null;
    } catch {
      body = null;
    }
    if (!body) {
      response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end('Not found');
      return;
    }
    const type = TYPES[path.extname(key)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'max-age=600' };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = policy(body.toString('utf8'));
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
