// The only way out for the mission's browsers: a forward proxy on the loopback interface that
// forwards a request only when its origin (scheme, host, port) is one of the mission's. Plain
// requests and WebSocket upgrades are http/ws; CONNECT tunnels are https/wss, since the proxy
// sees only host:port there. Every refusal is remembered so that actions can name it. Only the
// mission's browsers hold the proxy's credentials: any other local program is refused.
import { randomBytes, timingSafeEqual } from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import { admittedSet, connectKey, originKey, readable } from './origins.mjs';

const REFUSAL_PAGE = (origin) =>
  `<!doctype html><meta charset="utf-8"><title>Origine refusée</title>` +
  `<p>zelto Desktop a refusé l'accès à ${origin.replace(/[<&]/g, '')} : cette origine n'est pas autorisée pour la mission.</p>`;

const hostOf = (u) => u.hostname.replace(/^\[|\]$/g, '');
const TLS_HANDSHAKE = 0x16;
const CHALLENGE = 'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="zelto"\r\nConnection: close\r\nContent-Length: 0\r\n\r\n';
const FORBIDDEN = 'HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n';
// The head of the first request in a tunnel that does not carry TLS, read to compare its Host;
// a longer head is refused.
const MAX_HEAD_BYTES = 65536;

// Whether a request's Host header, when it has one, names the origin it is sent to: a server
// must never be asked for another origin than the one the proxy admitted.
function hostMatches(host, key) {
  return host === undefined || originKey(`${key.split('//')[0]}//${host}`) === key;
}

// The Host header of an HTTP request head, undefined when it has none, null when it has several.
function headHost(head) {
  const hosts = head.split('\r\n').slice(1).filter((l) => /^host\s*:/i.test(l));
  if (hosts.length > 1) return null;
  return hosts.length ? hosts[0].slice(hosts[0].indexOf(':') + 1).trim() : undefined;
}

// The target of a plain (not tunnelled) request and its origin, null when it is not an http URL.
function plainTarget(url) {
  let target;
  try {
    target = new URL(url);
  } catch {
    return { target: null, key: null };
  }
  return { target, key: target.protocol === 'http:' ? originKey(target) : null };
}

export class OriginProxy {
  constructor() {
    this.username = randomBytes(12).toString('hex');
    this.password = randomBytes(24).toString('hex');
    this.authorization = Buffer.from(`Basic ${Buffer.from(`${this.username}:${this.password}`).toString('base64')}`);
    this.admitted = new Set();
    this.refusals = [];
    this.server = http.createServer((req, res) => this.#plain(req, res));
    this.server.on('connect', (req, socket, head) => this.#tunnel(req, socket, head));
    this.server.on('upgrade', (req, socket, head) => this.#upgrade(req, socket, head));
    this.server.on('clientError', (err, socket) => socket.destroy());
    this.sockets = new Set();
    this.server.on('connection', (s) => {
      this.sockets.add(s);
      s.once('close', () => this.sockets.delete(s));
    });
  }

  async listen() {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.address = `http://127.0.0.1:${this.server.address().port}`;
    return this.address;
  }

  // The proxy as a browser's launch names it, with the credentials that open it.
  get launchProxy() {
    return { server: this.address, username: this.username, password: this.password };
  }

  #authorized(req) {
    const given = Buffer.from(String(req.headers['proxy-authorization'] ?? ''));
    return given.length === this.authorization.length && timingSafeEqual(given, this.authorization);
  }

  // The request's "origins" replace the admitted set for what follows.
  admit(origins) {
    this.admitted = admittedSet(origins);
  }

  // Whether a page on `url` stands on an admitted origin; a blank page has none of its own.
  admits(url) {
    return url === 'about:blank' || this.admitted.has(originKey(url));
  }

  // Refused origins (readable form) since `mark`, in the order they were refused, without repeats.
  refusedSince(mark) {
    return [...new Set(this.refusals.slice(mark))];
  }

  get mark() {
    return this.refusals.length;
  }

  #allows(key) {
    if (key && this.admitted.has(key)) return true;
    this.refusals.push(key ? readable(key) : 'origine illisible');
    return false;
  }

  #plain(req, res) {
    if (!this.#authorized(req)) {
      res.writeHead(407, { 'proxy-authenticate': 'Basic realm="zelto"', connection: 'close' });
      res.end();
      return;
    }
    const { target, key } = plainTarget(req.url);
    if (key && !hostMatches(req.headers.host, key)) {
      res.writeHead(403, { connection: 'close' });
      res.end();
      return;
    }
    if (!this.#allows(key)) {
      res.writeHead(403, { 'content-type': 'text/html; charset=utf-8', connection: 'close' });
      res.end(REFUSAL_PAGE(key ? readable(key) : ''));
      return;
    }
    const headers = { ...req.headers };
    delete headers['proxy-connection'];
    delete headers['proxy-authorization'];
    const upstream = http.request(
      { host: hostOf(target), port: target.port || 80, method: req.method, path: `${target.pathname}${target.search}`, headers },
      (up) => {
        res.writeHead(up.statusCode, up.statusMessage, up.rawHeaders);
        up.pipe(res);
      },
    );
    upstream.on('error', () => {
      if (!res.headersSent) res.writeHead(502, { connection: 'close' });
      res.end();
    });
    req.pipe(upstream);
  }

