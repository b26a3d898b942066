import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { missionRequest, tempDirs, treeHash, Worker } from '../test-support/helpers.mjs';
import { bigWorkbook, inFolder, salesWorkbook } from '../test-support/office-files.mjs';
import { descendants, groupMembers, survivors } from '../test-support/processes.mjs';

const scratchOf = (pid) => fs.readdirSync(os.tmpdir()).filter((n) => n.startsWith(`zelto-pilote-${pid}-`));

// The sockets LibreOffice made outside the worker's private folder, as the worker listed them.
function engineSockets(pid) {
  const [folder] = scratchOf(pid);
  const listed = fs.readFileSync(path.join(os.tmpdir(), folder, 'sockets-externes'), 'utf8').split('\n').filter(Boolean);
  assert.equal(listed.length, 2);
  for (const socket of listed) assert.ok(fs.lstatSync(socket).isSocket(), socket);
  return listed;
}

// A worker whose office engine is running, with the engine's processes.
async function warmWorker(t, dirs, options) {
  const w = new Worker(options);
  t.after(() => w.finish());
  const reply = await w.request(missionRequest(dirs, 'document.inspect', { path: 'ventes.xlsx' }));
  assert.equal(reply.ok, true, reply.error);
  const helpers = descendants(w.child.pid);
  assert.deepEqual(helpers.map((p) => p.name).sort(), ['python3', 'soffice.bin']);
  return { w, pids: helpers.map((p) => p.pid) };
}

test('killing the worker group in the middle of an action leaves no process behind, and its folder is swept later', async (t) => {
  const dirs = tempDirs(t);
  await salesWorkbook(inFolder(dirs, 'ventes.xlsx'));
  const { w, pids } = await warmWorker(t, dirs, { detached: true });
  const before = treeHash(dirs.root);
  assert.equal(scratchOf(w.child.pid).length, 1);
  const sockets = engineSockets(w.child.pid);
  w.child.stdin.write(`${JSON.stringify(missionRequest(dirs, 'document.excel_recalculer', { path: 'ventes.xlsx', output: 'r.xlsx' }))}\n`);
  process.kill(-w.child.pid, 'SIGKILL');
  assert.deepEqual(await survivors([w.child.pid, ...pids]), []);
  assert.deepEqual(groupMembers(w.child.pid), []);
  assert.equal(treeHash(dirs.root), before);

  const next = await warmWorker(t, dirs);
  assert.deepEqual(scratchOf(w.child.pid), []);
  assert.deepEqual(sockets.filter((s) => fs.existsSync(s)), []);
  next.w.child.stdin.end();
  await next.w.exited;
});

test('a worker that ends, or is killed alone, takes the engine with it', async (t) => {
  const dirs = tempDirs(t);
  await salesWorkbook(inFolder(dirs, 'ventes.xlsx'));
  const closed = await warmWorker(t, dirs);
  const sockets = engineSockets(closed.w.child.pid);
  closed.w.child.stdin.end();
  assert.deepEqual(await closed.w.exited, { code: 0, signal: null });
  assert.deepEqual(await survivors(closed.pids), []);
  assert.deepEqual(scratchOf(closed.w.child.pid), []);
  assert.deepEqual(sockets.filter((s) => fs.existsSync(s)), []);

  const killed = await warmWorker(t, dirs);
  killed.w.child.kill('SIGKILL');
  assert.deepEqual(await survivors(killed.pids), []);
});

test('a worker killed alone while its engine is still starting takes the engine with it', async (t) => {
  const dirs = tempDirs(t);
  await salesWorkbook(inFolder(dirs, 'ventes.xlsx'));
  const w = new Worker();
  t.after(() => w.finish());
  w.child.stdin.write(`${JSON.stringify(missionRequest(dirs, 'document.inspect', { path: 'ventes.xlsx' }))}\n`);
  let running = [];
  while (!running.some((p) => p.name === 'soffice.bin')) {
    await new Promise((r) => setTimeout(r, 10));
    running = descendants(w.child.pid);
  }
  w.child.kill('SIGKILL');
  assert.deepEqual(await survivors(running.map((p) => p.pid)), []);
});

test('an engine killed in the middle of an action fails that action only; the next one starts a new engine', async (t) => {
  const dirs = tempDirs(t);
  await salesWorkbook(inFolder(dirs, 'ventes.xlsx'));
  await bigWorkbook(inFolder(dirs, 'grand.xlsx'), 100000);
  const { w, pids } = await warmWorker(t, dirs);
  const before = treeHash(dirs.root);
  const pending = w.request(missionRequest(dirs, 'document.excel_recalculer', { path: 'grand.xlsx', output: 'r.xlsx' }));
  // Long enough for the copy to be checked and handed to the engine, which then takes seconds over it.
  await new Promise((r) => setTimeout(r, 1500));
  process.kill(descendants(w.child.pid).find((p) => p.name === 'soffice.bin').pid, 'SIGKILL');
  const reply = await pending;
  assert.equal(reply.ok, false);
  assert.match(reply.error, /^Le moteur bureautique s'est arrêté pendant l'opération : rien n'a été écrit dans le dossier/);
  assert.equal(treeHash(dirs.root), before);
  assert.deepEqual(await survivors(pids), []);
  const again = await w.request(missionRequest(dirs, 'document.excel_range', { path: 'ventes.xlsx', range: 'A2' }));
  assert.deepEqual(again.result?.rows, [['Nord']]);
});
