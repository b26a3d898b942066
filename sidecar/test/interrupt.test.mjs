import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { Worker, journalRun, missionRequest, plant, readJournal, tempDirs, treeHash } from '../test-support/helpers.mjs';

// Rounds per place of the backups; each kills the worker once or twice at a random moment.
const ROUNDS = 20;

const OLD = new Date('2021-03-04T05:06:07.891011Z');
const bytes = (n, seed) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 31 + seed) & 0xff));

function initialTree() {
  const tree = {
    'grand.bin': { content: bytes(1 << 20, 1), mode: 0o640, mtime: OLD },
    'texte.txt': { content: 'début\n', mtime: OLD },
    'classeur.xlsx': { content: 'ancien classeur', mtime: OLD },
    'dossier/a.txt': { content: 'a', mtime: OLD },
    'dossier/sous/b.txt': { content: 'b', mode: 0o600, mtime: OLD },
  };
  for (let i = 0; i < 60; i++) tree[`arbre/d${i % 6}/f${i}.txt`] = { content: `fichier ${i}\n`.repeat(200), mtime: OLD };
  return tree;
}

// Long enough actions of every kind, so that a kill often lands inside one.
const MISSION = [
  ['files.write', { path: 'n1/n2/neuf.bin', content: bytes(1 << 20, 2).toString('base64'), encoding: 'base64' }],
  ['document.excel', { path: 'n1/n3/classeur.xlsx', sheets: [{ rows: [['neuf', 1]] }] }],
  ['files.write', { path: 'grand.bin', content: bytes(1 << 20, 3).toString('base64'), encoding: 'base64' }],
  ['document.excel', { path: 'classeur.xlsx', overwrite: true, sheets: [{ rows: [['remplacé', 2]] }] }],
  ['files.write', { path: 'texte.txt', content: 'suite\n', append: true }],
  ['files.copy', { from: 'arbre', to: 'arbre-copie' }],
  ['files.move', { from: 'dossier', to: 'ailleurs/dossier' }],
  ['files.copy', { from: 'grand.bin', to: 'grand-copie.bin' }],
  ['files.delete', { path: 'arbre', recursive: true }],
  ['files.copy', { from: 'arbre-copie', to: 'ailleurs/dossier', overwrite: true }],
  ['files.mkdir', { path: 'vide/x/y' }],
  ['files.delete', { path: 'grand-copie.bin' }],
];

// A small seeded generator, so that a failing round can be told by its seed.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let r = Math.imul(s ^ (s >>> 15), 1 | s);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

// Holds this process for `us` microseconds while the worker works on.
function busyWait(us) {
  const end = process.hrtime.bigint() + BigInt(Math.round(us)) * 1000n;
  while (process.hrtime.bigint() < end);
}

// A worker that will be killed: its input may close with a request half written.
function doomedWorker() {
  const w = new Worker();
  w.child.stdin.on('error', () => {});
  return w;
}

async function kill(worker) {
  worker.child.kill('SIGKILL');
  await worker.exited;
}

// Runs the mission and kills the worker during its request `at`, after `us` microseconds.
async function missionKilled(dirs, at, us) {
  const w = doomedWorker();
  for (let i = 0; i < at; i++) {
    const reply = await w.request(missionRequest(dirs, ...MISSION[i]));
    assert.equal(reply.ok, true, reply.error);
  }
  w.send(JSON.stringify(missionRequest(dirs, ...MISSION[at])));
  busyWait(us);
  await kill(w);
}

// An undo as the desktop runs it, killed after `us` microseconds.
async function undoKilled(dirs, us) {
  const w = doomedWorker();
  w.send(JSON.stringify({ action: 'journal.annuler', args: {}, backups: dirs.backups, root: dirs.root }));
  busyWait(us);
  await kill(w);
}

function hiddenNames(root) {
  const found = [];
  const walk = (abs, rel) => {
    for (const d of fs.readdirSync(abs, { withFileTypes: true })) {
      const r = rel ? `${rel}/${d.name}` : d.name;
      if (d.name.startsWith('.')) found.push(r);
      if (d.isDirectory()) walk(path.join(abs, d.name), r);
    }
  };
  walk(root, '');
  return found;
}

// Where the folder and the backups live. In memory when possible, since journal writes are
// flushed to disk and would be most of the time spent; the other disk is the usual temporary folder.
const MEMORY = fs.existsSync('/dev/shm') ? '/dev/shm' : undefined;
const places = [['same disk', MEMORY, MEMORY]];
if (MEMORY && fs.statSync(MEMORY).dev !== fs.statSync(fs.realpathSync(os.tmpdir())).dev) {
  places.push(['backups on another disk', undefined, MEMORY]);
}

