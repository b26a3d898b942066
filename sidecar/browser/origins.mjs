// The mission's web origins as the proxy compares them: scheme, host and port, with the
// default port written out, so that "https://a.test" and "https://a.test:443" are one origin.
const DEFAULT_PORTS = { 'http:': '80', 'https:': '443', 'ws:': '80', 'wss:': '443' };
// A WebSocket shares its page's transport: ws goes as plain HTTP, wss through CONNECT.
const TRANSPORT = { 'http:': 'http:', 'https:': 'https:', 'ws:': 'http:', 'wss:': 'https:' };

// "scheme//host:port" of an absolute http(s) or ws(s) URL, or null for anything else.
export function originKey(url) {
  let u;
  try {
    u = url instanceof URL ? url : new URL(url);
  } catch {
    return null;
  }
  const scheme = TRANSPORT[u.protocol];
  if (!scheme || u.hostname === '') return null;
  return `${scheme}//${u.hostname.toLowerCase()}:${u.port || DEFAULT_PORTS[u.protocol]}`;
}

// The origin as a person reads it (ASCII serialisation, default port left out).
export function originText(url) {
  try {
    const u = url instanceof URL ? url : new URL(url);
    return u.origin === 'null' ? `${u.protocol}//${u.host}` : u.origin;
  } catch {
    return String(url);
  }
}

// The set of admitted origins from the request's "origins"; entries that are not web origins admit nothing.
export function admittedSet(origins) {
  const keys = new Set();
  if (!Array.isArray(origins)) return keys;
  for (const o of origins) {
    const key = typeof o === 'string' ? originKey(o) : null;
    if (key) keys.add(key);
  }
  return keys;
}

// The key of a CONNECT target "host:port", which is always TLS (https or wss).
export function connectKey(authority) {
  return originKey(`https://${authority}`);
}

// A key as a person reads it: the default port left out.
export function readable(key) {
  const m = /^(https?):\/\/(.*):(\d+)$/.exec(key);
  return m && m[3] === (m[1] === 'https' ? '443' : '80') ? `${m[1]}://${m[2]}` : key;
}
