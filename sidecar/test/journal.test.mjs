import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { journalRun, missionRequest, plant, readJournal, startWorker, tempDirs, treeHash } from '../test-support/helpers.mjs';

const OLD = new Date('2019-05-06T07:08:09.123456Z');
const OPS = new Set(['delete', 'modification', 'move', 'creation', 'mkdir', 'copy']);

const INITIAL = {
  'garde.txt': { content: 'à garder\n', mode: 0o644, mtime: OLD },
  'modifie.txt': { content: 'version 1', mode: 0o600, mtime: OLD },
  'supprime.sh': { content: '#!/bin/sh\necho\n', mode: 0o755, mtime: OLD },
  'bouge.txt': { content: 'je bouge', mtime: OLD },
  'ephemere.txt': { content: 'bientôt parti', mtime: OLD },
  'victime.txt': { content: 'remplacée', mode: 0o640, mtime: OLD },
  'dossier/dedans.txt': { content: 'dedans', mtime: OLD },
  'dossier/sous/profond.bin': { content: Buffer.from([0, 1, 2, 3, 254, 255]), mode: 0o700, mtime: OLD },
  'gros/a.txt': { content: 'a'.repeat(100000), mtime: OLD },
  'gros/b/c.txt': { content: 'c', mtime: OLD },
  vide: null,
};

// Every kind of change, several times on the same places.
const MISSION = [
  ['files.write', { path: 'n1/n2/nouveau.txt', content: 'nouveau' }],
  ['files.write', { path: 'modifie.txt', content: 'version 2' }],
  ['files.write', { path: 'garde.txt', content: 'ajout', append: true }],
  ['files.move', { from: 'bouge.txt', to: 'ailleurs/bouge.txt' }],
  ['files.move', { from: 'dossier', to: 'dossier2' }],
  ['files.copy', { from: 'dossier2', to: 'copie-dossier' }],
  ['files.mkdir', { path: 'vide/a/b' }],
  ['files.delete', { path: 'supprime.sh' }],
  ['files.delete', { path: 'gros', recursive: true }],
  ['files.copy', { from: 'garde.txt', to: 'victime.txt', overwrite: true }],
  ['files.write', { path: 'modifie.txt', content: 'version 3', encoding: 'utf8' }],
  ['files.move', { from: 'n1/n2/nouveau.txt', to: 'nouveau2.txt' }],
  ['files.delete', { path: 'copie-dossier', recursive: true }],
  ['files.write', { path: 'dossier2/sous/profond.bin', content: 'AAAA', encoding: 'base64' }],
  ['files.delete', { path: 'n1', recursive: true }],
  ['files.write', { path: 'ailleurs/bouge.txt', content: 'changé après le déplacement' }],
  ['files.move', { from: 'ephemere.txt', to: 'e2.txt' }],
  ['files.move', { from: 'e2.txt', to: 'e/e3.txt' }],
  ['files.delete', { path: 'e/e3.txt' }],
];

async function runMission(t, dirs) {
  plant(dirs.root, INITIAL);
  const before = treeHash(dirs.root);
  const w = startWorker(t);
  for (const [action, args] of MISSION) {
    const reply = await w.request(missionRequest(dirs, action, args));
    assert.equal(reply.ok, true, `${action} ${JSON.stringify(args)}: ${reply.error}`);
  }
  assert.deepEqual(await w.close(), { code: 0, signal: null });
  const entries = readJournal(dirs).entrees;
  assert.ok(entries.length >= MISSION.length);
  for (const e of entries) {
    assert.ok(OPS.has(e.op), e.op);
    for (const k of ['path', 'from', 'to']) assert.ok(k in e, `${e.op} has ${k}`);
  }
  const after = treeHash(dirs.root);
  assert.notEqual(after, before);
  return { before, after };
}

// On the same disk copies are hard links and renames; on another disk (a tmpfs) they are real copies.
const places = [['same disk', undefined]];
if (fs.existsSync('/dev/shm') && fs.statSync('/dev/shm').dev !== fs.statSync(fs.realpathSync('/tmp')).dev) {
  places.push(['backups on another disk', '/dev/shm']);
}

for (const [label, backupsBase] of places) {
  test(`journal.annuler puts the folder back byte for byte (${label})`, async (t) => {
    const dirs = tempDirs(t);
    if (backupsBase) {
      const other = tempDirs(t, backupsBase);
      dirs.backups = other.backups;
    }
    const { before } = await runMission(t, dirs);
    const count = readJournal(dirs).entrees.length;
    const { reply, exit } = await journalRun(dirs, 'journal.annuler');
    assert.equal(reply.ok, true, reply.error);
    assert.deepEqual(reply.result, { undone: count, conflicts: [], conflictCount: 0, message: `${count} changements annulés.` });
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.equal(treeHash(dirs.root), before);
    assert.deepEqual(readJournal(dirs), { entrees: [] });
    assert.equal(fs.existsSync(path.join(dirs.backups, 'copies')), false);
    assert.deepEqual(fs.readdirSync(dirs.backups), ['journal.json']);
  });
}

