import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { FAMILIES, openRequest, opened } from '../test-support/families.mjs';
import { missionRequest, startWorker, tempDirs } from '../test-support/helpers.mjs';
import { headlessEnv, startSite } from '../test-support/sites.mjs';
import { makeTls } from '../test-support/tls.mjs';
import { OriginProxy } from '../browser/proxy.mjs';

// Origin A is the mission's; origin B is another port on the same loopback address, so only the
// port tells them apart. Every way a page reaches B must stop at the worker's proxy.
async function twoSites(t) {
  const other = await startSite(t, {
    '/': ['text/html', '<title>Autre</title><p>autre origine</p>'],
    '/cadre': ['text/html', '<p>cadre</p>'],
  });
  const B = other.origin;
  const WB = B.replace('http:', 'ws:');
  const page = `<!doctype html><title>Essai</title><h1>Page autorisée</h1>
<img src="/image-a.svg"><img src="${B}/image.svg">
<iframe src="${B}/cadre"></iframe>
<link rel="prefetch" href="${B}/prefetch">
<script>
const attempts = [];
attempts.push(fetch('${B}/fetch').then(() => 'reçu', () => 'refusé'));
attempts.push(new Promise((done) => {
  const ws = new WebSocket('${WB}/ws');
  ws.onmessage = () => done('reçu'); ws.onerror = () => done('refusé');
}));
attempts.push(new Promise((done) => {
  const ws = new WebSocket('A_WS/ws');
  ws.onmessage = (e) => done(e.data); ws.onerror = () => done('refusé');
}));
attempts.push(new Promise((done) => {
  const w = new Worker('/travailleur.js');
  w.onmessage = (e) => done(e.data); w.onerror = () => done('erreur');
}));
attempts.push(navigator.serviceWorker.register('/service.js').then(() => 'inscrit', () => 'bloqué'));
Promise.all(attempts).then((r) => navigator.sendBeacon('/compte-rendu?' + encodeURIComponent(r.join(','))));
</script>`;
  const own = await startSite(t, {
    '/': (req, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(page.replace('A_WS', own.origin.replace('http:', 'ws:')));
    },
    '/image-a.svg': ['image/svg+xml', '<svg xmlns="http://www.w3.org/2000/svg"/>'],
    '/travailleur.js': ['text/javascript', `fetch('${B}/depuis-travailleur').then(() => postMessage('reçu'), () => postMessage('refusé'));`],
    '/service.js': ['text/javascript', `self.addEventListener('fetch', () => {});`],
    '/compte-rendu': (req, res) => res.end(),
    '/redirection': (req, res) => {
      res.writeHead(302, { location: `${B}/` });
      res.end();
    },
    '/fenetre': ['text/html', `<title>Fenêtre</title><h1>Ouvre une fenêtre</h1><script>window.open('${B}/');</script>`],
    '/suite': ['text/html', '<title>Suite</title><h1>Suite autorisée</h1>'],
  });
  return { own, other };
}

function mission(t, origins) {
  const dirs = tempDirs(t);
  const w = startWorker(t, { env: headlessEnv() });
  return (action, args = {}) => w.request({ ...missionRequest(dirs, action, args), origins });
}

test("a page of the mission's origin loads; nothing it asks of another origin reaches it, and no service worker starts", async (t) => {
  const { own, other } = await twoSites(t);
  const ask = mission(t, [own.origin]);
  const nav = await ask('browser.navigate', { url: `${own.origin}/` });
  assert.equal(nav.ok, true);
  assert.equal(nav.result.title, 'Essai');
  const report = decodeURIComponent((await own.received('/compte-rendu')).split('?')[1]);
  assert.equal(report, 'refusé,refusé,bonjour,refusé,bloqué');
  assert.ok(own.log.includes('/image-a.svg'));
  assert.ok(own.log.includes('upgrade /ws'));
  assert.deepEqual(other.log, []);
  const snap = await ask('browser.snapshot');
  assert.ok(snap.result.refusedOrigins === undefined || !snap.result.refusedOrigins.includes(own.origin));
  assert.deepEqual(nav.result.refusedOrigins, [other.origin]);
});

test('another origin is refused directly, by name', async (t) => {
  const { own, other } = await twoSites(t);
  const ask = mission(t, [own.origin]);
  const reply = await ask('browser.navigate', { url: `${other.origin}/` });
  assert.deepEqual(reply, { ok: false, error: `Origine refusée : « ${other.origin} » n'est pas autorisée pour cette mission.` });
  assert.deepEqual(other.log, []);
});

test('a redirect from the mission origin to another never reaches the other', async (t) => {
  const { own, other } = await twoSites(t);
  const ask = mission(t, [own.origin]);
  const reply = await ask('browser.navigate', { url: `${own.origin}/redirection` });
  assert.deepEqual(reply, { ok: false, error: `Origine refusée : « ${other.origin} » n'est pas autorisée pour cette mission.` });
  assert.ok(own.log.includes('/redirection'));
  assert.deepEqual(other.log, []);
});

