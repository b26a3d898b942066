import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { handle } from '../lib/protocol.mjs';
import { MAX_REPLY_BYTES, TOO_LARGE, encodeReply } from '../lib/reply.mjs';
import { missionRequest, startWorker, tempDirs } from '../test-support/helpers.mjs';

test('requests the worker does not carry out get one French error and nothing else', async () => {
  const cases = [
    ['pas du json', /^Requête illisible/],
    ['[1,2]', /^Requête illisible/],
    ['{"args":{}}', /^Requête sans action\.$/],
    ['{"action":"files.list","args":[]}', /^Arguments objet requis$/],
    ['{"action":"files.open","args":{}}', /^Action inconnue du pilote : « files\.open »\.$/],
    ['{"action":"Files.read","args":{}}', /^Action inconnue du pilote/],
    ['{"action":"terminal.run","args":{}}', /^Action inconnue du pilote/],
    ['{"action":"document.pdf","args":{}}', /^L'action « document\.pdf » \(documents Office\) n'est pas encore disponible/],
    ['{"action":"office.convert","args":{}}', /« office\.convert » \(documents Office\)/],
    ['{"action":"browser.scroll","args":{}}', /^Action inconnue du pilote : « browser\.scroll »\.$/],
    ['{"action":"mcp.local.restart","args":{}}', /^Action inconnue du pilote : « mcp\.local\.restart »\.$/],
    ['{"action":"deploy.run","args":{}}', /^Cible de déploiement absente$/],
  ];
  for (const [line, error] of cases) {
    const { reply } = await handle(line);
    assert.deepEqual(Object.keys(reply), ['ok', 'error'], line);
    assert.equal(reply.ok, false, line);
    assert.match(reply.error, error, line);
  }
});

test('a reply above the bound becomes an error that fits', () => {
  const line = encodeReply({ ok: true, result: 'x'.repeat(MAX_REPLY_BYTES) });
  assert.deepEqual(JSON.parse(line), { ok: false, error: TOO_LARGE });
  const exact = { ok: true, result: 'y'.repeat(MAX_REPLY_BYTES - 24) };
  assert.equal(Buffer.byteLength(encodeReply(exact)), MAX_REPLY_BYTES);
  assert.deepEqual(JSON.parse(encodeReply(exact)), exact);
  const over = { ok: true, result: 'y'.repeat(MAX_REPLY_BYTES - 23) };
  assert.deepEqual(JSON.parse(encodeReply(over)), { ok: false, error: TOO_LARGE });
});

test('replies come one per request, in order, and "stop" ends the worker', async (t) => {
  const dirs = tempDirs(t);
  fs.writeFileSync(path.join(dirs.root, 'a.txt'), 'A');
  const w = startWorker(t);
  const lines = [
    JSON.stringify(missionRequest(dirs, 'files.read', { path: 'a.txt' })),
    'cassé',
    JSON.stringify(missionRequest(dirs, 'files.list')),
    JSON.stringify(missionRequest(dirs, 'deploy.run')),
  ];
  const replies = await Promise.all(lines.map((l) => w.send(l)));
  assert.equal(replies[0].reply.result.content, 'A');
  assert.equal(replies[1].reply.ok, false);
  assert.equal(replies[2].reply.result.entries[0].path, 'a.txt');
  assert.equal(replies[3].reply.ok, false);
  assert.deepEqual((await w.send('{"action":"stop"}')).reply, { ok: true, result: null });
  assert.deepEqual(await w.exited, { code: 0, signal: null });
  assert.equal(w.stderr, '');
});

// Content chosen to make JSON escaping swell: control characters take six bytes each.
const HEAVY = Buffer.concat([
  Buffer.from('\u0001'.repeat(70000)),
  Buffer.from('é"\\\n€😀'.repeat(20000)),
  Buffer.from([0xff, 0xfe, 0x41]),
]);

test('large reads are paged within 128000 bytes per reply and add up to the file', async (t) => {
  const dirs = tempDirs(t);
  const binary = randomBytes(300000);
  fs.writeFileSync(path.join(dirs.root, 'lourd.txt'), HEAVY);
  fs.writeFileSync(path.join(dirs.root, 'binaire.bin'), binary);
  const w = startWorker(t);
  for (const [file, encoding, expected] of [
    ['lourd.txt', 'utf8', HEAVY.toString('utf8')],
    ['binaire.bin', 'base64', binary.toString('base64')],
  ]) {
    const parts = [];
    let offset = 0;
    let pages = 0;
    for (;;) {
      const { bytes, reply } = await w.send(JSON.stringify(missionRequest(dirs, 'files.read', { path: file, encoding, offset })));
      assert.ok(bytes <= MAX_REPLY_BYTES, `${file}: ${bytes} bytes`);
      assert.equal(reply.ok, true);
      parts.push(encoding === 'utf8' ? reply.result.content : Buffer.from(reply.result.content, 'base64'));
      pages += 1;
      if (!reply.result.truncated) break;
      assert.equal(reply.result.nextOffset, offset + reply.result.length);
      offset = reply.result.nextOffset;
    }
    assert.ok(pages > 2, `${file} read in ${pages} pages`);
    const whole = encoding === 'utf8' ? parts.join('') : Buffer.concat(parts).toString('base64');
    assert.equal(whole, expected, file);
  }
});

test('large listings are cut within 128000 bytes and paged without gaps', async (t) => {
  const dirs = tempDirs(t);
  const names = [];
  for (let i = 0; i < 1500; i++) {
    const name = `${String(i).padStart(4, '0')}-${'n'.repeat(150)}.txt`;
    names.push(`d/${name}`);
  }
  fs.mkdirSync(path.join(dirs.root, 'd'));
  for (const n of names) fs.writeFileSync(path.join(dirs.root, n), '');
  const w = startWorker(t);
  const seen = [];
  let offset = 0;
  for (;;) {
    const { bytes, reply } = await w.send(
      JSON.stringify(missionRequest(dirs, 'files.list', { path: 'd', offset, limit: 2000 })),
    );
    assert.ok(bytes <= MAX_REPLY_BYTES, `${bytes} bytes`);
    seen.push(...reply.result.entries.map((e) => e.path));
    if (!reply.result.truncated) break;
    offset = reply.result.nextOffset;
  }
  assert.ok(offset > 0);
  assert.deepEqual(seen, names);
});
