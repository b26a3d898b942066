import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { deploymentTarget } from '../deploy/target.mjs';
import { MAX_REPLY_BYTES } from '../lib/reply.mjs';
import { missionRequest, plant, startWorker, tempDirs, treeHash } from '../test-support/helpers.mjs';
import { compileRacer, startRacer } from '../test-support/racer.mjs';
import { ADDRESS, NAMES, Namespace, keygen, missingNamespaces, startSshd } from '../test-support/sshd.mjs';

const skip = missingNamespaces() ?? false;
const PORT = 2222;
let ns;
let keys;
let sshd;

// Names, kinds and contents of a tree, without following links; what a deployment must reproduce.
function contentHash(root) {
  const h = createHash('sha256');
  const walk = (abs, rel) => {
    for (const name of fs.readdirSync(abs).sort()) {
      const a = path.join(abs, name);
      const r = rel ? `${rel}/${name}` : name;
      const st = fs.lstatSync(a);
      h.update(`${r}\0${st.isDirectory() ? 'dir' : st.isFile() ? 'file' : 'other'}\0`);
      if (st.isFile()) h.update(fs.readFileSync(a));
      if (st.isDirectory()) walk(a, r);
      h.update('\n');
    }
  };
  walk(root, '');
  return h.digest('hex');
}

// The test's sshd on its port, answering with the host key `name` and admitting the client's key.
const serverWithHostKey = (name) =>
  startSshd(ns, keys, {
    port: PORT,
    hostKey: path.join(keys, name),
    authorizedKey: path.join(keys, 'client'),
    dockerRecord: path.join(keys, 'docker.log'),
  });

if (!skip) {
  before(async () => {
    keys = fs.mkdtempSync(path.join(os.tmpdir(), 'zelto-sshd-'));
    // sshd reads the authorised keys as the account logging in, "nobody" included.
    fs.chmodSync(keys, 0o711);
    for (const name of ['hote', 'hote_nouveau', 'client', 'intrus']) keygen(path.join(keys, name));
    ns = await Namespace.create();
    sshd = await serverWithHostKey('hote');
  });
  after(async () => {
    await sshd?.stop();
    ns?.close();
    fs.rmSync(keys, { recursive: true, force: true });
  });
}

// A mission whose worker runs inside the namespace, with a deployment target on the test's sshd.
function mission(t, target = {}) {
  const dirs = tempDirs(t);
  const remote = fs.mkdtempSync(path.join(os.tmpdir(), 'zelto-distant-'));
  t.after(() => fs.rmSync(remote, { recursive: true, force: true }));
  const w = startWorker(t, { wrap: ns.enter() });
  const deploiement = {
    domain: 'site.example',
    host: ADDRESS,
    keyPath: path.join(keys, 'client'),
    port: PORT,
    remoteDir: path.join(remote, 'www'),
    user: 'root',
    ...target,
  };
  const deploy = (args = {}, over = {}) => w.request({ ...missionRequest(dirs, 'deploy.run', args), deploiement: { ...deploiement, ...over } });
  deploy.withBackups = (backups, over = {}) =>
    w.request({ ...missionRequest(dirs, 'deploy.run', {}), backups, deploiement: { ...deploiement, ...over } });
  return { dirs, remote, remoteDir: deploiement.remoteDir, deploy, w };
}

const dockerCalls = () => {
  try {
    return fs.readFileSync(path.join(keys, 'docker.log'), 'utf8').trim().split('\n');
  } catch {
    return [];
  }
};

