// Assembles the simulator: certificates, the shared store and one HTTPS request handler, listening
// on both loopback addresses when the host is "localhost".
import fs from 'node:fs';
import https from 'node:https';
import { apiEndpoint, handleApi } from './api.mjs';
import { ensureCertificates } from './certs.mjs';
import { handleControl } from './control.mjs';
import { sendJson, sendText } from './http.mjs';
import { handleManifest, handlePackage } from './manifest.mjs';
import { handlePage } from './pages.mjs';
import { handleSite } from './site.mjs';
import { Store } from './store.mjs';

function answerFailure(res, error) {
  if (res.headersSent) res.destroy();
  else sendJson(res, error.status ?? 500, { error: error.message });
}

async function dispatch(store, req, res) {
  const url = new URL(req.url, 'https://localhost');
  const { pathname } = url;
  if (pathname === '/__control' || pathname.startsWith('/__control/')) {
    await handleControl(store, req, res, url);
    return;
  }
  const endpoint = apiEndpoint(req.method, pathname);
  if (endpoint) {
    await handleApi(store, endpoint, req, res);
    return;
  }
  const fetching = req.method === 'GET' || req.method === 'HEAD';
  if (fetching && pathname === '/desktop/latest.json') {
    await handleManifest(store, req, res);
    return;
  }
  if (fetching && pathname.startsWith('/desktop/files/')) {
    await handlePackage(store, req, res, decodeURIComponent(pathname.slice('/desktop/files/'.length)));
    return;
  }
  if (await handlePage(store, req, res, url)) return;
  if (pathname.startsWith('/api/')) sendJson(res, 404, { error: 'Introuvable' });
  else sendText(res, 404, 'Introuvable\n');
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// "localhost" resolves to ::1 first on many systems, so a stranger listening on [::1] at our port
// would get our clients: take both loopback addresses, or neither.
async function listenAll(create, port, host) {
  if (host !== 'localhost') {
    const server = create();
    await listen(server, port, host);
    return [server];
  }
  for (let attempt = 0; ; attempt += 1) {
    const v4 = create();
    const actual = await listen(v4, port, '127.0.0.1');
    const v6 = create();
    try {
      await listen(v6, actual, '::1');
      return [v4, v6];
    } catch (error) {
      if (error.code === 'EADDRNOTAVAIL' || error.code === 'EAFNOSUPPORT') return [v4];
      await new Promise((resolve) => v4.close(resolve));
      if (error.code !== 'EADDRINUSE' || port !== 0 || attempt === 10) throw error;
    }
  }
}

// Options: port (0 picks a free one), host ("localhost" means 127.0.0.1 and, when available, ::1),
// sitePort (the test site's port, 0 for a free one), stateDir (where the certificates live),
// manifestPath, faultDelayMs, log (one stderr line per answer).
export async function startSimulator({
  port = 8443, host = 'localhost', sitePort = 8444, stateDir, manifestPath = null, faultDelayMs = 6000, log = false,
}) {
  const tls = ensureCertificates(stateDir);
  const store = new Store({ faultDelayMs, manifestPath });
  const options = { key: fs.readFileSync(tls.keyPath), cert: fs.readFileSync(tls.certPath) };
  const handler = (req, res) => {
    if (log) {
      res.on('close', () => {
        const status = res.writableFinished ? res.statusCode : 'no answer';
        process.stderr.write(`${new Date().toISOString()} ${req.method} ${req.url} ${status}\n`);
      });
    }
    dispatch(store, req, res).catch((error) => answerFailure(res, error));
  };
  const servers = await listenAll(() => https.createServer(options, handler), port, host);
  const actualPort = servers[0].address().port;
  const url = `https://localhost:${actualPort}`;
  const siteHandler = (req, res) => handleSite(store, req, res, url).catch((error) => answerFailure(res, error));
  const siteServers = await listenAll(() => https.createServer(options, siteHandler), sitePort, host);
  servers.push(...siteServers);
  const siteUrl = `https://localhost:${siteServers[0].address().port}`;
  store.siteUrl = siteUrl;
  const sockets = new Set();
  let connections = 0;
  for (const server of servers) {
    server.on('connection', (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
    // Each TLS connection gets a number, recorded with every message it carries, so that tests
    // can tell a kept connection from a new one.
    server.on('secureConnection', (socket) => {
      connections += 1;
      socket.connectionNumber = connections;
    });
  }
  return {
    store,
    port: actualPort,
    host,
    url,
    sitePort: siteServers[0].address().port,
    siteUrl,
    stateDir,
    caPath: tls.caPath,
    caBundlePath: tls.caBundlePath,
    close() {
      store.reset();
      for (const socket of sockets) socket.destroy();
      return Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
    },
  };
}