test('journal.garder keeps the changes, drops the copies and empties the journal', async (t) => {
  const dirs = tempDirs(t);
  fs.writeFileSync(path.join(dirs.backups, 'meta.json'), '{"root":"x"}');
  const { after } = await runMission(t, dirs);
  const count = readJournal(dirs).entrees.length;
  const { reply, exit } = await journalRun(dirs, 'journal.garder');
  assert.deepEqual(reply, { ok: true, result: { kept: count, message: `${count} changements gardés ; copies supprimées.` } });
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.equal(treeHash(dirs.root), after);
  assert.deepEqual(readJournal(dirs), { entrees: [] });
  assert.deepEqual(fs.readdirSync(dirs.backups).sort(), ['journal.json', 'meta.json']);
  const again = await journalRun(dirs, 'journal.annuler');
  assert.equal(again.reply.result.undone, 0);
  assert.equal(treeHash(dirs.root), after);
});

test('an undo leaves alone what the user changed after the mission and keeps its copy', async (t) => {
  const dirs = tempDirs(t);
  plant(dirs.root, { 'b.txt': 'avant', 'c.txt': 'intact' });
  const w = startWorker(t);
  for (const [action, args] of [
    ['files.write', { path: 'a.txt', content: 'créé' }],
    ['files.write', { path: 'b.txt', content: 'mission' }],
    ['files.write', { path: 'c.txt', content: 'mission' }],
    ['files.mkdir', { path: 'd' }],
  ]) {
    assert.equal((await w.request(missionRequest(dirs, action, args))).ok, true);
  }
  plant(dirs.root, { 'a.txt': 'retouché', 'b.txt': 'retouché', 'd/ajout.txt': 'ajout' });
  const { reply } = await journalRun(dirs, 'journal.annuler');
  assert.equal(reply.ok, true);
  assert.equal(reply.result.undone, 1);
  assert.deepEqual(
    reply.result.conflicts.map((c) => [c.op, c.path, c.reason, Boolean(c.keptCopy)]),
    [
      ['mkdir', 'd', "le dossier n'est pas vide", false],
      ['modification', 'b.txt', 'modifié depuis la mission', true],
      ['creation', 'a.txt', 'modifié depuis la mission', false],
    ],
  );
  const kept = reply.result.conflicts[1].keptCopy;
  assert.equal(fs.readFileSync(kept, 'utf8'), 'avant');
  assert.ok(kept.startsWith(path.join(dirs.backups, 'conservees')));
  assert.match(reply.result.message, /^1 changement annulé\. 3 éléments modifiés depuis la mission sont laissés tels quels : d, b\.txt, a\.txt\. Les copies d'avant la mission sont conservées dans « /);
  for (const [rel, content] of [['a.txt', 'retouché'], ['b.txt', 'retouché'], ['c.txt', 'intact'], ['d/ajout.txt', 'ajout']]) {
    assert.equal(fs.readFileSync(path.join(dirs.root, rel), 'utf8'), content);
  }
  assert.deepEqual(readJournal(dirs), { entrees: [] });
});

test('journal requests: missing folder, damaged journal, empty journal', async (t) => {
  const dirs = tempDirs(t);
  const w = startWorker(t);
  const journalFile = path.join(dirs.backups, 'journal.json');
  const cases = [
    ['journal.annuler', { entrees: [{ op: 'creation', path: 'x' }] }, { root: path.join(dirs.top, 'parti') }, "Le dossier de la mission n'existe plus : restauration impossible, les copies sont conservées"],
    ['journal.annuler', '{"entrees": [', {}, 'Journal de la mission illisible : modification refusée pour ne pas perdre les copies existantes'],
    ['journal.garder', '{"autre": 1}', {}, 'Journal de la mission illisible : modification refusée pour ne pas perdre les copies existantes'],
    ['journal.garder', null, { backups: 'relatif' }, 'Dossier des copies de la mission absent de la requête'],
  ];
  for (const [action, journal, override, error] of cases) {
    if (journal !== null) fs.writeFileSync(journalFile, typeof journal === 'string' ? journal : JSON.stringify(journal));
    const before = fs.readFileSync(journalFile, 'utf8');
    const reply = await w.request({ action, args: {}, backups: dirs.backups, root: dirs.root, ...override });
    assert.deepEqual(reply, { ok: false, error }, action);
    assert.equal(fs.readFileSync(journalFile, 'utf8'), before, 'journal untouched');
  }
  fs.rmSync(journalFile);
  for (const action of ['journal.annuler', 'journal.garder']) {
    assert.equal((await w.request({ action, args: {}, backups: dirs.backups, root: dirs.root })).ok, true);
  }
});

test('a failed action is rolled back and leaves no journal entry', async (t) => {
  const dirs = tempDirs(t);
  const w = startWorker(t);
  // The folder "a" is made first, then the file's name is too long for the file system.
  const reply = await w.request(missionRequest(dirs, 'files.write', { path: `a/${'n'.repeat(300)}`, content: 'x' }));
  assert.equal(reply.ok, false);
  assert.match(reply.error, /^Nom de fichier trop long/);
  assert.deepEqual(fs.readdirSync(dirs.root), []);
  assert.deepEqual(readJournal(dirs), { entrees: [] });
});
