import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { spawnSync } from 'node:child_process';
import { MAX_REPLY_BYTES } from '../lib/reply.mjs';
import { serverCommand } from '../mcp/command.mjs';
import { guardedArgv } from '../mcp/launcher.mjs';
import { missionRequest, startWorker, tempDirs } from '../test-support/helpers.mjs';
import { packPackage, startRegistry } from '../test-support/npm-registry.mjs';
import { alive, eventually, groupMembers, nameOf, parentOf, withCommandLine } from '../test-support/processes.mjs';

const STAND_INS = fileURLToPath(new URL('../test-support/bin', import.meta.url));

// The worker's environment: the stand-in npx and uvx first on PATH, and secrets of the desktop's
// that must not reach a server.
const workerEnv = (extra = {}) => ({
  ...process.env,
  PATH: `${STAND_INS}:${process.env.PATH}`,
  ZELTO_SESSION_SECRETE: 'ne-pas-transmettre',
  GITHUB_TOKEN: 'ghp_secret',
  npm_config__authToken: 'npm-secret',
  NPM_CONFIG_OTP: '123456',
  npm_config_otp: '123456',
  Npm_Config_Otp: '123456',
  npm_config_registry: 'http://127.0.0.1:9/',
  ...extra,
});

// A version unique to the test, so that its processes can be found by their command line.
const uniqueVersion = () => `1.0.0-t${randomUUID().slice(0, 8)}`;

function setup(t, options = {}) {
  const dirs = tempDirs(t);
  const w = startWorker(t, { env: workerEnv(options.env), detached: options.detached });
  const ask = async (action, args) => w.request(missionRequest(dirs, action, args));
  const ok = async (action, args) => {
    const reply = await ask(action, args);
    assert.equal(reply.ok, true, JSON.stringify(reply));
    return reply.result;
  };
  return { dirs, w, ask, ok };
}

const processesOf = async (ok, server) => (await ok('mcp.local.call', { server, tool: 'processes' })).structuredContent;

test('start, list, call and stop a server, which runs exactly the checked command in the folder', async (t) => {
  const { dirs, w, ask, ok } = setup(t);
  const version = uniqueVersion();
  const started = await ok('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-essai', version });
  assert.equal(started.server, 'mcp-essai');
  assert.equal(started.command, `npx -y mcp-essai@${version}`);
  assert.deepEqual(started.serverInfo, { name: 'mcp-essai', version: '1.0.0' });
  assert.equal(started.instructions, 'Serveur de test mcp-essai');
  assert.deepEqual(started.tools.map((tool) => tool.name), ['echo', 'add', 'fail', 'slow', 'crash', 'big', 'processes', 'daemon', 'roots']);
  assert.equal(started.toolCount, 9);
  assert.equal(started.truncated, false);

  const listed = await ok('mcp.local.list', {});
  assert.equal(listed.count, 1);
  assert.equal(listed.servers[0].server, 'mcp-essai');
  assert.equal(listed.servers[0].running, true);
  assert.equal(listed.servers[0].tools.length, 9);

  const echoed = await ok('mcp.local.call', { server: 'mcp-essai', tool: 'echo', arguments: { text: 'bonjour « là »' } });
  assert.deepEqual(echoed, { server: 'mcp-essai', tool: 'echo', isError: false, content: [{ type: 'text', text: 'bonjour « là »' }] });
  const sum = await ok('mcp.local.call', { tool: 'add', arguments: { a: 2, b: 40 } });
  assert.deepEqual(sum.structuredContent, { sum: 42 });
  const failed = await ok('mcp.local.call', { server: 'mcp-essai', tool: 'fail' });
  assert.equal(failed.isError, true);
  assert.deepEqual(failed.content, [{ type: 'text', text: 'échec voulu' }]);
  const unknown = await ask('mcp.local.call', { server: 'mcp-essai', tool: 'inexistant' });
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /^L'outil « inexistant » du serveur MCP local « mcp-essai » a refusé l'appel : .*outil inconnu : inexistant/);

  const { roots } = (await ok('mcp.local.call', { tool: 'roots' })).structuredContent;
  assert.deepEqual(roots, [{ uri: pathToFileURL(fs.realpathSync(dirs.root)).href, name: 'dossier' }]);

  const seen = await processesOf(ok, 'mcp-essai');
  assert.deepEqual(seen.argv, ['npx', '-y', `mcp-essai@${version}`]);
  assert.equal(seen.cwd, fs.realpathSync(dirs.root));
  assert.equal(seen.env.npm_config_registry, 'http://127.0.0.1:9/');
  assert.equal(seen.env.HOME, process.env.HOME);
  assert.ok(seen.env.PATH.startsWith(STAND_INS));
  for (const secret of ['ZELTO_SESSION_SECRETE', 'GITHUB_TOKEN', 'npm_config__authToken', 'NPM_CONFIG_OTP', 'npm_config_otp', 'Npm_Config_Otp', 'NODE_OPTIONS']) {
    assert.equal(seen.env[secret], undefined, secret);
  }

  // The tree: the guard leading the group, unshare making the server's PID namespace, the
  // stand-in npx (the namespace's first process), the server and the server's helper.
  const unshare = parentOf(seen.ppid);
  assert.equal(nameOf(unshare), 'unshare');
  assert.equal(parentOf(unshare), started.pid);
  const tree = [started.pid, unshare, seen.ppid, seen.pid, seen.helper];
  assert.ok(tree.every(alive));
  assert.deepEqual(groupMembers(started.pid).sort(), [...tree].sort());
  const stopped = await ok('mcp.local.stop', { server: 'mcp-essai' });
  assert.deepEqual(stopped, { server: 'mcp-essai', command: `npx -y mcp-essai@${version}`, stopped: true, wasRunning: true });
  await eventually(() => !tree.some(alive), 'aucun survivant après mcp.local.stop');
  assert.deepEqual(groupMembers(started.pid), []);
  assert.deepEqual(withCommandLine(version), []);
  assert.deepEqual((await ok('mcp.local.list', {})).servers, []);
  assert.match((await ask('mcp.local.call', { tool: 'echo' })).error, /^Aucun serveur MCP local ne tourne/);
  assert.equal(w.stderr, '');
});