test('the folder is deployed byte for byte, with docker compose when it holds a compose file', { skip }, async (t) => {
  const { dirs, remoteDir, deploy, w } = mission(t);
  const strange = `l'été "chaud" $(touch pirate) ; a b.txt`;
  plant(dirs.root, {
    'compose.yaml': 'services: {}\n',
    'index.html': '<h1>Bonjour</h1>\n',
    [`assets/${strange}`]: 'guillemets et espaces\n',
    '-rf': 'un nom qui ressemble à une option\n',
    'assets/img/logo.bin': Buffer.from([0, 1, 2, 255, 254]),
    'vide': null,
    '.git/config': '[core]\n',
  });
  fs.symlinkSync('/etc', path.join(dirs.root, 'dehors'));
  fs.symlinkSync('index.html', path.join(dirs.root, 'assets/lien.html'));
  const hostsBefore = fs.existsSync(path.join(os.homedir(), '.ssh/known_hosts'))
    ? fs.readFileSync(path.join(os.homedir(), '.ssh/known_hosts'))
    : null;
  const callsBefore = dockerCalls().length;

  const reply = await deploy();
  assert.equal(reply.ok, true, JSON.stringify(reply));
  const r = reply.result;
  assert.equal(r.path, '.');
  assert.equal(r.target, `root@${ADDRESS}:${PORT}`);
  assert.equal(r.remoteDir, remoteDir);
  assert.equal(r.files, 5);
  assert.equal(r.folders, 3);
  assert.equal(r.bytes, 13 + 17 + 22 + 35 + 5);
  assert.deepEqual(r.skipped.sort(), ['.git', 'assets/lien.html', 'dehors']);
  assert.equal(r.skippedCount, 3);
  assert.ok(r.sent.includes(`assets/${strange}`));
  assert.equal(r.url, 'https://site.example/');
  assert.equal(r.hostKey, 'ajoutée');
  assert.equal(r.knownHosts, path.join(path.dirname(dirs.backups), 'deploiement_known_hosts'));
  assert.match(fs.readFileSync(r.knownHosts, 'utf8'), new RegExp(`^\\[${ADDRESS.replaceAll('.', '\\.')}\\]:${PORT} ssh-ed25519 `));
  assert.deepEqual(r.compose, { file: 'compose.yaml', command: 'docker compose up -d --build', output: 'conteneurs démarrés' });

  fs.rmSync(path.join(dirs.root, '.git'), { recursive: true });
  fs.rmSync(path.join(dirs.root, 'dehors'));
  fs.rmSync(path.join(dirs.root, 'assets/lien.html'));
  assert.equal(contentHash(remoteDir), contentHash(dirs.root));
  assert.ok(!fs.existsSync(path.join(dirs.root, 'pirate')) && !fs.existsSync(path.join(remoteDir, 'pirate')));
  assert.deepEqual(dockerCalls().slice(callsBefore), [remoteDir, 'compose up -d --build']);
  const hostsAfter = fs.existsSync(path.join(os.homedir(), '.ssh/known_hosts'))
    ? fs.readFileSync(path.join(os.homedir(), '.ssh/known_hosts'))
    : null;
  assert.deepEqual(hostsAfter, hostsBefore);

  const again = await deploy();
  assert.equal(again.result.hostKey, 'connue');
  assert.equal(w.stderr, '');
});

test('a part of the folder is deployed alone; no compose file, no docker', { skip }, async (t) => {
  const { dirs, remoteDir, deploy } = mission(t, { domain: '' });
  plant(dirs.root, { 'site/public/a.html': 'A', 'site/public/b/c.css': 'C', 'secret.txt': 'non', 'site/compose.yml': 'x' });
  const callsBefore = dockerCalls().length;
  const reply = await deploy({ path: 'site/public' });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(reply.result.path, 'site/public');
  assert.equal(reply.result.compose, null);
  assert.equal(reply.result.url, null);
  assert.equal(contentHash(remoteDir), contentHash(path.join(dirs.root, 'site/public')));
  assert.equal(dockerCalls().length, callsBefore);

  const single = await deploy({ path: 'secret.txt' });
  assert.equal(single.ok, true, JSON.stringify(single));
  assert.equal(fs.readFileSync(path.join(remoteDir, 'secret.txt'), 'utf8'), 'non');

  fs.mkdirSync(path.join(dirs.root, 'vide'));
  const empty = await deploy({ path: 'vide' });
  assert.equal(empty.ok, true, JSON.stringify(empty));
  assert.deepEqual([empty.result.files, empty.result.folders, empty.result.sentCount], [0, 0, 0]);
});

test('long and non-ASCII names, large files and modes arrive whole', { skip }, async (t) => {
  const { dirs, remoteDir, deploy } = mission(t, { domain: '' });
  const long = `${'é'.repeat(60)}-${'x'.repeat(50)}`;
  const deep = `${long}/${'ü'.repeat(70)}/${'n'.repeat(120)}/fichier ${'ç'.repeat(40)}.txt`;
  const large = Buffer.alloc(3 * 1024 * 1024 + 7);
  for (let i = 0; i < large.length; i++) large[i] = (i * 7919) % 251;
  plant(dirs.root, {
    [deep]: 'profond',
    'ascii-seul.txt': 'a',
    [`${'a'.repeat(99)}`]: 'quatre-vingt-dix-neuf',
    [`${'b'.repeat(101)}`]: 'cent un',
    'gros.bin': large,
    'script.sh': { content: '#!/bin/sh\n', mode: 0o750 },
    'privé/clé.txt': { content: 'c', mode: 0o600 },
  });
  assert.ok(Buffer.byteLength(`./${deep}`) > 255);
  const reply = await deploy();
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(reply.result.files, 7);
  assert.equal(reply.result.bytes, large.length + 7 + 1 + 21 + 7 + 10 + 1);
  assert.equal(contentHash(remoteDir), contentHash(dirs.root));
  assert.ok(fs.readFileSync(path.join(remoteDir, 'gros.bin')).equals(large));
  assert.equal(fs.statSync(path.join(remoteDir, 'script.sh')).mode & 0o777, 0o750);
  assert.equal(fs.statSync(path.join(remoteDir, 'privé/clé.txt')).mode & 0o777, 0o600);
  assert.equal(
    Math.floor(fs.statSync(path.join(remoteDir, deep)).mtimeMs / 1000),
    Math.floor(fs.statSync(path.join(dirs.root, deep)).mtimeMs / 1000),
  );
});