  // A tunnel carries TLS (https, wss) or, for a ws:// socket, plain HTTP: its first byte tells
  // which, so the scheme is compared too and nothing reaches the server before that.
  #tunnel(req, socket, head) {
    socket.on('error', () => socket.destroy());
    if (!this.#authorized(req)) {
      socket.end(CHALLENGE);
      return;
    }
    const tls = connectKey(req.url);
    const plain = tls && tls.replace(/^https:/, 'http:');
    if (!tls || (!this.admitted.has(tls) && !this.admitted.has(plain))) {
      this.#allows(tls);
      socket.end(FORBIDDEN);
      return;
    }
    const decide = (first) => {
      if (!this.#allows(first[0] === TLS_HANDSHAKE ? tls : plain)) {
        socket.destroy();
        return;
      }
      const request = first[0] === TLS_HANDSHAKE ? null : first.toString('latin1');
      const end = request === null ? -1 : request.indexOf('\r\n\r\n');
      if (request !== null && (end < 0 || !hostMatches(headHost(request.slice(0, end)), plain))) {
        socket.end(FORBIDDEN);
        return;
      }
      const u = new URL(`https://${req.url}`);
      const upstream = net.connect(Number(u.port || 443), hostOf(u), () => {
        upstream.write(first);
        upstream.pipe(socket);
        socket.pipe(upstream);
      });
      upstream.on('error', () => socket.destroy());
      socket.on('close', () => upstream.destroy());
    };
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    // A request that is not TLS is first read up to the end of its head, so that its Host is seen.
    let first = head;
    const more = () => first.length > 0 && first[0] !== TLS_HANDSHAKE && first.indexOf('\r\n\r\n') < 0 && first.length < MAX_HEAD_BYTES;
    if (first.length && !more()) {
      decide(first);
      return;
    }
    const onData = (chunk) => {
      first = Buffer.concat([first, chunk]);
      if (more()) return;
      socket.off('data', onData);
      socket.pause();
      decide(first);
    };
    socket.on('data', onData);
  }

  #upgrade(req, socket, head) {
    const { target, key } = plainTarget(req.url);
    socket.on('error', () => socket.destroy());
    if (!this.#authorized(req)) {
      socket.end(CHALLENGE);
      return;
    }
    if (!this.#allows(key) || !hostMatches(req.headers.host, key)) {
      socket.end(FORBIDDEN);
      return;
    }
    const upstream = net.connect(Number(target.port || 80), hostOf(target), () => {
      const lines = [`${req.method} ${target.pathname}${target.search} HTTP/1.1`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        if (!/^proxy-/i.test(req.rawHeaders[i])) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      }
      upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
      if (head.length) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
    socket.on('close', () => upstream.destroy());
  }

  close() {
    for (const s of this.sockets) s.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
