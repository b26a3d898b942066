import assert from 'node:assert/strict';
import { X509Certificate } from 'node:crypto';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { request, startServer, temporaryDir } from '../test-support/helpers.mjs';

const stateDir = temporaryDir();
let server;

before(async () => {
  server = await startServer([], { stateDir });
});
after(async () => {
  await server.stop();
  fs.rmSync(stateDir, { recursive: true, force: true });
});

test('prints one JSON line with the port and the CA path inside the state folder', () => {
  assert.ok(Number.isInteger(server.port) && server.port > 0);
  assert.equal(server.url, `https://localhost:${server.port}`);
  assert.ok(server.caPath.startsWith(stateDir));
  const ca = new X509Certificate(fs.readFileSync(server.caPath));
  assert.equal(ca.ca, true);
  const bundle = fs.readFileSync(server.caBundlePath, 'utf8');
  assert.ok(bundle.endsWith(fs.readFileSync(server.caPath, 'utf8')));
});

test('serves localhost and 127.0.0.1 with a certificate issued by that CA', async () => {
  const ca = new X509Certificate(server.ca);
  for (const host of ['localhost', '127.0.0.1']) {
    const answer = await request({ port: server.port, ca: server.ca, host, method: 'GET', path: '/api/auth/session' });
    assert.equal(answer.status, 200);
    const peer = answer.socket.getPeerX509Certificate();
    assert.equal(peer.subjectAltName, 'DNS:localhost, IP Address:127.0.0.1');
    assert.ok(peer.checkIssued(ca) && peer.verify(ca.publicKey));
  }
});

test('is not trusted without its CA', async () => {
  await assert.rejects(
    request({ port: server.port, method: 'GET', path: '/api/auth/session' }),
    (error) => /self[- ]signed|unable to (get|verify)/i.test(`${error.code} ${error.message}`),
  );
});

test('keeps its keys private and reuses its CA on the next start', async () => {
  for (const key of ['ca.key', 'server.key']) {
    assert.equal(fs.statSync(`${stateDir}/tls/${key}`).mode & 0o077, 0);
  }
  const second = await startServer([], { stateDir });
  try {
    assert.equal(second.caPath, server.caPath);
    assert.deepEqual(second.ca, server.ca);
    const answer = await second.request('GET', '/api/auth/session');
    assert.deepEqual(answer.json, { authenticated: false });
  } finally {
    await second.stop();
  }
});
