// Runs one kind of the page's tests outside CTest, a file at a time:
//   node tests/page/run.mjs logic|dom|e2e [build-folder]
// logic: ui/**/*.test.mjs (Node alone); dom: ui/**/*.dom.test.mjs (headless
// Chromium); e2e: tests/shell/program/*.e2e.test.mjs (the built program
// through WebKitWebDriver, under a display). CTest runs the same files.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { REPO } from './support/page_server.mjs';

function filesUnder(dir, pattern) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(full, pattern));
    else if (pattern.test(entry.name)) found.push(full);
  }
  return found.sort();
}

const kind = process.argv[2];
const build = path.resolve(REPO, process.argv[3] ?? 'build');
const files = {
  logic: () => filesUnder(path.join(REPO, 'ui'), /\.test\.mjs$/).filter((f) => !f.endsWith('.dom.test.mjs')),
  dom: () => filesUnder(path.join(REPO, 'ui'), /\.dom\.test\.mjs$/),
  e2e: () => filesUnder(path.join(REPO, 'tests/shell/program'), /\.e2e\.test\.mjs$/),
}[kind];
if (!files) {
  console.error('usage: node tests/page/run.mjs logic|dom|e2e [build-folder]');
  process.exit(2);
}
const env = { ...process.env };
if (kind === 'e2e') {
  env.VELK_PROGRAM ??= path.join(build, 'shell/velk');
  env.VELK_DISPATCH ??= path.join(build, 'tests/tools/velk-dispatch');
  env.VELK_ARTIFACTS ??= path.join(build, 'page-screenshots');
}
let failed = 0;
for (const file of files()) {
  const run = spawnSync(process.execPath, ['--test', file], { stdio: 'inherit', env, cwd: REPO });
  if (run.status !== 0) failed += 1;
}
process.exit(failed ? 1 : 0);
