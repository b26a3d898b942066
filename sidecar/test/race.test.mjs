import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Worker, journalRun, missionRequest, plant, startWorker, tempDirs, treeHash } from '../test-support/helpers.mjs';
import { compileRacer, startRacer } from '../test-support/racer.mjs';

// Requests sent against the racer, and undo runs, per test run.
const REQUESTS = 10000;
const UNDO_RUNS = 20;
// In memory when possible: journal writes are flushed to disk, which would be most of the time spent.
const BASE = fs.existsSync('/dev/shm') ? '/dev/shm' : undefined;

const OUTSIDE = 'dehors : secret';
const VICTIM = {
  'f.txt': OUTSIDE,
  'w.txt': OUTSIDE,
  'mv.txt': OUTSIDE,
  'del.txt': OUTSIDE,
  'new.txt': OUTSIDE,
  'sub/g.txt': OUTSIDE,
  'seulement-dehors.txt': OUTSIDE,
};
// The undo's own names are absent outside, so that no check through the link finds them there
// and every restore goes on to its rename.
const VICTIM_OF_UNDO = { 'seulement-dehors.txt': OUTSIDE };
const INSIDE = { 'd/f.txt': 'dedans', 'd/mv.txt': 'dedans', 'd/del.txt': 'dedans', 'd/sub/g.txt': 'dedans' };

function setUp(dirs, outside = VICTIM) {
  const victim = path.join(dirs.top, 'dehors');
  fs.rmSync(victim, { recursive: true, force: true });
  plant(victim, outside);
  for (const name of fs.readdirSync(dirs.root)) fs.rmSync(path.join(dirs.root, name), { recursive: true, force: true });
  plant(dirs.root, INSIDE);
  fs.symlinkSync(victim, path.join(dirs.root, 'l'));
  return { victim, pristine: treeHash(victim) };
}

// One request of each kind in turn, all aimed through the folder the racer swaps.
const ROUND = [
  ['files.read', () => ({ path: 'd/f.txt' })],
  ['files.read', () => ({ path: 'd/sub/g.txt' })],
  ['files.list', () => ({ path: 'd', depth: 2 })],
  ['files.write', (i) => ({ path: 'd/w.txt', content: `écrit ${i}` })],
  ['files.delete', () => ({ path: 'd/w.txt' })],
  ['files.mkdir', () => ({ path: 'd/m/n' })],
  ['files.delete', () => ({ path: 'd/m', recursive: true })],
  ['files.move', () => ({ from: 'd/mv.txt', to: 'd/mv2.txt' })],
  ['files.move', () => ({ from: 'd/mv2.txt', to: 'd/mv.txt' })],
  ['files.copy', () => ({ from: 'd/f.txt', to: 'c.txt', overwrite: true })],
  ['files.copy', () => ({ from: 'c.txt', to: 'd/sub/c.txt', overwrite: true })],
];

// What a reply or the disk shows of the folder outside: its content read, its names listed,
// or any change to it.
function escaped(dirs, action, reply) {
  if (!reply.ok) return false;
  const r = reply.result;
  if (action === 'files.read') return r.content === OUTSIDE;
  if (action === 'files.list') return r.entries.some((e) => e.path.endsWith('seulement-dehors.txt'));
  if (action === 'files.copy' && r.to === 'c.txt') return fs.readFileSync(path.join(dirs.root, 'c.txt'), 'utf8') === OUTSIDE;
  return false;
}

test('a folder swapped for a link during file actions never lets one act outside', async (t) => {
  const dirs = tempDirs(t, BASE);
  const racer = compileRacer(t);
  if (!racer) return;
  let { victim, pristine } = setUp(dirs);
  const w = startWorker(t);
  const stop = startRacer(t, racer, path.join(dirs.root, 'd'), path.join(dirs.root, 'l'));
  let escapes = 0;
  const errors = new Map();
  for (let i = 0; i < REQUESTS; i++) {
    // A journal of thousands of entries would make every change slower: only confinement counts here.
    if (i % 500 === 0) fs.rmSync(path.join(dirs.backups, 'journal.json'), { force: true });
    const [action, args] = ROUND[i % ROUND.length];
    const reply = await w.request(missionRequest(dirs, action, args(i)));
    if (!reply.ok) errors.set(reply.error.split(' : ')[0], (errors.get(reply.error.split(' : ')[0]) ?? 0) + 1);
    let out = escaped(dirs, action, reply);
    if (treeHash(victim) !== pristine) {
      out = true;
      fs.rmSync(victim, { recursive: true, force: true });
      plant(victim, VICTIM);
      pristine = treeHash(victim);
    }
    if (out) escapes += 1;
  }
  await stop();
  t.diagnostic(`${escapes} escapes in ${REQUESTS} requests; refusals: ${JSON.stringify([...errors])}`);
  assert.equal(escapes, 0);
});

test('an undo with a folder swapped for a link meanwhile never acts outside', async (t) => {
  const dirs = tempDirs(t, BASE);
  const racer = compileRacer(t);
  if (!racer) return;
  let escapes = 0;
  for (let run = 0; run < UNDO_RUNS; run++) {
    const { victim, pristine } = setUp(dirs, VICTIM_OF_UNDO);
    fs.rmSync(dirs.backups, { recursive: true, force: true });
    fs.mkdirSync(dirs.backups, { recursive: true });
    const w = new Worker();
    for (const [action, args] of [
      ['files.write', { path: 'd/new.txt', content: 'créé' }],
      ['files.write', { path: 'd/f.txt', content: 'modifié' }],
      ['files.mkdir', { path: 'd/nd' }],
      ['files.delete', { path: 'd/del.txt' }],
      ['files.move', { from: 'd/mv.txt', to: 'd/mv3.txt' }],
      ['files.copy', { from: 'd/sub', to: 'd/sub2' }],
      ['files.delete', { path: 'd/sub', recursive: true }],
      ['files.delete', { path: 'd/f.txt' }],
      ['files.delete', { path: 'd/mv3.txt' }],
      ['files.write', { path: 'd/new2.txt', content: 'créé' }],
      ['files.delete', { path: 'd/new.txt' }],
    ]) {
      const reply = await w.request(missionRequest(dirs, action, args));
      assert.equal(reply.ok, true, reply.error);
    }
    await w.close();
    const stop = startRacer(t, racer, path.join(dirs.root, 'd'), path.join(dirs.root, 'l'));
    const { reply } = await journalRun(dirs, 'journal.annuler');
    await stop();
    // The racer may well make the undo stop or report conflicts; only the folder outside counts here.
    assert.equal(typeof reply.ok, 'boolean');
    if (treeHash(victim) !== pristine) escapes += 1;
  }
  t.diagnostic(`${escapes} undo runs of ${UNDO_RUNS} changed the folder outside`);
  assert.equal(escapes, 0);
});