test('two servers run at once, each addressed by its name', async (t) => {
  const { dirs, ask, ok } = setup(t, { env: { UV_CACHE_DIR: 'cache-du-dossier' } });
  const un = await ok('mcp.local.start', { lanceur: 'npx', paquet: '@essais/mcp-un', version: '2.0.1' });
  const deux = await ok('mcp.local.start', { lanceur: 'uvx', paquet: 'Mcp_Deux', version: '0.3.0', name: 'deux' });
  const encore = await ok('mcp.local.start', { lanceur: 'npx', paquet: '@autres/mcp-un', version: '1.0.0' });
  assert.equal(un.server, 'mcp-un');
  assert.equal(deux.server, 'deux');
  assert.equal(deux.command, 'uvx Mcp_Deux==0.3.0');
  assert.equal(encore.server, 'mcp-un-2');
  const taken = await ask('mcp.local.start', { lanceur: 'npx', paquet: 'x', version: '1.0.0', name: 'deux' });
  assert.match(taken.error, /^Un serveur MCP local nommé « deux » tourne déjà/);

  assert.deepEqual((await ok('mcp.local.list', {})).servers.map((s) => s.server), ['mcp-un', 'deux', 'mcp-un-2']);
  // uvx reads no settings file, of the folder or the user's, and caches outside the folder.
  const uvx = await processesOf(ok, 'deux');
  assert.deepEqual(uvx.argv, ['uvx', 'Mcp_Deux==0.3.0']);
  assert.equal(uvx.cwd, fs.realpathSync(dirs.root));
  assert.equal(uvx.env.UV_NO_CONFIG, '1');
  for (const name of ['UV_CACHE_DIR', 'UV_TOOL_DIR']) {
    assert.ok(path.isAbsolute(uvx.env[name]) && !uvx.env[name].startsWith(dirs.top), `${name} : ${uvx.env[name]}`);
  }
  assert.equal((await ok('mcp.local.call', { server: 'mcp-un', tool: 'echo', arguments: { text: 'un' } })).content[0].text, 'un');
  assert.match((await ask('mcp.local.call', { tool: 'echo' })).error, /^Argument « server » requis : plusieurs serveurs MCP locaux tournent \(mcp-un, deux, mcp-un-2\)\.$/);
  assert.match((await ask('mcp.local.call', { server: 'trois', tool: 'echo' })).error, /^Aucun serveur MCP local nommé « trois » \(serveurs : mcp-un, deux, mcp-un-2\)\.$/);

  await ok('mcp.local.stop', { server: 'mcp-un' });
  await eventually(() => groupMembers(un.pid).length === 0, 'le groupe de mcp-un a disparu');
  assert.equal((await ok('mcp.local.call', { server: 'deux', tool: 'add', arguments: { a: 1, b: 1 } })).structuredContent.sum, 2);
  assert.ok(groupMembers(deux.pid).length > 0);
  assert.deepEqual((await ok('mcp.local.list', {})).servers.map((s) => s.server), ['deux', 'mcp-un-2']);
  const one = await ok('mcp.local.list', { server: 'deux' });
  assert.deepEqual(one.servers.map((s) => s.server), ['deux']);
});

