import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { heartbeat, signIn, startServer } from '../test-support/helpers.mjs';

let server;
let cookie;

before(async () => {
  server = await startServer(['--fault-delay-ms', '400']);
});
after(() => server.stop());
beforeEach(async () => {
  await server.control('POST', '/reset');
  cookie = await signIn(server);
});

const beat = (options = {}) => server.request('POST', '/api/code-agent/desktop-control', { json: heartbeat(), cookie, ...options });
const fault = (body) => server.control('POST', '/faults', body);

test('status faults answer the next N requests of their endpoint, then answers are normal again', async () => {
  await fault({ endpoint: 'control', kind: 'status', count: 2 });
  await fault({ endpoint: 'session', kind: 'status', status: 503 });
  await server.control('POST', '/commands', { command: { id: 'k', action: 'stop' } });

  assert.equal((await beat()).status, 500);
  assert.equal((await beat()).status, 500);
  assert.deepEqual((await beat()).json, { command: { id: 'k', action: 'stop' } });
  assert.equal((await server.request('GET', '/api/auth/session', { cookie })).status, 503);
  assert.equal((await server.request('GET', '/api/auth/session', { cookie })).json.authenticated, true);

  const { items } = await server.control('GET', '/heartbeats');
  assert.deepEqual(items.map((i) => [i.fault, i.status]), [['status', 500], ['status', 500], [null, 200]]);
  assert.deepEqual(await server.control('GET', '/faults'), []);
});

test('a 302, a body that is not JSON and a JSON body of the test\'s choosing', async () => {
  await fault({ endpoint: 'capabilities', kind: 'redirect' });
  await fault({ endpoint: 'capabilities', kind: 'notJson' });
  await fault({ endpoint: 'capabilities', kind: 'json', body: { enabled: true, protocol: 'ZELTO-DESKTOP-V1' } });
  const get = () => server.request('GET', '/api/code-agent/desktop-capabilities', { cookie });

  const redirected = await get();
  assert.equal(redirected.status, 302);
  assert.equal(redirected.headers.location, '/ide');
  const html = await get();
  assert.equal(html.status, 200);
  assert.equal(html.json, undefined);
  assert.match(html.headers['content-type'], /^text\/html/);
  assert.deepEqual((await get()).json, { enabled: true, protocol: 'ZELTO-DESKTOP-V1' });
  assert.deepEqual((await get()).json, { enabled: true, protocol: 'zelto-desktop-v1' });
});

test('a dropped connection gets no answer at all', async () => {
  await fault({ endpoint: 'result', kind: 'drop' });
  const result = { requestId: 'r', result: { error: 'Refusé', ok: false }, sessionId: 's' };
  await assert.rejects(
    server.request('POST', '/api/code-agent/desktop-result', { json: result, cookie }),
    (error) => ['ECONNRESET', 'EPIPE'].includes(error.code) || /socket hang up/.test(error.message),
  );
  const [item] = (await server.control('GET', '/results')).items;
  assert.deepEqual([item.fault, item.body], ['drop', result]);
});

test('a delayed answer comes after the delay, and one the client gave up on hands out nothing', async () => {
  const added = await fault({ endpoint: 'control', kind: 'delay', count: 2 });
  assert.equal(added.delayMs, 400);
  await server.control('POST', '/commands', { command: { id: 'late', action: 'stop' } });

  await assert.rejects(beat({ timeout: 50 }), /timeout/);
  const started = Date.now();
  const delayed = await beat();
  assert.ok(Date.now() - started >= 400);
  assert.deepEqual(delayed.json, { command: { id: 'late', action: 'stop' } });
  const { items } = await server.control('GET', '/heartbeats');
  assert.deepEqual(items.map((i) => [i.fault, i.status]), [['delay', null], ['delay', 200]]);
});

test('a fault for an unknown endpoint or kind is refused', async () => {
  const bad = await server.request('POST', '/__control/faults', { json: { endpoint: 'heartbeat', kind: 'drop' } });
  assert.equal(bad.status, 400);
  assert.match(bad.json.error, /control/);
  assert.equal((await server.request('POST', '/__control/faults', { json: { endpoint: 'control', kind: 'slow' } })).status, 400);
});