test('a deployment of many long names is answered within the reply bound, its counts whole', { skip }, async (t) => {
  const { dirs, remoteDir, deploy } = mission(t, { domain: '' });
  const folders = ['a', 'b', 'c'].map((c) => c.repeat(250)).join('/');
  const names = Array.from({ length: 220 }, (_, i) => `${String(i).padStart(3, '0')}${'n'.repeat(240)}`);
  plant(dirs.root, Object.fromEntries(names.map((name) => [`${folders}/${name}`, 'x'])));
  const reply = await deploy();
  assert.equal(reply.ok, true, reply.error);
  const r = reply.result;
  assert.ok(Buffer.byteLength(`${JSON.stringify(reply)}\n`) <= MAX_REPLY_BYTES);
  assert.deepEqual([r.files, r.folders, r.bytes, r.sentCount, r.skippedCount], [220, 3, 220, 223, 0]);
  assert.ok(r.sent.length > 0 && r.sent.length < r.sentCount, String(r.sent.length));
  assert.equal(r.truncated, true);
  const all = new Set([...folders.split('/').map((_, i, parts) => parts.slice(0, i + 1).join('/')), ...names.map((n) => `${folders}/${n}`)]);
  assert.ok(r.sent.every((p) => all.has(p)));
  assert.equal(contentHash(remoteDir), contentHash(dirs.root));

  plant(dirs.root, { 'seul.txt': 'x' });
  const small = await deploy({ path: 'seul.txt' });
  assert.equal(small.ok, true, small.error);
  assert.deepEqual([small.result.sent, small.result.truncated], [['seul.txt'], false]);
});

test('a failed docker compose is told apart from a failed transfer; odd key and data paths work', { skip }, async (t) => {
  const { dirs, remoteDir, deploy } = mission(t);
  plant(dirs.root, { 'compose.yaml': 'services: echec\n', 'app.txt': 'app' });
  const odd = path.join(dirs.top, "clé 'à' %d ${HOME}");
  fs.copyFileSync(path.join(keys, 'client'), odd);
  fs.chmodSync(odd, 0o600);
  assert.deepEqual(await deploy({}, { keyPath: odd }), {
    ok: false,
    error: `Fichiers envoyés dans « ${remoteDir} », mais « docker compose up » a échoué sur le serveur (code 17) : service web : image introuvable`,
  });
  assert.equal(fs.readFileSync(path.join(remoteDir, 'app.txt'), 'utf8'), 'app');

  const spaced = path.join(dirs.top, 'données de l\'appli', 'sauvegardes', 'mission 2');
  fs.mkdirSync(spaced, { recursive: true });
  fs.writeFileSync(path.join(dirs.root, 'compose.yaml'), 'services: {}\n');
  const reply = await deploy.withBackups(spaced, { keyPath: odd });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(reply.result.knownHosts, path.join(path.dirname(spaced), 'deploiement_known_hosts'));
  assert.equal(reply.result.hostKey, 'ajoutée');
  assert.equal(reply.result.compose.output, 'conteneurs démarrés');
});