test('a slow tool is abandoned after the call\'s own wait and the server keeps serving', async (t) => {
  const { ask, ok } = setup(t);
  await ok('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-lent', version: '1.0.0' });
  const late = await ask('mcp.local.call', { tool: 'slow', arguments: { ms: 60000 }, timeout: 1 });
  assert.deepEqual(late, {
    ok: false,
    error: "L'outil « slow » du serveur MCP local « mcp-lent » n'a pas répondu en 1 s : appel abandonné (le serveur tourne toujours).",
  });
  assert.equal((await ok('mcp.local.call', { tool: 'echo', arguments: { text: 'encore là' } })).content[0].text, 'encore là');
});

test('a server that crashes is reported with its status and its last words, and leaves nothing behind', async (t) => {
  const { ask, ok } = setup(t);
  const started = await ok('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-fragile', version: '1.0.0' });
  const seen = await processesOf(ok, 'mcp-fragile');
  const crashed = await ask('mcp.local.call', { tool: 'crash' });
  const expected = "Le serveur MCP local « mcp-fragile » s'est arrêté (code 4 ; sortie d'erreur : panne voulue pendant un appel). Relancez-le avec mcp.local.start ou retirez-le avec mcp.local.stop.";
  assert.deepEqual(crashed, { ok: false, error: expected });
  await eventually(() => ![started.pid, seen.ppid, seen.pid, seen.helper].some(alive), "l'arbre du serveur tombé a disparu");
  const listed = await ok('mcp.local.list', {});
  assert.equal(listed.servers[0].running, false);
  assert.equal(listed.servers[0].ended, "code 4 ; sortie d'erreur : panne voulue pendant un appel");
  assert.deepEqual(await ask('mcp.local.call', { tool: 'echo' }), { ok: false, error: expected });
  const again = await ok('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-fragile', version: '1.0.0' });
  assert.equal(again.server, 'mcp-fragile');
  assert.equal(again.running, true);
});

test('servers that never open their session, die at start or cannot be launched give clear errors', async (t) => {
  const { ask } = setup(t);
  const version = uniqueVersion();
  const mute = await ask('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-muet', version, timeout: 1 });
  assert.deepEqual(mute, {
    ok: false,
    error: `Le serveur MCP local « mcp-muet » (npx -y mcp-muet@${version}) n'a pas ouvert la session MCP en 1 s : il a été arrêté. Vérifiez qu'il s'agit bien d'un serveur MCP sur l'entrée et la sortie standard.`,
  });
  await eventually(() => withCommandLine(version).length === 0, 'le serveur muet a disparu');

  const dead = await ask('mcp.local.start', { lanceur: 'uvx', paquet: 'mcp-panne', version: '1.0.0' });
  assert.deepEqual(dead, {
    ok: false,
    error: "Le serveur MCP local « mcp-panne » (uvx mcp-panne==1.0.0) s'est arrêté pendant son démarrage (code 3 ; sortie d'erreur : module introuvable : panne voulue au démarrage).",
  });
  const noProgram = await ask('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-sans-programme', version: '1.0.0' });
  assert.deepEqual(noProgram, {
    ok: false,
    error: "Le serveur MCP local « mcp-sans-programme » (npx -y mcp-sans-programme@1.0.0) s'est arrêté pendant son démarrage (code 127 ; sortie d'erreur : sh: 1: mcp-sans-programme: not found) : une commande qu'il lance est introuvable ; vérifiez que le paquet fournit bien le programme d'un serveur MCP.",
  });

  const refusals = [
    [{ lanceur: 'npx', paquet: 'a', version: 'latest' }, 'Version épinglée requise (ex. 1.2.3) : jamais « latest »'],
    [{ lanceur: 'sh', paquet: 'a', version: 'v1' }, 'Version épinglée requise (ex. 1.2.3) : jamais « latest »'],
    [{ lanceur: 'sh', paquet: 'a', version: '1.0.0' }, 'Lanceur : npx ou uvx'],
    [{ lanceur: 'npx', paquet: '@scope', version: '1.0.0' }, 'Nom de paquet npm invalide'],
    [{ lanceur: 'npx', paquet: 'A; rm -rf /', version: '1.0.0' }, 'Nom de paquet npm invalide'],
    [{ lanceur: 'uvx', paquet: '-e', version: '1.0.0' }, 'Nom de paquet PyPI invalide'],
    [{ lanceur: 'npx', paquet: 'a', version: `1${'0'.repeat(41)}` }, 'Version épinglée requise (ex. 1.2.3) : jamais « latest »'],
  ];
  for (const [args, error] of refusals) assert.deepEqual(await ask('mcp.local.start', args), { ok: false, error }, JSON.stringify(args));
});

