// Local web sites for the browser tests: real HTTP servers on 127.0.0.1, each with the log of
// every request it received (WebSocket upgrades included), so a test can show that a refused
// request never reached its server.
import { createHash } from 'node:crypto';
import http from 'node:http';
import https from 'node:https';

const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// `routes` maps a path to [content type, body] or to a function (req, res, site); with `tls`
// ({key, cert}) the site is served over HTTPS.
export async function startSite(t, routes = {}, tls = null) {
  const site = { log: [], waiters: [] };
  const upgraded = new Set();
  const handler = (req, res) => {
    site.log.push(req.url);
    for (const w of site.waiters.splice(0)) w(req.url);
    const path = req.url.split('?')[0];
    const route = routes[path];
    if (typeof route === 'function') return route(req, res, site);
    if (!route) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('introuvable');
    }
    res.writeHead(200, { 'content-type': `${route[0]}; charset=utf-8` });
    res.end(route[1]);
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  // A minimal WebSocket server: the handshake, then one text frame "bonjour".
  server.on('upgrade', (req, socket) => {
    site.log.push(`upgrade ${req.url}`);
    for (const w of site.waiters.splice(0)) w(req.url);
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}${WS_GUID}`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.write(Buffer.from([0x81, 7, ...Buffer.from('bonjour')]));
    socket.on('error', () => {});
    upgraded.add(socket);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  site.origin = `${tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`;
  // Resolves when a request whose URL starts with `prefix` has arrived.
  site.received = (prefix) =>
    new Promise((resolve) => {
      const check = () => {
        const hit = site.log.find((u) => u.startsWith(prefix));
        if (hit) return resolve(hit);
        site.waiters.push(check);
      };
      check();
    });
  t.after(() => {
    for (const s of upgraded) s.destroy();
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  });
  return site;
}

// The environment of a worker under test: headless whatever the developer's session has.
export function headlessEnv() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}
