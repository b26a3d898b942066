import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { request, signIn, startServer } from '../test-support/helpers.mjs';

let server;
let cookie;

before(async () => {
  server = await startServer();
  cookie = await signIn(server, 'site-user', 'site@example.fr');
});
after(() => server.stop());

const site = (method, urlPath, options = {}) => request({ port: server.sitePort, ca: server.ca, method, path: urlPath, ...options });

test('the test site is a second origin, on its own port, with the same certificate', async () => {
  assert.notEqual(server.sitePort, server.port);
  assert.equal(server.siteUrl, `https://localhost:${server.sitePort}`);
  const home = await site('GET', '/');
  assert.equal(home.status, 200);
  assert.match(home.text, /Site de test/);
  const ide = await site('GET', '/ide');
  assert.equal(ide.status, 404, 'the IDE is not served on the test origin');
});

test('its form is sent and answered, and every request is logged as "site"', async () => {
  const since = (await server.control('GET', '/received/site')).last;
  const form = await site('GET', '/formulaire');
  assert.match(form.text, /<form method="post" action="\/merci">/);
  assert.match(form.text, /<button type="submit">Envoyer<\/button>/);
  const sent = await site('POST', '/merci', { body: 'nom=In%C3%A8s&message=%3Cb%3EBonjour%3C%2Fb%3E', headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  assert.equal(sent.status, 200);
  assert.match(sent.text, /Merci Inès/);
  assert.match(sent.text, /Message reçu : &#60;b&#62;Bonjour&#60;\/b&#62;/);
  const log = await server.control('GET', `/received/site?since=${since}`);
  assert.deepEqual(log.items.map((i) => `${i.method} ${i.path}`), ['GET /formulaire', 'POST /merci']);
});

test('one page redirects across origins, to the IDE, and one asks the IDE for an image and a frame', async () => {
  const moved = await site('GET', '/vers-ide');
  assert.equal(moved.status, 302);
  assert.equal(moved.headers.location, `${server.url}/ide`);
  const mixed = await site('GET', '/autre-origine');
  assert.match(mixed.text, new RegExp(`<img alt="Image de l’IDE" src="${server.url}/ide/app.css">`));
  assert.match(mixed.text, new RegExp(`<iframe title="Cadre de l’IDE" src="${server.url}/desktop">`));
});

test('the IDE page knows the test site and offers the browser actions as examples', async () => {
  const state = await server.request('GET', '/ide/api/etat', { cookie });
  assert.equal(state.json.testSite, server.siteUrl);
  const script = (await server.request('GET', '/ide/app.js')).text;
  for (const action of ['browser.navigate', 'browser.snapshot', 'browser.type', 'browser.click', 'browser.mcp']) {
    assert.ok(script.includes(`'${action}'`), action);
  }
  assert.match(script, /\/vers-ide/);
});
