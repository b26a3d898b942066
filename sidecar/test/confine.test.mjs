import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { locate, resolveInside, withRoot } from '../lib/confine.mjs';
import { missionRequest, startWorker, tempDirs, treeHash } from '../test-support/helpers.mjs';

test('relative paths resolve under the root', (t) => {
  const root = fs.realpathSync(tempDirs(t).root);
  fs.mkdirSync(path.join(root, 'a'));
  const cases = [
    ['.', '.', root, []],
    ['./', '.', root, []],
    ['a//b/./c', 'a/b/c', path.join(root, 'a/b/c'), ['a/b', 'a/b/c']],
    ['com10/console.txt', 'com10/console.txt', path.join(root, 'com10/console.txt'), ['com10', 'com10/console.txt']],
  ];
  for (const [rel, norm, abs, missing] of cases) {
    const r = resolveInside(root, rel);
    assert.deepEqual([r.rel, r.abs, r.missing], [norm, abs, missing], rel);
  }
});

test('paths that could leave the root are refused, by every file action', async (t) => {
  const dirs = tempDirs(t);
  const outside = path.join(dirs.top, 'dehors');
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret');
  fs.writeFileSync(path.join(dirs.root, 'ici.txt'), 'ici');
  fs.symlinkSync(outside, path.join(dirs.root, 'lien'));
  fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(dirs.root, 'lien-fichier.txt'));
  fs.symlinkSync('.', path.join(dirs.root, 'boucle'));
  const before = [treeHash(outside), treeHash(dirs.root)];
  const w = startWorker(t);

  const cases = [
    ['files.read', { path: 'lien/secret.txt' }, 'Lien refusé'],
    ['files.read', { path: 'lien-fichier.txt' }, 'Lien refusé'],
    ['files.read', { path: 'boucle/ici.txt' }, 'Lien refusé'],
    ['files.list', { path: 'lien' }, 'Lien refusé'],
    ['files.write', { path: 'lien/nouveau.txt', content: 'x' }, 'Lien refusé'],
    ['files.write', { path: 'lien-fichier.txt', content: 'x' }, 'Lien refusé'],
    ['files.mkdir', { path: 'lien/d' }, 'Lien refusé'],
    ['files.copy', { from: 'lien/secret.txt', to: 'vole.txt' }, 'Lien refusé'],
    ['files.copy', { from: 'ici.txt', to: 'lien/ici.txt' }, 'Lien refusé'],
    ['files.move', { from: 'ici.txt', to: 'lien/ici.txt' }, 'Lien refusé'],
    ['files.move', { from: 'lien', to: 'autre' }, 'Lien refusé'],
    ['files.delete', { path: 'lien/secret.txt' }, 'Lien refusé'],
    ['files.delete', { path: 'lien', recursive: true }, 'Lien refusé'],
    ['files.read', { path: '../dehors/secret.txt' }, 'Chemin interdit'],
    ['files.write', { path: 'a/../../dehors/x', content: 'x' }, 'Chemin interdit'],
    ['files.read', { path: '.git/config' }, 'Chemin interdit'],
    ['files.read', { path: 'nom.' }, 'Chemin interdit'],
    ['files.read', { path: 'a|b' }, 'Chemin interdit'],
    ['files.read', { path: 'con.txt' }, 'Nom réservé'],
    ['files.write', { path: 'LPT9', content: '' }, 'Nom réservé'],
    ['files.read', { path: path.join(outside, 'secret.txt') }, 'Chemin relatif requis (séparateurs /)'],
    ['files.list', { path: '/' }, 'Chemin relatif requis (séparateurs /)'],
    ['files.copy', { from: 'ici.txt', to: '/tmp/x' }, 'Chemin relatif requis (séparateurs /)'],
    ['files.read', { path: 'C:/x' }, 'Chemin relatif requis (séparateurs /)'],
    ['files.read', { path: 'a\\b' }, 'Chemin relatif requis (séparateurs /)'],
    ['files.read', { path: 'x'.repeat(513) }, 'Chemin relatif requis (séparateurs /)'],
    ['files.read', { path: '' }, 'Chemin relatif requis (séparateurs /)'],
  ];
  for (const [action, args, error] of cases) {
    const reply = await w.request(missionRequest(dirs, action, args));
    assert.deepEqual(reply, { ok: false, error }, `${action} ${JSON.stringify(args)}`);
  }
  assert.deepEqual([treeHash(outside), treeHash(dirs.root)], before);
});

test('listings show links without following them', async (t) => {
  const dirs = tempDirs(t);
  fs.mkdirSync(path.join(dirs.top, 'dehors'));
  fs.writeFileSync(path.join(dirs.top, 'dehors', 'secret.txt'), 's');
  fs.symlinkSync(path.join(dirs.top, 'dehors'), path.join(dirs.root, 'lien'));
  const w = startWorker(t);
  const reply = await w.request(missionRequest(dirs, 'files.list', { depth: 5 }));
  assert.deepEqual(
    reply.result.entries.map((e) => [e.path, e.type]),
    [['lien', 'link']],
  );
});

test('a located place stays on the folders that were checked, whatever takes their names after', (t) => {
  const dirs = tempDirs(t);
  const outside = path.join(dirs.top, 'dehors');
  fs.mkdirSync(path.join(outside, 'b'), { recursive: true });
  fs.mkdirSync(path.join(dirs.root, 'a/b'), { recursive: true });
  const before = treeHash(outside);
  withRoot(dirs.root, (root) => {
    const file = locate(root, 'a/b/x.txt');
    const folder = locate(root, 'a/b');
    assert.deepEqual([file.rel, file.stat, file.missing, folder.stat.isDirectory()], ['a/b/x.txt', null, ['a/b/x.txt'], true]);
    // The folder on the way is swapped for a link to a folder outside, as a racing rename would.
    fs.renameSync(path.join(dirs.root, 'a'), path.join(dirs.root, 'a-vrai'));
    fs.symlinkSync(outside, path.join(dirs.root, 'a'));
    fs.writeFileSync(file.parent.at(file.name), 'écrit');
    const self = folder.openSelf();
    fs.mkdirSync(self.at('n'));
    self.close();
  });
  assert.equal(fs.readFileSync(path.join(dirs.root, 'a-vrai/b/x.txt'), 'utf8'), 'écrit');
  assert.ok(fs.statSync(path.join(dirs.root, 'a-vrai/b/n')).isDirectory());
  assert.equal(treeHash(outside), before);
  withRoot(dirs.root, (root) => assert.throws(() => locate(root, 'a/b/x.txt'), { message: 'Lien refusé' }));
});
