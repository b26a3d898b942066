// Small request and answer helpers shared by the API, the control API and the pages.
export const AUTH_COOKIE = 'vellora_auth';
const BODY_LIMIT = 16 * 1024 * 1024;

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new HttpError(413, 'body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false, value: null };
  }
}

export async function readJson(req) {
  const text = await readBody(req);
  if (text.trim() === '') return {};
  const parsed = parseJson(text);
  if (!parsed.ok) throw new HttpError(400, 'body is not JSON');
  return parsed.value;
}

export function readForm(text) {
  return Object.fromEntries(new URLSearchParams(text));
}

// The value of the first "vellora_auth" pair of a Cookie header, or null.
export function authCookie(header) {
  if (typeof header !== 'string') return null;
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.slice(0, eq).trim() === AUTH_COOKIE) return part.slice(eq + 1).trim();
  }
  return null;
}

export function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(body);
  return body;
}

export function sendText(res, status, text, type = 'text/plain; charset=utf-8', headers = {}) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(text);
}

// A 200 JSON answer of exactly `size` bytes, {"pad":"xx…x"}, with its length announced.
export function sendLarge(res, size) {
  const body = Buffer.alloc(size, 'x');
  body.write('{"pad":"', 0);
  body.write('"}', size - 2);
  res.writeHead(200, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': size,
    'Cache-Control': 'no-store',
  });
  res.end(body);
}

// A 200 JSON answer that never ends: chunked, with no length, it sends the start of a string and
// then more of it as fast as the client reads, until the client goes away. Resolves then with the
// number of bytes sent.
export function sendEndless(res) {
  const chunk = Buffer.alloc(64 * 1024, 'x');
  let sent = 0;
  return new Promise((resolve) => {
    const pump = () => {
      while (!res.destroyed) {
        sent += chunk.length;
        if (!res.write(chunk)) {
          res.once('drain', pump);
          return;
        }
      }
    };
    res.once('close', () => resolve(sent));
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
    const start = '{"pad":"';
    sent += start.length;
    res.write(start);
    pump();
  });
}

export function redirect(res, status, location, headers = {}) {
  res.writeHead(status, { Location: location, 'Content-Length': 0, ...headers });
  res.end();
}

export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
