import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { heartbeat, signIn, startServer } from '../test-support/helpers.mjs';

let server;
let cookie;

before(async () => {
  server = await startServer();
});
after(() => server.stop());
beforeEach(async () => {
  await server.control('POST', '/reset');
  cookie = await signIn(server);
});

const beat = (changes, who = cookie) => server.request('POST', '/api/code-agent/desktop-control', { json: heartbeat(changes), cookie: who });
const post = (path, json) => server.request('POST', `/api/code-agent/${path}`, { json, cookie });

test('a queued command goes out in one answer and its acknowledgement is tracked', async () => {
  await server.control('POST', '/commands', { command: { id: 'c1', action: 'folder', args: { desktop: true } } });
  await server.control('POST', '/commands', { action: 'stop' });

  const first = await beat();
  assert.equal(first.status, 200);
  assert.deepEqual(first.json, { command: { id: 'c1', action: 'folder', args: { desktop: true } } });
  const second = await beat({ ackId: 'c1', error: 'Sélection annulée' });
  assert.equal(second.json.command.action, 'stop');
  assert.match(second.json.command.id, /^cmd-/);
  assert.deepEqual((await beat({ ackId: second.json.command.id })).json, {});

  const commands = await server.control('GET', '/commands');
  assert.deepEqual(commands.map((c) => [c.id, c.state, c.error]), [['c1', 'acked', 'Sélection annulée'], [second.json.command.id, 'acked', null]]);
  const { items } = await server.control('GET', '/heartbeats');
  assert.equal(items.length, 3);
  assert.deepEqual(items.map((i) => i.problems), [[], [], []]);
  assert.deepEqual(items[0].body, heartbeat());
  assert.deepEqual(JSON.parse(items[1].answer), second.json);
});

test('raw commands pass unchanged, and a command for one account waits for that account', async () => {
  const other = await signIn(server, 'user-2', 'luc@example.fr');
  await server.control('POST', '/commands', { command: 'pas un objet', userId: 'user-2' });
  await server.control('POST', '/commands', { command: { action: 'Stop' } });
  assert.deepEqual((await beat()).json, { command: { action: 'Stop' } });
  assert.deepEqual((await beat()).json, {});
  assert.deepEqual((await beat({}, other)).json, { command: 'pas un objet' });
});

test('heartbeats without a live session are refused and hand out nothing', async () => {
  await server.control('POST', '/commands', { action: 'stop' });
  const refused = await beat({}, 'vellora_auth=inconnu');
  assert.equal(refused.status, 401);
  const { items } = await server.control('GET', '/heartbeats');
  assert.equal(items[0].userId, null);
  assert.equal(items[0].cookie, 'inconnu');
  assert.equal((await beat()).json.command.action, 'stop');

  await server.control('POST', '/accounts', { userId: 'user-1', desktop: false });
  assert.equal((await beat()).status, 403);
});

test('format problems of a heartbeat are recorded', async () => {
  const body = heartbeat({ channel: 'web', terminalLimit: undefined });
  delete body.terminalLimit;
  const text = JSON.stringify({ zz: 1, ...body }, null, 1);
  const answer = await server.request('POST', '/api/code-agent/desktop-control', { body: text, cookie, headers: { 'Content-Type': 'text/plain' } });
  assert.equal(answer.status, 200);
  const [item] = (await server.control('GET', '/heartbeats')).items;
  assert.deepEqual(item.problems.sort(), [
    'body: keys not sorted ("zz" before "accessVersion")',
    'body: not compact JSON',
    'channel: unexpected value "web"',
    'content type: "text/plain", expected application/json',
    'terminalLimit: missing',
    'zz: unexpected key',
  ]);
});

