import assert from 'node:assert/strict';
import https from 'node:https';
import { after, before, beforeEach, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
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

test('a close fault answers, then ends its connection; every message names its connection', async () => {
  const agent = new https.Agent({ keepAlive: true, maxSockets: 1, ca: server.ca });
  try {
    await fault({ endpoint: 'control', kind: 'close' });
    const answers = [await beat({ agent }), await beat({ agent }), await beat({ agent })];
    assert.deepEqual(answers.map((a) => [a.status, a.headers.connection]), [[200, 'close'], [200, 'keep-alive'], [200, 'keep-alive']]);
    const [first, second, third] = (await server.control('GET', '/heartbeats')).items;
    assert.equal(first.fault, 'close');
    assert.ok(Number.isInteger(first.connection));
    assert.notEqual(second.connection, first.connection);
    assert.equal(third.connection, second.connection);
  } finally {
    agent.destroy();
  }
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

test('a large answer is a JSON object of exactly the size asked for, its length announced', async () => {
  await fault({ endpoint: 'control', kind: 'large', size: 3 * 1024 * 1024 + 5 });
  const answer = await beat();
  assert.equal(answer.status, 200);
  assert.equal(answer.headers['content-length'], String(3 * 1024 * 1024 + 5));
  assert.equal(Buffer.byteLength(answer.text), 3 * 1024 * 1024 + 5);
  assert.deepEqual(Object.keys(answer.json), ['pad']);
  const [item] = (await server.control('GET', '/heartbeats')).items;
  assert.deepEqual([item.fault, item.status, item.answer], ['large', 200, `${3 * 1024 * 1024 + 5} bytes`]);
});

test('an endless answer has no length and goes on until the client leaves', async () => {
  await fault({ endpoint: 'control', kind: 'endless' });
  const wanted = 2 * 1024 * 1024;
  const { status, headers, start, read } = await new Promise((resolve, reject) => {
    const req = https.request(
      { host: 'localhost', port: server.port, method: 'POST', path: '/api/code-agent/desktop-control', ca: server.ca, agent: false,
        headers: { 'Content-Type': 'application/json', Cookie: cookie } },
      (res) => {
        let read = 0;
        let start = '';
        res.on('data', (chunk) => {
          if (start.length < 16) start += chunk.toString('latin1').slice(0, 16 - start.length);
          read += chunk.length;
          if (read >= wanted) {
            req.destroy();
            resolve({ status: res.statusCode, headers: res.headers, start, read });
          }
        });
        res.on('end', () => reject(new Error('the endless answer ended')));
      },
    );
    req.on('error', (error) => { if (!req.destroyed) reject(error); });
    req.end(JSON.stringify(heartbeat()));
  });
  assert.equal(status, 200);
  assert.equal(headers['content-length'], undefined);
  assert.equal(headers['transfer-encoding'], 'chunked');
  assert.equal(start, '{"pad":"xxxxxxxx');
  assert.ok(read >= wanted);

  let item;
  while (!item?.answer) {
    [item] = (await server.control('GET', '/heartbeats')).items;
    if (!item?.answer) await sleep(20);
  }
  assert.equal(item.fault, 'endless');
  assert.match(item.answer, /^\d+ bytes, never finished$/);
  assert.ok(Number.parseInt(item.answer, 10) >= wanted);
});

test('a fault for an unknown endpoint or kind is refused', async () => {
  const bad = await server.request('POST', '/__control/faults', { json: { endpoint: 'heartbeat', kind: 'drop' } });
  assert.equal(bad.status, 400);
  assert.match(bad.json.error, /control/);
  assert.equal((await server.request('POST', '/__control/faults', { json: { endpoint: 'control', kind: 'slow' } })).status, 400);
  for (const size of [9, 1.5, 256 * 1024 * 1024 + 1]) {
    assert.equal((await server.request('POST', '/__control/faults', { json: { endpoint: 'control', kind: 'large', size } })).status, 400);
  }
});
