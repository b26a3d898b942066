import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { missionRequest, plant, readJournal, startWorker, tempDirs } from '../test-support/helpers.mjs';

const OLD = new Date('2020-01-02T03:04:05Z');

// One scenario, step after step on the same folder; each step states the reply it expects
// (a subset of the result, or an error pattern) and, when useful, what the disk must hold.
const STEPS = [
  ['files.write', { path: 'notes.txt', content: 'bonjour' }, { created: true, size: 7, createdFolders: [] }],
  ['files.write', { path: 'a/b/c.bin', content: 'AAEC/w==', encoding: 'base64' }, { created: true, createdFolders: ['a', 'a/b'] }, { 'a/b/c.bin': Buffer.from([0, 1, 2, 255]) }],
  ['files.write', { path: 'notes.txt', content: ' monde', append: true }, { created: false, size: 13 }, { 'notes.txt': 'bonjour monde' }],
  ['files.write', { path: 'notes.txt', content: 'x', overwrite: false }, /^Un fichier ou un dossier porte déjà ce nom : « notes\.txt »/],
  ['files.write', { path: 'notes.txt', content: '@@@', encoding: 'base64' }, /^Contenu Base64 invalide$/],
  ['files.write', { path: 'neuf/x.txt', content: '', parents: false }, /^Le dossier parent n'existe pas : « neuf »$/],
  ['files.write', { path: '.', content: '' }, /^Ce chemin est un dossier : « \. »$/],
  ['files.write', { path: 'a', content: '' }, /^Ce chemin est un dossier/],
  ['files.write', { path: 'notes.txt' }, /^Argument « content » requis \(texte\)$/],
  ['files.write', { path: 'ancien.txt', content: 'neuf' }, { created: false, size: 4 }, { 'ancien.txt': 'neuf' }, (abs) => assert.equal(fs.statSync(abs('ancien.txt')).mode & 0o777, 0o640)],
  ['files.read', { path: 'notes.txt' }, { content: 'bonjour monde', encoding: 'utf8', size: 13, truncated: false, nextOffset: null, lossy: false }],
  ['files.read', { path: 'notes.txt', offset: 3, length: 4 }, { content: 'jour', offset: 3, length: 4, truncated: true, nextOffset: 7 }],
  ['files.read', { path: 'notes.txt', length: 0 }, { content: '', length: 0, truncated: true, nextOffset: 0 }],
  ['files.read', { path: 'notes.txt', offset: 50 }, { content: '', length: 0, truncated: false }],
  ['files.read', { path: 'a/b/c.bin', encoding: 'base64' }, { content: 'AAEC/w==', length: 4 }],
  ['files.read', { path: 'a/b/c.bin' }, { lossy: true }],
  ['files.read', { path: 'a' }, /^Ce chemin est un dossier : « a » \(utilisez files\.list\)$/],
  ['files.read', { path: 'absent.txt' }, /^Fichier ou dossier introuvable : « absent\.txt »$/],
  ['files.read', { path: 'notes.txt', offset: -1 }, /^Argument « offset » invalide/],
  ['files.read', { path: 'notes.txt', encoding: 'latin1' }, /^Argument « encoding » invalide : "utf8" ou "base64" attendu$/],
  ['files.mkdir', { path: 'a' }, { path: 'a', created: false, createdFolders: [] }],
  ['files.mkdir', { path: 'x/y/z' }, { created: true, createdFolders: ['x', 'x/y', 'x/y/z'] }],
  ['files.mkdir', { path: 'seul', parents: false }, { created: true, createdFolders: ['seul'] }],
  ['files.mkdir', { path: 'p/q', parents: false }, /^Le dossier parent n'existe pas : « p »$/],
  ['files.mkdir', { path: 'notes.txt' }, /^Un fichier porte déjà ce nom/],
  ['files.copy', { from: 'notes.txt', to: 'copies/notes.txt' }, { type: 'file', files: 1, bytes: 13, replaced: false, createdFolders: ['copies'] }, { 'copies/notes.txt': 'bonjour monde' }],
  ['files.copy', { from: 'a', to: 'a2' }, { type: 'dir', files: 1, folders: 2, bytes: 4 }, { 'a2/b/c.bin': Buffer.from([0, 1, 2, 255]) }],
  ['files.copy', { from: 'notes.txt', to: 'ancien.txt' }, /^Un fichier ou un dossier porte déjà ce nom : « ancien\.txt » \(ajoutez "overwrite": true/],
  ['files.copy', { from: 'notes.txt', to: 'ancien.txt', overwrite: true }, { replaced: true }, { 'ancien.txt': 'bonjour monde' }],
  ['files.copy', { from: 'a', to: 'a/dedans' }, /^Impossible de copier un dossier à l'intérieur de lui-même$/],
  ['files.copy', { from: '.', to: 'tout' }, /^Le dossier autorisé lui-même ne se déplace pas$/],
  ['files.copy', { from: 'notes.txt', to: 'notes.txt' }, /^La source et la destination sont identiques$/],
  ['files.copy', { from: 'absent', to: 'b' }, /^Fichier ou dossier introuvable : « absent »$/],
  ['files.copy', { to: 'b' }, /^Argument « from » requis/],
  ['files.move', { from: 'a2', to: 'range/a2' }, { type: 'dir', replaced: false, createdFolders: ['range'] }, { 'range/a2/b/c.bin': Buffer.from([0, 1, 2, 255]) }, (abs) => assert.equal(fs.existsSync(abs('a2')), false)],
  ['files.move', { from: 'copies/notes.txt', to: 'notes.txt' }, /^Un fichier ou un dossier porte déjà ce nom/],
  ['files.move', { from: 'copies/notes.txt', to: 'notes.txt', overwrite: true }, { replaced: true }, { 'notes.txt': 'bonjour monde' }],
  ['files.move', { from: 'range/a2', to: 'range', overwrite: true }, /^La destination contient la source : remplacement impossible$/],
  ['files.move', { from: 'x', to: '.' }, /^Le dossier autorisé lui-même ne se déplace pas$/],
  ['files.delete', { path: 'ancien.txt' }, { path: 'ancien.txt', type: 'file' }, {}, (abs) => assert.equal(fs.existsSync(abs('ancien.txt')), false)],
  ['files.delete', { path: 'x' }, /^Le dossier n'est pas vide : « x » \(ajoutez "recursive": true/],
  ['files.delete', { path: 'x', recursive: true }, { type: 'dir' }, {}, (abs) => assert.equal(fs.existsSync(abs('x')), false)],
  ['files.delete', { path: 'copies' }, { type: 'dir' }],
  ['files.delete', { path: '.' }, /^Le dossier autorisé lui-même ne se supprime pas$/],
  ['files.delete', { path: './' }, /^Le dossier autorisé lui-même ne se supprime pas$/],
  ['files.delete', { path: 'absent' }, /^Fichier ou dossier introuvable : « absent »$/],
];

test('each file action, its arguments, results and refusals', async (t) => {
  const dirs = tempDirs(t);
  plant(dirs.root, { 'ancien.txt': { content: 'ancien', mode: 0o640, mtime: OLD } });
  const abs = (rel) => path.join(dirs.root, rel);
  const w = startWorker(t);
  for (const [action, args, expect, disk = {}, check] of STEPS) {
    const label = `${action} ${JSON.stringify(args)}`;
    const reply = await w.request(missionRequest(dirs, action, args));
    if (expect instanceof RegExp) {
      assert.equal(reply.ok, false, label);
      assert.match(reply.error, expect, label);
    } else {
      assert.equal(reply.ok, true, `${label}: ${reply.error}`);
      for (const [k, v] of Object.entries(expect)) assert.deepEqual(reply.result[k], v, `${label} → ${k}`);
    }
    for (const [rel, content] of Object.entries(disk)) assert.deepEqual(fs.readFileSync(abs(rel)), Buffer.from(content), label);
    check?.(abs);
  }
  const ops = new Set(readJournal(dirs).entrees.map((e) => e.op));
  assert.deepEqual([...ops].sort(), ['copy', 'creation', 'delete', 'mkdir', 'modification', 'move']);
  assert.deepEqual(fs.readdirSync(dirs.root).filter((n) => n.startsWith('.')), []);
});

test('listings: depth, paging, hidden folders not entered', async (t) => {
  const dirs = tempDirs(t);
  plant(dirs.root, { 'b.txt': '12345', 'a/x.txt': '', 'a/y/z.txt': '', '.cache/k': '', c: null });
  const w = startWorker(t);
  const cases = [
    [{}, ['.cache', 'a', 'b.txt', 'c'], false],
    [{ depth: 2 }, ['.cache', 'a', 'a/x.txt', 'a/y', 'b.txt', 'c'], false],
    [{ depth: 3, offset: 2, limit: 3 }, ['a/x.txt', 'a/y', 'a/y/z.txt'], true],
    [{ depth: 3, offset: 5, limit: 3 }, ['b.txt', 'c'], false],
    [{ path: 'a/y' }, ['a/y/z.txt'], false],
  ];
  for (const [args, paths, truncated] of cases) {
    const { result } = await w.request(missionRequest(dirs, 'files.list', args));
    assert.deepEqual(result.entries.map((e) => e.path), paths, JSON.stringify(args));
    assert.equal(result.truncated, truncated);
    assert.equal(result.nextOffset, truncated ? (args.offset ?? 0) + paths.length : null);
  }
  const { result } = await w.request(missionRequest(dirs, 'files.list'));
  assert.deepEqual(result.entries.find((e) => e.path === 'b.txt'), {
    path: 'b.txt',
    type: 'file',
    mtime: new Date(Number(fs.statSync(path.join(dirs.root, 'b.txt'), { bigint: true }).mtimeNs / 1000000n)).toISOString(),
    size: 5,
  });
  for (const [args, error] of [
    [{ path: 'b.txt' }, /^Ce n'est pas un dossier : « b\.txt »$/],
    [{ depth: 0 }, /^Argument « depth » invalide : entier de 1 à 20 attendu$/],
    [{ limit: 2001 }, /^Argument « limit » invalide/],
  ]) {
    assert.match((await w.request(missionRequest(dirs, 'files.list', args))).error, error);
  }
});

test('a mission request without its folder or backups is refused', async (t) => {
  const dirs = tempDirs(t);
  const w = startWorker(t);
  const cases = [
    [{ ...missionRequest(dirs, 'files.list'), root: undefined }, /^Dossier autorisé absent de la requête$/],
    [{ ...missionRequest(dirs, 'files.list'), root: 'relatif' }, /^Dossier autorisé absent de la requête$/],
    [{ ...missionRequest(dirs, 'files.list'), root: path.join(dirs.top, 'absent') }, /^Dossier autorisé introuvable/],
    [{ ...missionRequest(dirs, 'files.mkdir', { path: 'd' }), backups: null }, /^Dossier des copies de la mission absent de la requête$/],
  ];
  for (const [req, error] of cases) assert.match((await w.request(req)).error, error);
  assert.equal(fs.existsSync(path.join(dirs.root, 'd')), false);
});