test('a wrong or unusable key, a closed account, an unreachable host and a refused port give clear French errors', { skip }, async (t) => {
  const { dirs, deploy, remoteDir } = mission(t);
  plant(dirs.root, { 'a.txt': 'A' });
  const intrus = path.join(keys, 'intrus');
  assert.deepEqual(await deploy({}, { keyPath: intrus }), {
    ok: false,
    error: `Connexion SSH refusée par root@${ADDRESS}:${PORT} : la clé « ${intrus} » n'est pas acceptée pour l'utilisateur « root ».`,
  });
  const unreachable = await deploy({}, { host: '172.16.5.2' });
  assert.equal(unreachable.ok, false);
  assert.match(unreachable.error, /^Serveur injoignable : 172\.16\.5\.2:2222 \(.*(unreachable|No route).*\)\.$/);
  assert.deepEqual(await deploy({}, { port: 2223 }), {
    ok: false,
    error: `Serveur injoignable : ${ADDRESS} refuse les connexions sur le port 2223.`,
  });
  const open = path.join(dirs.top, 'ouverte');
  fs.copyFileSync(path.join(keys, 'client'), open);
  fs.chmodSync(open, 0o644);
  const notKey = path.join(dirs.top, 'pas-une-cle');
  fs.writeFileSync(notKey, 'ceci n’est pas une clé\n', { mode: 0o600 });
  const keyFailures = [
    [open, `Clé SSH trop ouverte : « ${open} » est lisible par d'autres comptes (chmod 600 attendu).`],
    [notKey, `Clé SSH illisible : « ${notKey} » (format invalide ou protégée par une phrase secrète).`],
  ];
  for (const [keyPath, error] of keyFailures) assert.deepEqual(await deploy({}, { keyPath }), { ok: false, error });
  const shut = await deploy({}, { user: 'nobody' });
  assert.equal(shut.ok, false);
  assert.match(shut.error, /This account is currently not available\./);
  const orphan = path.join(dirs.top, 'absent', 'sauvegardes', 'mission');
  const noParent = await deploy.withBackups(orphan);
  assert.equal(noParent.ok, false);
  assert.ok(noParent.error.includes(path.dirname(orphan)), noParent.error);
  assert.ok(!fs.existsSync(remoteDir));
});

test('a changed host key stops the deployment before anything is sent', { skip }, async (t) => {
  const { dirs, deploy, remoteDir } = mission(t);
  plant(dirs.root, { 'a.txt': 'premier' });
  assert.equal((await deploy()).ok, true);
  await sshd.stop();
  sshd = await serverWithHostKey('hote_nouveau');
  fs.writeFileSync(path.join(dirs.root, 'a.txt'), 'second');
  try {
    assert.deepEqual(await deploy(), {
      ok: false,
      error: `La clé d'hôte du serveur ${ADDRESS}:${PORT} a changé depuis le dernier déploiement : déploiement refusé (serveur remplacé ou connexion interceptée). Si le changement est voulu, retirez la ligne de ce serveur du fichier des hôtes connus de zelto Desktop.`,
    });
    assert.equal(fs.readFileSync(path.join(remoteDir, 'a.txt'), 'utf8'), 'premier');
  } finally {
    await sshd.stop();
    sshd = await serverWithHostKey('hote');
  }
});

test('targets and paths are checked again by the worker', { skip }, async (t) => {
  const { dirs, w, deploy } = mission(t);
  plant(dirs.root, { 'a.txt': 'A' });
  fs.symlinkSync('/etc', path.join(dirs.root, 'lien'));
  assert.deepEqual(await w.request(missionRequest(dirs, 'deploy.run')), { ok: false, error: 'Cible de déploiement absente' });
  const refusals = [
    [{}, { host: '127.0.0.1' }, 'Hôte local ou privé refusé'],
    [{}, { host: '0x7f000001' }, 'Hôte local ou privé refusé'],
    [{}, { host: '-oProxyCommand=x' }, 'Hôte de déploiement invalide'],
    [{}, { port: 0 }, 'Port SSH invalide'],
    [{}, { user: 'root;id' }, 'Utilisateur SSH invalide'],
    [{}, { keyPath: '' }, 'Chemin de clé invalide'],
    [{}, { remoteDir: '/var/../x' }, 'Dossier distant invalide'],
    [{}, { remoteDir: "/var/www/'x" }, 'Dossier distant invalide'],
    [{}, { remoteDir: 'var/www' }, 'Dossier distant invalide'],
    [{}, { domain: 'a b' }, 'Domaine invalide'],
    [{}, { keyPath: path.join(keys, 'absente') }, `Clé SSH introuvable : « ${path.join(keys, 'absente')} »`],
    [{}, { keyPath: 'cle' }, 'Clé SSH introuvable : « cle » (chemin absolu attendu)'],
    [{ path: '../x' }, {}, 'Chemin interdit'],
    [{ path: 'lien' }, {}, 'Lien refusé'],
    [{ path: 'lien/passwd' }, {}, 'Lien refusé'],
    [{ path: 'absent' }, {}, 'Fichier ou dossier introuvable : « absent »'],
  ];
  for (const [args, over, error] of refusals) assert.deepEqual(await deploy(args, over), { ok: false, error }, JSON.stringify([args, over]));
});