for (const [label, rootBase, backupsBase] of places) {
  test(`a worker killed at any moment of a mission or of its undo: undo restores exactly, keep leaves nothing (${label})`, async (t) => {
    const seed = Number(process.env.ZELTO_KILL_SEED ?? Date.now() % 2 ** 31);
    const rnd = random(seed);
    const tree = initialTree();
    const failures = [];
    for (let round = 0; round < ROUNDS; round++) {
      const dirs = tempDirs(t, rootBase);
      const other = tempDirs(t, backupsBase);
      dirs.backups = other.backups;
      plant(dirs.root, tree);
      const before = treeHash(dirs.root);
      const at = Math.floor(rnd() * MISSION.length);
      const actionUs = rnd() * 25000;
      await missionKilled(dirs, at, actionUs);
      const keep = round % 3 === 2;
      const undoUs = keep || round % 3 === 0 ? null : 30000 + rnd() * 80000;
      if (undoUs !== null) await undoKilled(dirs, undoUs);
      const where = `round ${round}: killed in ${MISSION[at][0]} #${at} after ${Math.round(actionUs)} µs${undoUs === null ? '' : `, undo killed after ${Math.round(undoUs)} µs`}`;

      const { reply } = await journalRun(dirs, keep ? 'journal.garder' : 'journal.annuler');
      const problems = [];
      if (!reply.ok) problems.push(reply.error);
      else if (!keep && reply.result.conflictCount) problems.push(reply.result.message);
      if (!keep && treeHash(dirs.root) !== before) problems.push('folder differs from the original');
      const hidden = hiddenNames(dirs.root);
      if (hidden.length) problems.push(`hidden items in the folder: ${hidden.join(', ')}`);
      const left = fs.readdirSync(dirs.backups).filter((n) => n !== 'journal.json');
      if (left.length) problems.push(`left in the mission folder: ${left.join(', ')}`);
      const journalLeft = fs.existsSync(path.join(dirs.backups, 'journal.json')) ? readJournal(dirs).entrees.length : 0;
      if (reply.ok && journalLeft) problems.push('journal not empty');
      if (problems.length) failures.push(`${where}${keep ? ' (keep)' : ''}: ${problems.join('; ')}`);
      fs.rmSync(dirs.top, { recursive: true, force: true });
      fs.rmSync(other.top, { recursive: true, force: true });
    }
    t.diagnostic(`seed ${seed}: ${failures.length} of ${ROUNDS} rounds failed`);
    assert.deepEqual(failures, []);
  });
}

// Each case builds the state a worker killed at one precise point leaves, then runs the journal
// request to the end.
const LEFT_BEHIND = [
  [
    'an undo killed just after a modified file got its earlier content back',
    'journal.annuler',
    (dirs, entries) => {
      const e = entries.find((x) => x.op === 'modification');
      fs.renameSync(path.join(dirs.backups, e.copie), path.join(dirs.root, e.path));
    },
  ],
  ...['journal.annuler', 'journal.garder'].map((action) => [
    `a journal write killed before its rename, then ${action}`,
    action,
    (dirs) => fs.writeFileSync(path.join(dirs.backups, '.journal.json.0b5ad2a4-4f0e-4a4e-9a55-5d2f1a2b3c4d.tmp'), '{"entr'),
  ]),
  ...['journal.annuler', 'journal.garder'].map((action) => [
    `a hidden item journalled beside the user's files, then ${action}`,
    action,
    (dirs, entries) => {
      const name = '.zelto-6f1c2d3e-4b5a-4c6d-8e9f-0a1b2c3d4e5f.tmp';
      plant(dirs.root, { [`d/${name}/x.txt`]: 'à moitié' });
      entries.push({ op: 'temporaire', path: `d/${name}`, from: null, to: null, type: 'other', id: 'x', date: 'y' });
      fs.writeFileSync(path.join(dirs.backups, 'journal.json'), JSON.stringify({ entrees: entries }));
    },
  ]),
];

test('what a killed worker leaves behind is recognised by the next undo or keep', async (t) => {
  for (const [label, action, interrupt] of LEFT_BEHIND) {
    const dirs = tempDirs(t);
    plant(dirs.root, { 'b.txt': { content: 'avant', mtime: OLD }, 'd/c.txt': { content: 'c', mtime: OLD } });
    const before = treeHash(dirs.root);
    const w = new Worker();
    for (const args of [{ path: 'b.txt', content: 'mission' }, { path: 'd/n.txt', content: 'nouveau' }]) {
      assert.equal((await w.request(missionRequest(dirs, 'files.write', args))).ok, true);
    }
    await w.close();
    const after = treeHash(dirs.root);
    interrupt(dirs, readJournal(dirs).entrees);
    const { reply } = await journalRun(dirs, action);
    assert.equal(reply.ok, true, `${label}: ${reply.error}`);
    if (action === 'journal.annuler') {
      assert.deepEqual([reply.result.undone, reply.result.conflicts], [2, []], label);
      assert.equal(treeHash(dirs.root), before, label);
    } else {
      assert.equal(reply.result.kept, 2, label);
      assert.equal(treeHash(dirs.root), after, label);
    }
    assert.deepEqual(fs.readdirSync(dirs.backups), ['journal.json'], label);
  }
});