test('a window opened on another origin is closed, and the agent stays on its own page', async (t) => {
  const { own, other } = await twoSites(t);
  const ask = mission(t, [own.origin]);
  const opened = await ask('browser.navigate', { url: `${own.origin}/fenetre` });
  assert.equal(opened.result?.url, `${own.origin}/fenetre`, JSON.stringify(opened));
  assert.match((await ask('browser.snapshot')).result.snapshot, /heading "Ouvre une fenêtre"/);
  const next = await ask('browser.navigate', { url: `${own.origin}/suite` });
  assert.equal(next.result?.title, 'Suite', JSON.stringify(next));
  assert.match((await ask('browser.snapshot')).result.snapshot, /heading "Suite autorisée"/);
  assert.deepEqual(other.log, []);
});

test('the same host under another scheme is another origin', async (t) => {
  const { own } = await twoSites(t);
  const ask = mission(t, [own.origin.replace('http:', 'https:')]);
  const reply = await ask('browser.navigate', { url: `${own.origin}/` });
  assert.deepEqual(reply, { ok: false, error: `Origine refusée : « ${own.origin} » n'est pas autorisée pour cette mission.` });
  assert.deepEqual(own.log, []);
});

// Over HTTPS the proxy sees only CONNECT host:port; the tunnel's first bytes tell TLS from plain.
test('over https, a frame, a fetch and a redirect to another https origin stop at the proxy', async (t) => {
  const dirs = tempDirs(t);
  const tls = makeTls(path.join(dirs.top, 'tls'));
  const other = await startSite(t, { '/': ['text/html', '<title>Autre</title>'], '/cadre': ['text/html', 'cadre'] }, tls);
  // Both under the name localhost: same site, other origins, as a site and its API often are.
  other.origin = other.origin.replace('127.0.0.1', 'localhost');
  const own = await startSite(
    t,
    {
      '/': ['text/html', `<title>Sûre</title><h1>Page sûre</h1><img src="${other.origin}/image.svg"><iframe src="${other.origin}/cadre"></iframe>
<script>fetch('${other.origin}/fetch').catch(() => {}).then(() => navigator.sendBeacon('/compte-rendu'));</script>`],
      '/compte-rendu': (req, res) => res.end(),
      '/redirection': (req, res) => {
        res.writeHead(302, { location: `${other.origin}/` });
        res.end();
      },
    },
    tls,
  );
  own.origin = own.origin.replace('127.0.0.1', 'localhost');
  const w = startWorker(t, { env: { ...headlessEnv(), HOME: tls.home } });
  const ask = (action, args) => w.request({ ...missionRequest(dirs, action, args), origins: [own.origin] });

  const nav = await ask('browser.navigate', { url: `${own.origin}/` });
  assert.equal(nav.ok, true, JSON.stringify(nav));
  assert.equal(nav.result.title, 'Sûre');
  await own.received('/compte-rendu');
  assert.match((await ask('browser.snapshot', {})).result.snapshot, /heading "Page sûre"/);

  const redirected = await ask('browser.navigate', { url: `${own.origin}/redirection` });
  assert.deepEqual(redirected, { ok: false, error: `Origine refusée : « ${other.origin} » n'est pas autorisée pour cette mission.` });

  const plain = await ask('browser.navigate', { url: own.origin.replace('https:', 'http:') });
  assert.deepEqual(plain, { ok: false, error: `Origine refusée : « ${own.origin.replace('https:', 'http:')} » n'est pas autorisée pour cette mission.` });
  assert.deepEqual(other.log, []);
});

// WebRTC would reach any address over UDP (STUN and TURN servers, candidates the page names) and
// announce mDNS names for the host's addresses. The page reports the candidates its connections
// gathered, each of which would be announced or probed.
for (const family of FAMILIES) {
  test(`WebRTC sends nothing around the proxy (${family})`, async (t) => {
    const udp = dgram.createSocket('udp4');
    let datagrams = 0;
    udp.on('message', () => datagrams++);
    await new Promise((resolve) => udp.bind(0, '127.0.0.1', resolve));
    t.after(() => udp.close());
    const port = udp.address().port;
    const host = (n) => ({ candidate: `candidate:${n} 1 udp 2122260223 127.0.0.1 ${port} typ host`, sdpMid: '0', sdpMLineIndex: 0 });
    const site = await startSite(t, {
      '/': ['text/html', `<title>Appel</title><script>
const servers = [{ urls: ['stun:127.0.0.1:${port}'] }, { urls: ['turn:127.0.0.1:${port}?transport=udp'], username: 'u', credential: 'texte-choisi' }];
const a = new RTCPeerConnection({ iceServers: servers });
const b = new RTCPeerConnection({ iceServers: servers });
const found = [];
const gathered = (pc, other) => new Promise((done) => {
  pc.onicecandidate = (e) => (e.candidate ? (found.push(e.candidate.candidate), other.addIceCandidate(e.candidate).catch(() => {})) : done());
});
a.createDataChannel('canal');
const both = Promise.all([gathered(a, b), gathered(b, a)]);
(async () => {
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription);
  await a.addIceCandidate(${JSON.stringify(host(1))});
  await b.addIceCandidate(${JSON.stringify(host(2))});
  await both;
  navigator.sendBeacon('/candidats?' + encodeURIComponent(JSON.stringify(found)));
})().catch((e) => navigator.sendBeacon('/candidats?' + encodeURIComponent(JSON.stringify(['erreur ' + e.message]))));
</script>`],
      '/candidats': (req, res) => res.end(),
    });
    const dirs = tempDirs(t);
    const w = startWorker(t, { env: headlessEnv() });
    assert.ok(opened(await w.request(openRequest(dirs, family, `${site.origin}/`, [site.origin]))));
    const candidates = JSON.parse(decodeURIComponent((await site.received('/candidats')).split('?')[1]));
    assert.deepEqual({ datagrams, candidates }, { datagrams: 0, candidates: [] });
  });
}