test('key order is judged byte-wise on the text received, integer-like keys included', async () => {
  const send = (text) => server.request('POST', '/api/code-agent/desktop-result', {
    body: text, cookie, headers: { 'Content-Type': 'application/json' },
  });
  await send('{"requestId":"r","result":{"data":{"10":1,"2":2,"B":3,"a":4},"ok":true},"sessionId":"s"}');
  await send('{"requestId":"r","result":{"data":{"2":2,"10":1},"ok":true},"sessionId":"s"}');
  const { items } = await server.control('GET', '/results');
  assert.deepEqual(items.map((i) => i.problems), [[], ['body.result.data: keys not sorted ("2" before "10")']]);
});

test('a task takes the first reported grant and repeats its request until the result arrives', async () => {
  await server.control('PUT', '/task', { sessionId: 's1', request: { requestId: 'r1', action: 'files.list', args: { path: '.' } } });
  await server.control('POST', '/requests', { action: 'files.read', args: { path: 'a.txt' } });

  const idle = await beat();
  assert.deepEqual(idle.json.task, { sessionId: 's1', status: 'running', grantId: '', request: { requestId: 'r1', action: 'files.list', args: { path: '.' } } });
  const first = await beat({ grantId: 'g1' });
  assert.equal(first.json.task.grantId, 'g1');
  assert.equal(first.json.task.request.action, 'files.read');
  const r2 = first.json.task.request.requestId;
  assert.equal((await beat({ grantId: 'g2' })).json.task.request.requestId, r2);

  const result = { requestId: r2, result: { data: { ok: true, result: 'x' }, ok: true }, sessionId: 's1' };
  assert.deepEqual((await post('desktop-result', result)).json, { ok: true });
  assert.deepEqual((await beat({ grantId: 'g2' })).json.task, { sessionId: 's1', status: 'running', grantId: 'g1' });

  const [received] = (await server.control('GET', '/results')).items;
  assert.deepEqual(received.body, result);
  assert.deepEqual(received.problems, []);
  const { task } = await server.control('GET', '/task');
  assert.deepEqual(task.requests.map((r) => [r.requestId, r.delivered, r.answered]), [['r1', true, false], [r2, true, true]]);
});

test('the task\'s status changes through the control API, and a cancel of its session marks it cancelled', async () => {
  await server.control('PUT', '/task', { sessionId: 's2', grantId: 'g9' });
  await server.control('PATCH', '/task', { status: 'done' });
  assert.deepEqual((await beat()).json.task, { sessionId: 's2', status: 'done', grantId: 'g9' });

  await server.control('PATCH', '/task', { status: 'running' });
  assert.deepEqual((await post('cancel', { sessionId: 's2' })).json, { ok: true });
  assert.equal((await beat()).json.task.status, 'cancelled');
  const [cancel] = (await server.control('GET', '/cancels')).items;
  assert.deepEqual([cancel.body, cancel.userId, cancel.problems], [{ sessionId: 's2' }, 'user-1', []]);

  await server.control('DELETE', '/task');
  assert.deepEqual((await beat()).json, {});
});

test('presence reports are recorded with their format checked', async () => {
  const report = { connectionId: 'c-1', folderLabel: 'Projets', missionActive: false };
  assert.equal((await post('desktop-capabilities', report)).status, 200);
  await post('desktop-capabilities', { connectionId: 'c-1', folderLabel: 'Projets', missionActive: 'non' });
  const { items, last } = await server.control('GET', '/presence');
  assert.equal(last, 2);
  assert.deepEqual(items[0].body, report);
  assert.deepEqual(items.map((i) => i.problems), [[], ['missionActive: unexpected value "non"']]);
  assert.deepEqual((await server.control('GET', '/presence?since=1')).items.map((i) => i.seq), [2]);
});

test('waiting for a message returns it once it arrives', async () => {
  const waiting = server.control('GET', '/wait/cancel?since=0&timeoutMs=20000');
  await post('cancel', { sessionId: 'attendu' });
  const { items } = await waiting;
  assert.deepEqual(items.map((i) => i.body), [{ sessionId: 'attendu' }]);
});