test('hosts are checked as the desktop checks them', () => {
  const { cases } = JSON.parse(fs.readFileSync(new URL('./fixtures/deploy-hosts.json', import.meta.url), 'utf8'));
  const valid = { host: '', port: 22, user: 'deploy', keyPath: '/home/moi/.ssh/id_ed25519', remoteDir: '/var/www/site', domain: '' };
  for (const { host, error } of cases) {
    let got = null;
    try {
      deploymentTarget({ ...valid, host });
    } catch (err) {
      got = err.message;
    }
    assert.equal(got, error, host);
  }
});

test('a name is resolved once and refused when it leads to this computer; ssh reaches the address checked', { skip }, async (t) => {
  const { dirs, remoteDir, deploy } = mission(t, { domain: '' });
  plant(dirs.root, { 'a.txt': 'A' });
  const local = [
    [NAMES.loopback, '127.0.0.1'],
    [NAMES.loopback6, '::1'],
    [NAMES.mixed, '10.0.0.1'],
  ];
  for (const [host, address] of local) {
    assert.deepEqual(await deploy({}, { host }), { ok: false, error: `Hôte local ou privé refusé : « ${host} » désigne l'adresse ${address}.` });
  }
  assert.ok(!fs.existsSync(remoteDir));

  const reply = await deploy({}, { host: NAMES.server });
  assert.equal(reply.ok, true, reply.error);
  assert.equal(reply.result.target, `root@${NAMES.server}:${PORT}`);
  assert.equal(fs.readFileSync(path.join(remoteDir, 'a.txt'), 'utf8'), 'A');
  const known = fs.readFileSync(reply.result.knownHosts, 'utf8');
  assert.match(known, new RegExp(`^\\[${NAMES.server.replaceAll('.', '\\.')}\\]:${PORT} ssh-ed25519 `));
  assert.equal(known.trim().split('\n').length, 1);
  assert.equal((await deploy({}, { host: NAMES.server })).result.hostKey, 'connue');
  // The namespace reaches no name server: the name is unknown or cannot be looked up.
  const unknown = await deploy({}, { host: 'inconnu.essai' });
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /^Serveur injoignable : .*inconnu\.essai/);
});

// Deployments against the racer; each one connects anew, so a few dozen stay within seconds.
const RACED_DEPLOYMENTS = 25;
const MARKER = 'dehors : marqueur';

// The contents of the files of a tree, without following links.
function fileContents(root) {
  const out = [];
  const walk = (abs) => {
    for (const name of fs.existsSync(abs) ? fs.readdirSync(abs) : []) {
      const a = path.join(abs, name);
      const st = fs.lstatSync(a);
      if (st.isDirectory()) walk(a);
      else if (st.isFile()) out.push(fs.readFileSync(a, 'utf8'));
    }
  };
  walk(root);
  return out;
}

test('a folder swapped for a link to a folder outside during deployments never sends what is outside', { skip }, async (t) => {
  const racer = compileRacer(t);
  if (!racer) return;
  const { dirs, remoteDir, deploy } = mission(t, { domain: '' });
  const outside = path.join(dirs.top, 'dehors');
  plant(outside, { 'f.txt': MARKER, 'sous/g.txt': MARKER, 'seulement-dehors.txt': MARKER });
  plant(dirs.root, { 'index.html': 'accueil', 'd/f.txt': 'dedans', 'd/sous/g.txt': 'dedans', 'd/h.txt': 'dedans' });
  fs.symlinkSync(outside, path.join(dirs.root, 'l'));
  const pristine = treeHash(outside);
  const stop = startRacer(t, racer, path.join(dirs.root, 'd'), path.join(dirs.root, 'l'));
  let leaks = 0;
  let delivered = 0;
  const refusals = new Map();
  try {
    for (let i = 0; i < RACED_DEPLOYMENTS; i++) {
      fs.rmSync(remoteDir, { recursive: true, force: true });
      const reply = await deploy();
      if (!reply.ok) refusals.set(reply.error, (refusals.get(reply.error) ?? 0) + 1);
      const contents = fileContents(remoteDir);
      if (contents.includes(MARKER)) leaks += 1;
      if (contents.includes('dedans')) delivered += 1;
    }
  } finally {
    await stop();
  }
  t.diagnostic(`${leaks} deployments of ${RACED_DEPLOYMENTS} delivered a file from outside; ${delivered} delivered the folder inside; failures: ${JSON.stringify([...refusals])}`);
  assert.equal(leaks, 0);
  assert.equal(treeHash(outside), pristine);
  assert.ok(delivered > 0);
});
