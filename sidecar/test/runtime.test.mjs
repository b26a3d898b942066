import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { missionRequest, startWorker, tempDirs } from '../test-support/helpers.mjs';

const IMPORT_LOG = fileURLToPath(new URL('../test-support/import-log.mjs', import.meta.url));
const SIDECAR = fileURLToPath(new URL('..', import.meta.url));

// The worker's own modules loaded so far, relative to sidecar/, and whether any npm package was.
function loaded(log) {
  const urls = fs.readFileSync(log, 'utf8').split('\n').filter((u) => u.startsWith('file://'));
  const files = urls.map((u) => path.relative(SIDECAR, fileURLToPath(u)));
  return { own: new Set(files.filter((f) => !f.startsWith('node_modules') && !f.startsWith('test-support'))), packages: files.some((f) => f.startsWith('node_modules')) };
}

test('a family is loaded on its first request only', async (t) => {
  const dirs = tempDirs(t);
  const log = path.join(dirs.top, 'imports.log');
  const w = startWorker(t, { nodeArgs: ['--import', IMPORT_LOG], env: { ...process.env, ZELTO_IMPORT_LOG: log } });
  fs.writeFileSync(path.join(dirs.root, 'a.txt'), 'A');
  assert.equal((await w.request(missionRequest(dirs, 'files.list'))).ok, true);
  let seen = loaded(log);
  assert.ok(seen.own.has('lib/read.mjs'));
  assert.ok(!seen.own.has('lib/change.mjs'));
  assert.ok(!seen.own.has('lib/tree.mjs'));
  assert.ok(![...seen.own].some((f) => f.startsWith('documents/')));
  assert.equal(seen.packages, false);
  assert.equal((await w.request(missionRequest(dirs, 'files.write', { path: 'b.txt', content: 'B' }))).ok, true);
  seen = loaded(log);
  assert.ok(seen.own.has('lib/change.mjs'));
  assert.ok(!seen.own.has('lib/finalize.mjs'));
  assert.ok(![...seen.own].some((f) => f.startsWith('documents/')));

  fs.copyFileSync(new URL('./fixtures/node-adodb.mdb', import.meta.url), path.join(dirs.root, 'base.mdb'));
  assert.equal((await w.request(missionRequest(dirs, 'document.access_schema', { path: 'base.mdb' }))).ok, true);
  seen = loaded(log);
  assert.ok(seen.own.has('documents/access.mjs'));
  assert.ok(!seen.own.has('documents/engine.mjs'));
});
