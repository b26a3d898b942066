import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { heartbeat, signIn, startServer, temporaryDir } from '../test-support/helpers.mjs';

const releases = temporaryDir('ide-simulator-releases-');
const manifest = { version: '0.8.0', platforms: { 'linux-x86_64': { url: 'https://localhost/desktop/files/zelto.tar.gz' } } };
const archive = Buffer.from([0x1f, 0x8b, 0, 1, 2, 3, 250, 251]);
fs.writeFileSync(path.join(releases, 'latest.json'), JSON.stringify(manifest));
fs.writeFileSync(path.join(releases, 'zelto.tar.gz'), archive);

let server;
let cookie;

before(async () => {
  server = await startServer(['--manifest', releases]);
  cookie = await signIn(server, 'page-user', 'ines@example.fr');
});
after(async () => {
  await server.stop();
  fs.rmSync(releases, { recursive: true, force: true });
});

const pageApi = (name, json, who = cookie) => server.request(json === undefined ? 'GET' : 'POST', `/ide/api/${name}`, { json, cookie: who });
const beat = (changes) => server.request('POST', '/api/code-agent/desktop-control', { json: heartbeat(changes), cookie });

test('the connection page, the download page and the IDE page\'s script exist', async () => {
  for (const [urlPath, type] of [['/desktop/connecter', /^text\/html/], ['/desktop', /^text\/html/], ['/ide/app.js', /^text\/javascript/], ['/ide/examples.js', /^text\/javascript/]]) {
    const answer = await server.request('GET', urlPath);
    assert.equal(answer.status, 200, urlPath);
    assert.match(answer.headers['content-type'], type);
  }
  const root = await server.request('GET', '/');
  assert.deepEqual([root.status, root.headers.location], [302, '/ide']);
});

test('the IDE page\'s API needs the session cookie and queues commands for its own account', async () => {
  assert.equal((await pageApi('etat', undefined, 'vellora_auth=rien')).status, 401);

  const queued = await pageApi('commande', { action: 'oublier', args: { label: 'Projets' } });
  assert.equal(queued.status, 200);
  assert.equal(queued.json.userId, 'page-user');
  const answer = await beat();
  assert.deepEqual(answer.json.command, { id: queued.json.id, action: 'oublier', args: { label: 'Projets' } });

  await beat({ ackId: queued.json.id, error: 'Dossier autorisé introuvable', folderLabel: 'Documents' });
  const state = (await pageApi('etat')).json;
  assert.equal(state.account.email, 'ines@example.fr');
  assert.equal(state.heartbeat.body.folderLabel, 'Documents');
  assert.deepEqual([state.commands[0].state, state.commands[0].error], ['acked', 'Dossier autorisé introuvable']);
});

test('an action sent from the page starts a running task that follows the desktop\'s grant', async () => {
  const sent = await pageApi('action', { action: 'files.list', args: { path: '.' } });
  assert.equal(sent.status, 200);
  const { task } = (await beat({ grantId: 'mission-7' })).json;
  assert.equal(task.status, 'running');
  assert.equal(task.grantId, 'mission-7');
  assert.deepEqual(task.request, { requestId: sent.json.requestId, action: 'files.list', args: { path: '.' } });

  await pageApi('tache', { status: 'done' });
  assert.equal((await beat({ grantId: 'mission-7' })).json.task.status, 'done');
  assert.equal((await pageApi('etat')).json.task.status, 'done');
});

test('the release manifest and its packages come from the manifest folder, or from a manifest set by a test', async () => {
  const latest = await server.request('GET', '/desktop/latest.json');
  assert.deepEqual([latest.status, latest.json], [200, manifest]);

  const file = await server.request('GET', '/desktop/files/zelto.tar.gz');
  assert.equal(file.status, 200);
  assert.equal(file.headers['content-length'], String(archive.length));
  assert.equal((await server.request('GET', '/desktop/files/..%2Flatest.json')).status, 404);

  await server.control('POST', '/faults', { endpoint: 'package', kind: 'noLength' });
  const streamed = await server.request('GET', '/desktop/files/zelto.tar.gz');
  assert.equal(streamed.status, 200);
  assert.equal(streamed.headers['content-length'], undefined);
  assert.equal(streamed.headers['transfer-encoding'], 'chunked');
  assert.equal(streamed.text, file.text);
  assert.equal((await server.request('GET', '/desktop/files/zelto.tar.gz')).headers['content-length'], String(archive.length));
  const refused = await server.request('POST', '/__control/faults', { json: { endpoint: 'latest', kind: 'noLength' } });
  assert.equal(refused.status, 400);

  await server.control('PUT', '/manifest', { manifest: { version: '9.9.9' } });
  assert.deepEqual((await server.request('GET', '/desktop/latest.json')).json, { version: '9.9.9' });
  await server.control('DELETE', '/manifest');
  assert.equal((await server.request('GET', '/desktop/latest.json')).status, 404);
});