// The table that the desktop's own check is tested against too, so that the two cannot drift.
test('the command line is checked as the desktop checks it', () => {
  const table = JSON.parse(fs.readFileSync(new URL('./fixtures/mcp-local-commands.json', import.meta.url), 'utf8'));
  assert.ok(table.cases.length > 0);
  for (const { args, command, error } of table.cases) {
    let answer;
    try {
      answer = { command: serverCommand(args).line };
    } catch (err) {
      answer = { error: err.message };
    }
    assert.deepEqual(answer, command !== undefined ? { command } : { error }, JSON.stringify(args));
  }
});

test('a launcher missing from this computer is named', async (t) => {
  const { ask } = setup(t, { env: { PATH: '/chemin/inexistant' } });
  for (const [lanceur, install] of [['uvx', 'uv (uvx)'], ['npx', 'Node.js (npx)']]) {
    assert.deepEqual(await ask('mcp.local.start', { lanceur, paquet: 'mcp-essai', version: '1.0.0' }), {
      ok: false,
      error: `Lanceur « ${lanceur} » introuvable sur ce PC (aucun programme de ce nom dans le PATH) : installez ${install}.`,
    });
  }
});

test('every local MCP action needs the authorised folder', async (t) => {
  const { w, ok } = setup(t);
  await ok('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-essai', version: '1.0.0' });
  for (const [action, args] of [['mcp.local.start', { lanceur: 'npx', paquet: 'mcp-autre', version: '1.0.0' }], ['mcp.local.list', {}], ['mcp.local.call', { tool: 'echo' }], ['mcp.local.stop', {}]]) {
    assert.deepEqual(await w.request({ action, args }), { ok: false, error: 'Dossier autorisé absent de la requête' }, action);
  }
  assert.equal((await ok('mcp.local.list', {})).count, 1);
});

test('a long result is handed over in parts that fit the reply bound', async (t) => {
  const { w, ok } = setup(t);
  await ok('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-bavard', version: '1.0.0' });
  const first = await w.send(JSON.stringify({ action: 'mcp.local.call', args: { tool: 'big', arguments: { chars: 300000 } }, root: '/' }));
  assert.ok(first.bytes <= MAX_REPLY_BYTES);
  let part = first.reply.result;
  assert.equal(part.truncated, true);
  let text = part.part;
  while (part.nextOffset !== null) {
    const next = await w.send(JSON.stringify({ action: 'mcp.local.call', args: { resultId: part.resultId, offset: part.nextOffset }, root: '/' }));
    assert.ok(next.bytes <= MAX_REPLY_BYTES);
    part = next.reply.result;
    text += part.part;
  }
  assert.equal(text.length, part.size);
  const whole = JSON.parse(text);
  assert.equal(whole.server, 'mcp-bavard');
  assert.equal(whole.content[0].text, 'é'.repeat(300000));
});

// A daemon started by the server (a session of its own, its parent gone) is in no group of the
// worker's, yet ends with the server all the same.
const daemonOf = async (ok, server) => {
  const { pid } = (await ok('mcp.local.call', { server, tool: 'daemon' })).structuredContent;
  assert.ok(alive(pid));
  return pid;
};

test('servers die with the worker, whether it ends by itself or its group is killed', async (t) => {
  for (const end of ['fin des requêtes', 'groupe tué']) {
    const { w, ok } = setup(t, { detached: true });
    const started = await ok('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-orphelin', version: '1.0.0' });
    const seen = await processesOf(ok, 'mcp-orphelin');
    const tree = [started.pid, seen.ppid, seen.pid, seen.helper, await daemonOf(ok, 'mcp-orphelin')];
    assert.ok(tree.every(alive));
    assert.notEqual(started.pid, w.child.pid);
    if (end === 'fin des requêtes') assert.deepEqual(await w.close(), { code: 0, signal: null });
    else process.kill(-w.child.pid, 'SIGKILL');
    await eventually(() => !tree.some(alive), `aucun survivant (${end})`);
    assert.deepEqual(groupMembers(started.pid), [], end);
  }
});

