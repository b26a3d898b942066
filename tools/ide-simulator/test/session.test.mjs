import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { signIn, startServer } from '../test-support/helpers.mjs';

let server;

before(async () => {
  server = await startServer();
});
after(() => server.stop());

const session = (cookie) => server.request('GET', '/api/auth/session', { cookie });
const capabilities = (cookie) => server.request('GET', '/api/code-agent/desktop-capabilities', { cookie });

test('the session check answers from the Cookie header, and a revoked session is no longer authenticated', async () => {
  assert.deepEqual((await session()).json, { authenticated: false });
  const issued = await server.control('POST', '/sessions', { userId: 'acct-session', email: 'paul@example.fr' });
  assert.equal(issued.cookie, `vellora_auth=${issued.value}`);

  const valid = await session(`other=1; ${issued.cookie}`);
  assert.equal(valid.status, 200);
  assert.deepEqual(valid.json, { authenticated: true, userId: 'acct-session', email: 'paul@example.fr' });

  await server.control('POST', '/sessions/revoke', { value: issued.value });
  const revoked = await session(issued.cookie);
  assert.equal(revoked.status, 200);
  assert.deepEqual(revoked.json, { authenticated: false });

  const checks = await server.control('GET', '/received/session');
  assert.deepEqual(checks.items.map((i) => i.cookieHeader), [null, `other=1; ${issued.cookie}`, issued.cookie]);
  assert.deepEqual(checks.items.map((i) => i.userId), [null, 'acct-session', null]);
});

test('an account without an e-mail gets a session answer without "email"', async () => {
  await server.control('POST', '/accounts', { userId: 'acct-bare' });
  const { cookie } = await server.control('POST', '/sessions', { userId: 'acct-bare' });
  assert.deepEqual((await session(cookie)).json, { authenticated: true, userId: 'acct-bare' });
});

test('the capability check follows the account\'s desktop capability', async () => {
  const cookie = await signIn(server, 'acct-caps');
  const enabled = await capabilities(cookie);
  assert.equal(enabled.status, 200);
  assert.deepEqual(enabled.json, { enabled: true, protocol: 'zelto-desktop-v1' });

  await server.control('POST', '/accounts', { userId: 'acct-caps', desktop: false });
  assert.deepEqual((await capabilities(cookie)).json, { enabled: false, protocol: 'zelto-desktop-v1' });
  assert.equal((await capabilities()).status, 401);
});

test('signing in on /ide sets "vellora_auth" with Secure, HttpOnly and Path=/, and signing out expires it', async () => {
  const form = await server.request('GET', '/ide');
  assert.equal(form.status, 200);
  assert.match(form.text, /action="\/ide\/connexion"/);

  const signin = async () => server.request('POST', '/ide/connexion', {
    body: 'email=Claire%40example.fr',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  });
  const answer = await signin();
  assert.equal(answer.status, 303);
  assert.equal(answer.headers.location, '/ide');
  const [setCookie] = answer.headers['set-cookie'];
  const match =
    /^vellora_auth=([A-Za-z0-9_-]+); Path=\/; Secure; HttpOnly; Max-Age=2592000$/.exec(setCookie);
  assert.ok(match, setCookie);
  const cookie = `vellora_auth=${match[1]}`;

  const checked = (await session(cookie)).json;
  assert.equal(checked.authenticated, true);
  assert.equal(checked.email, 'Claire@example.fr');
  assert.match((await server.request('GET', '/ide', { cookie })).text, /Se déconnecter/);

  const again = await signin();
  const secondCookie = again.headers['set-cookie'][0].split(';')[0];
  assert.notEqual(secondCookie, cookie);
  assert.equal((await session(secondCookie)).json.userId, checked.userId);

  const signout = await server.request('POST', '/ide/deconnexion', { cookie });
  assert.equal(signout.status, 303);
  assert.deepEqual(signout.headers['set-cookie'], ['vellora_auth=; Path=/; Secure; HttpOnly; Max-Age=0']);
  assert.deepEqual((await session(cookie)).json, { authenticated: false });
  assert.equal((await session(secondCookie)).json.authenticated, true);
});
