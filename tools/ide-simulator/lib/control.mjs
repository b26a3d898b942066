// The control API under /__control/ that tests use to drive the simulated IDE and read what the
// desktop sent. Bodies and answers are JSON.
import { AUTH_COOKIE, HttpError, isObject, readJson, sendJson } from './http.mjs';

const ALIASES = { heartbeats: 'control', results: 'result', presence: 'presence', cancels: 'cancel' };
const MAX_WAIT_MS = 120000;

function integerParam(url, name, fallback) {
  const raw = url.searchParams.get(name);
  if (raw === null) return fallback;
  const value = Number(raw);
  if (!Number.isSafeInteger(value) || value < 0) throw new HttpError(400, `${name} must be a non-negative integer`);
  return value;
}

function optionalUserId(body) {
  if (body.userId === undefined || body.userId === null) return null;
  if (typeof body.userId !== 'string') throw new HttpError(400, 'userId must be a string');
  return body.userId;
}

function buildCommand(store, body) {
  if (Object.hasOwn(body, 'command')) return body.command;
  if (typeof body.action !== 'string') throw new HttpError(400, 'give "command", or "action" with optional "args" and "id"');
  const command = { id: typeof body.id === 'string' ? body.id : store.newCommandId(), action: body.action };
  if (body.args !== undefined) command.args = body.args;
  return command;
}

function buildRequest(store, body) {
  if (Object.hasOwn(body, 'request')) return body.request;
  if (typeof body.action !== 'string') throw new HttpError(400, 'give "request", or "action" with optional "args" and "requestId"');
  const request = {
    requestId: typeof body.requestId === 'string' ? body.requestId : store.newRequestId(),
    action: body.action,
  };
  if (body.args !== undefined) request.args = body.args;
  return request;
}

async function route(store, req, url) {
  const { method } = req;
  const parts = url.pathname.split('/').filter(Boolean).slice(1);
  const [resource, sub] = parts;
  const body = method === 'GET' || method === 'DELETE' ? {} : await readJson(req);
  if (!isObject(body)) throw new HttpError(400, 'body must be a JSON object');
  const key = `${method} ${resource ?? ''}${sub ? `/${sub}` : ''}`;

  switch (key) {
    case 'GET state':
      return store.snapshot();
    case 'POST reset':
      store.reset();
      return { ok: true };

    case 'GET accounts':
      return [...store.accounts.values()];
    case 'POST accounts':
      return store.upsertAccount(body);
    case 'POST sessions': {
      if (typeof body.userId !== 'string' || body.userId === '') throw new HttpError(400, 'userId must be a non-empty string');
      if (body.email !== undefined || !store.accounts.has(body.userId)) {
        store.upsertAccount({ userId: body.userId, email: body.email });
      }
      const session = store.issueSession(body.userId, body.value);
      return { ...session, cookie: `${AUTH_COOKIE}=${session.value}` };
    }
    case 'POST sessions/revoke':
      if (typeof body.value !== 'string') throw new HttpError(400, 'value must be a string');
      return store.revokeSession(body.value);

    case 'GET commands':
      return store.commands;
    case 'POST commands':
      return store.queueCommand(buildCommand(store, body), optionalUserId(body));

    case 'GET task':
      return { task: store.task };
    case 'PUT task':
      return store.setTask({ ...body, userId: optionalUserId(body) });
    case 'PATCH task':
      return store.updateTask(body);
    case 'DELETE task':
      store.clearTask();
      return { task: null };
    case 'POST requests':
      return store.queueRequest(buildRequest(store, body));

    case 'GET faults':
      return store.faults;
    case 'POST faults':
      return store.addFault(body);
    case 'DELETE faults':
      store.clearFaults();
      return { ok: true };

    case 'GET manifest':
      return store.manifest;
    case 'PUT manifest':
      if (Object.hasOwn(body, 'manifest')) store.manifest.value = body.manifest;
      if (Object.hasOwn(body, 'path')) {
        if (body.path !== null && typeof body.path !== 'string') throw new HttpError(400, 'path must be a string or null');
        store.manifest.path = body.path;
      }
      return store.manifest;
    case 'DELETE manifest':
      store.manifest = { value: undefined, path: null };
      return store.manifest;
    default:
      break;
  }

  if (method === 'GET' && resource === 'received' && sub && parts.length === 2) {
    return store.received(sub, integerParam(url, 'since', 0));
  }
  if (method === 'GET' && Object.hasOwn(ALIASES, resource) && parts.length === 1) {
    return store.received(ALIASES[resource], integerParam(url, 'since', 0));
  }
  if (method === 'GET' && resource === 'wait' && sub && parts.length === 2) {
    store.received(sub);
    const timeoutMs = Math.min(integerParam(url, 'timeoutMs', 10000), MAX_WAIT_MS);
    return store.wait(sub, integerParam(url, 'since', 0), timeoutMs);
  }
  throw new HttpError(404, `no control route ${method} ${url.pathname}`);
}

export async function handleControl(store, req, res, url) {
  try {
    sendJson(res, 200, await route(store, req, url));
  } catch (error) {
    if (!(error instanceof HttpError)) throw error;
    sendJson(res, error.status, { error: error.message });
  }
}