test("a refused request's narrower origins apply at once to the pages already open", async (t) => {
  const other = await startSite(t, { '/sonde': ['text/plain', 'b'] });
  const own = await startSite(t, {
    '/': ['text/html', `<title>Sonde</title><script>
let n = 0;
(async function poll() {
  for (;;) {
    await fetch('${other.origin}/sonde?' + n, { mode: 'no-cors' }).catch(() => {});
    await fetch('/sonde?' + n++).catch(() => {});
  }
})();</script>`],
    '/sonde': ['text/plain', 'a'],
  });
  const dirs = tempDirs(t);
  const w = startWorker(t, { env: headlessEnv() });
  const ask = (origins, action, args) => w.request({ ...missionRequest(dirs, action, args), origins });
  assert.equal((await ask([own.origin, other.origin], 'browser.navigate', { url: `${own.origin}/` })).ok, true);
  await other.received('/sonde');
  const refused = await ask([own.origin], 'browser.navigate', { url: `${other.origin}/` });
  assert.equal(refused.error, `Origine refusée : « ${other.origin} » n'est pas autorisée pour cette mission.`);
  const seen = other.log.length;
  const polls = own.log.filter((u) => u.startsWith('/sonde')).length;
  // The page goes on polling its own origin: three more rounds, and the other origin got none.
  await own.received(`/sonde?${polls + 2}`);
  assert.deepEqual(other.log.slice(seen), []);
});

// What the proxy answers to one exchange written on a fresh connection.
function exchange(port, text) {
  return new Promise((resolve) => {
    let got = '';
    const s = net.connect(port, '127.0.0.1', () => s.write(text));
    s.on('data', (d) => (got += d));
    s.on('error', () => resolve(got));
    s.on('close', () => resolve(got));
  });
}

test('the proxy serves only the holders of its credentials, and only the origin a request is sent to', async (t) => {
  const hosts = [];
  const own = await startSite(t, {
    '/': (req, res) => {
      hosts.push(req.headers.host);
      res.end('servi');
    },
  });
  const proxy = new OriginProxy();
  await proxy.listen();
  t.after(() => proxy.close());
  proxy.admit([own.origin]);
  const { server, username, password } = proxy.launchProxy;
  const port = Number(new URL(server).port);
  const ownHost = new URL(own.origin).host;
  const elsewhere = '127.0.0.1:4102';
  const key = (user, pass) => `Proxy-Authorization: Basic ${Buffer.from(`${user}:${pass}`).toString('base64')}\r\n`;
  const good = key(username, password);
  const get = (host, auth) => `GET ${own.origin}/ HTTP/1.1\r\nHost: ${host}\r\n${auth}Connection: close\r\n\r\n`;
  const tunnel = (host, auth) => `CONNECT ${ownHost} HTTP/1.1\r\nHost: ${ownHost}\r\n${auth}\r\nGET / HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`;
  const cases = [
    ['sans identifiants', get(ownHost, ''), /^HTTP\/1\.1 407 /],
    ['identifiants faux', get(ownHost, key(username, 'faux')), /^HTTP\/1\.1 407 /],
    ['tunnel sans identifiants', tunnel(ownHost, ''), /^HTTP\/1\.1 407 /],
    ['Host d\'une autre origine', get(elsewhere, good), /^HTTP\/1\.1 403 /],
    ['Host d\'une autre origine dans un tunnel', tunnel(elsewhere, good), /^HTTP\/1\.1 200 Connection Established\r\n\r\nHTTP\/1\.1 403 /],
    ['requête conforme', get(ownHost, good), /^HTTP\/1\.1 200 [^]*servi$/],
    ['requête conforme dans un tunnel', tunnel(ownHost, good), /^HTTP\/1\.1 200 Connection Established\r\n\r\nHTTP\/1\.1 200 [^]*servi$/],
  ];
  for (const [label, text, expected] of cases) assert.match(await exchange(port, text), expected, label);
  assert.deepEqual(hosts, [ownHost, ownHost]);
});