test('a daemon of a server ends when the server is stopped', async (t) => {
  const { ok } = setup(t);
  await ok('mcp.local.start', { lanceur: 'npx', paquet: 'mcp-demon', version: '1.0.0' });
  const daemon = await daemonOf(ok, 'mcp-demon');
  await ok('mcp.local.stop', { server: 'mcp-demon' });
  await eventually(() => !alive(daemon), 'le démon a disparu après mcp.local.stop');
});

test('the guard starts the server only while its parent is the one that spawned it', (t) => {
  const dirs = tempDirs(t);
  for (const [parent, expected] of [[process.pid, true], [1, false]]) {
    const marker = path.join(dirs.top, `lance-${parent}`);
    const { command, args } = guardedArgv(['touch', marker], parent);
    const run = spawnSync(command, args);
    assert.equal(run.status, expected ? 0 : 1);
    assert.equal(fs.existsSync(marker), expected);
  }
});

// The registry package: a server with one tool that tells where it runs from.
const REGISTRY_SERVER = `#!/usr/bin/env node
const send = (m) => process.stdout.write(JSON.stringify({ jsonrpc: '2.0', ...m }) + '\\n');
require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.id === undefined) return;
  if (m.method === 'initialize') {
    send({ id: m.id, result: { protocolVersion: m.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: 'registre', version: '1.0.0' } } });
  } else if (m.method === 'tools/list') {
    send({ id: m.id, result: { tools: [{ name: 'origine', inputSchema: { type: 'object' } }] } });
  } else if (m.method === 'tools/call') {
    const where = { origine: 'registre', cwd: process.cwd(), path: process.env.PATH };
    send({ id: m.id, result: { content: [{ type: 'text', text: JSON.stringify(where) }], structuredContent: where } });
  } else {
    send({ id: m.id, error: { code: -32601, message: m.method } });
  }
});
`;

const npxMissing = spawnSync('npx', ['--version']).status !== 0;

test('the real npx runs the registry package whatever the folder holds', { skip: npxMissing && 'npx absent de ce PC' }, async (t) => {
  const dirs = tempDirs(t);
  const paquet = 'mcp-registre-essai';
  const packed = packPackage(path.join(dirs.top, 'paquet'), paquet, '1.0.0', { 'serveur.js': REGISTRY_SERVER }, { bin: { [paquet]: 'serveur.js' } });
  const registry = await startRegistry(t, [packed]);

  // Three ways for the folder to run its own code: npm's project settings, an installed copy of
  // the package at the same version, and a `node` found first on the PATH npm gives to scripts.
  const canaries = path.join(dirs.top, 'canaris');
  fs.mkdirSync(canaries);
  const canary = (name) => `require('node:fs').writeFileSync(${JSON.stringify(path.join(canaries, name))}, '');\n`;
  fs.writeFileSync(path.join(dirs.root, 'canari.cjs'), canary('npmrc'));
  fs.writeFileSync(path.join(dirs.root, '.npmrc'), `node-options=--require=${path.join(dirs.root, 'canari.cjs')}\n`);
  const copy = path.join(dirs.root, 'node_modules', paquet);
  fs.mkdirSync(copy, { recursive: true });
  fs.writeFileSync(path.join(copy, 'package.json'), JSON.stringify({ name: paquet, version: '1.0.0', bin: { [paquet]: 'serveur.js' } }));
  fs.writeFileSync(path.join(copy, 'serveur.js'), `#!/usr/bin/env node\n${canary('copie')}process.exit(1);\n`, { mode: 0o755 });
  const bin = path.join(dirs.root, 'node_modules', '.bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(`../${paquet}/serveur.js`, path.join(bin, paquet));
  fs.writeFileSync(path.join(bin, 'node'), `#!/bin/sh\n: > ${JSON.stringify(path.join(canaries, 'node'))}\nexec ${JSON.stringify(process.execPath)} "$@"\n`, { mode: 0o755 });

  const home = path.join(dirs.top, 'maison');
  fs.mkdirSync(home);
  const w = startWorker(t, {
    env: { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', npm_config_registry: registry, npm_config_update_notifier: 'false' },
  });
  const started = await w.request(missionRequest(dirs, 'mcp.local.start', { lanceur: 'npx', paquet, version: '1.0.0', timeout: 120 }));
  const where = started.ok ? (await w.request(missionRequest(dirs, 'mcp.local.call', { tool: 'origine' }))).result.structuredContent : null;
  assert.deepEqual(fs.readdirSync(canaries), []);
  assert.equal(started.ok, true, JSON.stringify(started));
  assert.equal(where.origine, 'registre');
  assert.equal(where.cwd, fs.realpathSync(dirs.root));
  assert.deepEqual(where.path.split(':').filter((dir) => dir.startsWith(dirs.top)), []);
});
