// The IDE HTTP API that the desktop talks to, with fault injection in front of every answer.
import { BATTEMENT, CANCEL_BODY, RAPPORT_PRESENCE, RESULT_BODY, checkEncoding, checkObject } from './checks.mjs';
import { authCookie, parseJson, readBody, sendEndless, sendJson, sendLarge, sendText, redirect, sleep } from './http.mjs';

export const PROTOCOL = 'zelto-desktop-v1';
const NOT_SIGNED_IN = { error: 'Non authentifié' };
const NO_DESKTOP = { error: 'zelto Desktop n’est pas activé pour ce compte' };

const SHAPES = {
  presence: RAPPORT_PRESENCE,
  control: BATTEMENT,
  result: RESULT_BODY,
  cancel: CANCEL_BODY,
};

export function apiEndpoint(method, pathname) {
  if (pathname === '/api/auth/session') return method === 'GET' ? 'session' : null;
  if (pathname === '/api/code-agent/desktop-capabilities') {
    if (method === 'GET') return 'capabilities';
    return method === 'POST' ? 'presence' : null;
  }
  if (method !== 'POST') return null;
  if (pathname === '/api/code-agent/desktop-control') return 'control';
  if (pathname === '/api/code-agent/desktop-result') return 'result';
  if (pathname === '/api/code-agent/cancel') return 'cancel';
  return null;
}

// Answers one request through the fault queue of its endpoint. `normal` sends the regular answer
// and returns [status, body text]; a delayed answer is only sent if the client is still there.
export async function answerWithFaults(store, endpoint, res, item, normal) {
  const fault = store.takeFault(endpoint);
  item.fault = fault ? fault.kind : null;
  item.status = null;
  item.answer = null;
  if (fault?.kind === 'delay') {
    store.publish(endpoint);
    await sleep(fault.delayMs);
    if (!res.socket || res.socket.destroyed) {
      item.answer = 'client closed the connection before the answer';
      return;
    }
  }
  switch (fault?.kind) {
    case 'drop':
      res.socket?.destroy();
      break;
    case 'close':
      res.setHeader('Connection', 'close');
      [item.status, item.answer] = normal(fault);
      break;
    case 'status':
      item.status = fault.status;
      item.answer = sendJson(res, fault.status, { error: 'Erreur simulée' });
      break;
    case 'redirect':
      item.status = fault.status;
      item.answer = '';
      redirect(res, fault.status, fault.location);
      break;
    case 'notJson':
      item.status = 200;
      item.answer = fault.text;
      sendText(res, 200, fault.text, 'text/html; charset=utf-8');
      break;
    case 'json':
      item.status = fault.status;
      item.answer = sendJson(res, fault.status, fault.body);
      break;
    case 'large':
      item.status = 200;
      item.answer = `${fault.size} bytes`;
      sendLarge(res, fault.size);
      break;
    case 'endless':
      item.status = 200;
      item.answer = `${await sendEndless(res)} bytes, never finished`;
      break;
    default:
      [item.status, item.answer] = normal(fault);
  }
  store.publish(endpoint);
}

export async function handleApi(store, endpoint, req, res) {
  const cookieHeader = req.headers.cookie ?? null;
  const cookie = authCookie(cookieHeader);
  const account = store.accountFor(cookie);
  const text = req.method === 'POST' ? await readBody(req) : '';
  const entry = {
    method: req.method,
    path: req.url,
    cookieHeader,
    cookie,
    userId: account?.userId ?? null,
    contentType: req.headers['content-type'] ?? null,
    connection: req.socket?.connectionNumber ?? null,
    text,
    body: null,
    problems: [],
  };
  if (req.method === 'POST') {
    const parsed = parseJson(text);
    entry.body = parsed.value;
    if (!/^application\/json\b/i.test(entry.contentType ?? '')) {
      entry.problems.push(`content type: ${JSON.stringify(entry.contentType)}, expected application/json`);
    }
    if (!parsed.ok) {
      entry.problems.push('body: not JSON');
    } else {
      checkEncoding(text, entry.problems);
      checkObject(parsed.value, SHAPES[endpoint], entry.problems);
    }
  }
  const item = store.record(endpoint, entry);

  const send = (status, value) => [status, sendJson(res, status, value)];
  await answerWithFaults(store, endpoint, res, item, () => {
    if (endpoint === 'session') {
      if (!account) return send(200, { authenticated: false });
      const body = { authenticated: true, userId: account.userId };
      if (account.email !== null) body.email = account.email;
      return send(200, body);
    }
    if (!account) return send(401, NOT_SIGNED_IN);
    if (endpoint === 'capabilities') return send(200, { enabled: account.desktop, protocol: PROTOCOL });
    if (!account.desktop) return send(403, NO_DESKTOP);
    if (item.problems.includes('body: not JSON')) return send(400, { error: 'Corps JSON attendu' });
    if (endpoint === 'control') return send(200, store.answerHeartbeat(account.userId, item.body));
    if (endpoint === 'result') store.noteResult(item.body);
    if (endpoint === 'cancel') store.noteCancel(item.body);
    return send(200, { ok: true });
  });
}
