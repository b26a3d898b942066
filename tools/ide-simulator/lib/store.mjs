// Everything the simulated IDE knows: accounts and sessions, the commands and the task it hands
// to the desktop, every message received, the faults to inject and the release manifest.
import { randomBytes } from 'node:crypto';
import { HttpError, isObject } from './http.mjs';

// Names of what can be faulted and read back: the two session checks (GET), presence, heartbeat,
// result and cancel posts, the release manifest and the update packages.
export const ENDPOINTS = ['session', 'capabilities', 'presence', 'control', 'result', 'cancel', 'latest', 'package'];

export const FAULT_KINDS = ['delay', 'status', 'redirect', 'notJson', 'drop', 'close', 'json', 'noLength', 'large', 'endless'];
const LARGE_LIMIT = 256 * 1024 * 1024;
const LOG_LIMIT = 10000;

export class Store {
  constructor({ faultDelayMs = 6000, manifestPath = null } = {}) {
    this.faultDelayMs = faultDelayMs;
    this.manifestPath = manifestPath;
    this.reset();
  }

  reset() {
    this.manifest = { value: undefined, path: this.manifestPath };
    this.accounts = new Map();
    this.sessions = new Map();
    this.commands = [];
    this.task = null;
    this.faults = [];
    this.logs = Object.fromEntries([...ENDPOINTS, 'site'].map((e) => [e, { seq: 0, items: [] }]));
    this.counters = { command: 0, task: 0, request: 0, fault: 0 };
    for (const waiter of this.waiters ?? []) waiter.finish();
    this.waiters = new Set();
  }

  // Accounts and sessions

  upsertAccount({ userId, email, desktop }) {
    if (typeof userId !== 'string' || userId === '') throw new HttpError(400, 'userId must be a non-empty string');
    if (email !== undefined && email !== null && typeof email !== 'string') {
      throw new HttpError(400, 'email must be a string or null');
    }
    if (desktop !== undefined && typeof desktop !== 'boolean') throw new HttpError(400, 'desktop must be a boolean');
    const account = this.accounts.get(userId) ?? { userId, email: null, desktop: true };
    if (email !== undefined) account.email = email;
    if (desktop !== undefined) account.desktop = desktop;
    this.accounts.set(userId, account);
    return account;
  }

  issueSession(userId, value) {
    if (value !== undefined && (typeof value !== 'string' || value === '')) {
      throw new HttpError(400, 'value must be a non-empty string');
    }
    if (!this.accounts.has(userId)) this.upsertAccount({ userId });
    const session = { value: value ?? randomBytes(24).toString('base64url'), userId, revoked: false };
    this.sessions.set(session.value, session);
    return session;
  }

  revokeSession(value) {
    const session = this.sessions.get(value);
    if (!session) throw new HttpError(404, 'unknown session');
    session.revoked = true;
    return session;
  }

  // The account behind a cookie value, when its session is live.
  accountFor(cookie) {
    const session = cookie === null ? undefined : this.sessions.get(cookie);
    if (!session || session.revoked) return null;
    return this.accounts.get(session.userId) ?? null;
  }

  // Commands

  queueCommand(command, userId = null) {
    this.counters.command += 1;
    const entry = {
      key: this.counters.command,
      id: isObject(command) && typeof command.id === 'string' ? command.id : null,
      userId,
      command,
      state: 'queued',
      queuedAt: Date.now(),
      sentAt: null,
      ackedAt: null,
      error: null,
    };
    this.commands.push(entry);
    return entry;
  }

  newCommandId() {
    return `cmd-${this.counters.command + 1}-${randomBytes(3).toString('hex')}`;
  }

  // The task. A task without a "grantId" of its own takes the first non-empty one that the desktop
  // reports after it was set, as the IDE would run its session on the desktop's current grant.

  setTask({ sessionId, status = 'running', grantId, userId = null, request }) {
    if (sessionId !== undefined && typeof sessionId !== 'string') throw new HttpError(400, 'sessionId must be a string');
    if (typeof status !== 'string') throw new HttpError(400, 'status must be a string');
    if (grantId !== undefined && grantId !== null && typeof grantId !== 'string') {
      throw new HttpError(400, 'grantId must be a string');
    }
    this.counters.task += 1;
    this.task = {
      sessionId: sessionId ?? `session-${this.counters.task}-${randomBytes(4).toString('hex')}`,
      status,
      grantId: grantId ?? null,
      userId,
      requests: [],
    };
    if (request !== undefined) this.queueRequest(request);
    return this.task;
  }

  updateTask(changes) {
    if (!this.task) throw new HttpError(409, 'no task');
    for (const key of ['sessionId', 'status', 'grantId']) {
      if (changes[key] === undefined) continue;
      if (typeof changes[key] !== 'string' && !(key === 'grantId' && changes[key] === null)) {
        throw new HttpError(400, `${key} must be a string`);
      }
      this.task[key] = changes[key];
    }
    return this.task;
  }

  clearTask() {
    this.task = null;
  }

  newRequestId() {
    return `req-${this.counters.request + 1}-${randomBytes(3).toString('hex')}`;
  }

  queueRequest(request) {
    if (!this.task) throw new HttpError(409, 'no task');
    this.counters.request += 1;
    const entry = {
      key: this.counters.request,
      request,
      requestId: isObject(request) && typeof request.requestId === 'string' ? request.requestId : null,
      delivered: false,
      answered: false,
      result: null,
    };
    this.task.requests.push(entry);
    return entry;
  }

  taskMatches(userId) {
    return this.task !== null && (this.task.userId === null || this.task.userId === userId);
  }

  // The answer to one heartbeat of an authenticated account.
  answerHeartbeat(userId, heartbeat) {
    const body = isObject(heartbeat) ? heartbeat : {};
    if (typeof body.ackId === 'string' && body.ackId !== '') {
      for (const entry of this.commands) {
        if (entry.state === 'sent' && entry.id === body.ackId && (entry.userId === null || entry.userId === userId)) {
          entry.state = 'acked';
          entry.ackedAt = Date.now();
          entry.error = typeof body.error === 'string' ? body.error : null;
        }
      }
    }
    const answer = {};
    const command = this.commands.find((c) => c.state === 'queued' && (c.userId === null || c.userId === userId));
    if (command) {
      command.state = 'sent';
      command.sentAt = Date.now();
      answer.command = command.command;
    }
    if (this.taskMatches(userId)) {
      const task = this.task;
      if (task.grantId === null && typeof body.grantId === 'string' && body.grantId !== '') {
        task.grantId = body.grantId;
      }
      answer.task = { sessionId: task.sessionId, status: task.status, grantId: task.grantId ?? '' };
      // Each queued request goes out at least once; the newest one delivered is repeated until
      // its result arrives, as the IDE keeps presenting a request it has not heard back about.
      let entry = task.requests.find((r) => !r.delivered);
      if (!entry) {
        const last = task.requests.findLast((r) => r.delivered);
        if (last && !last.answered) entry = last;
      }
      if (entry) {
        entry.delivered = true;
        answer.task.request = entry.request;
      }
    }
    return answer;
  }

  noteResult(body) {
    if (!this.task || !isObject(body) || typeof body.requestId !== 'string') return;
    for (const entry of this.task.requests) {
      if (entry.requestId === body.requestId && entry.delivered && !entry.answered) {
        entry.answered = true;
        entry.result = body.result ?? null;
      }
    }
  }

  noteCancel(body) {
    if (this.task && isObject(body) && body.sessionId === this.task.sessionId && this.task.status === 'running') {
      this.task.status = 'cancelled';
    }
  }

  // Faults

  addFault({ endpoint, kind, count = 1, delayMs, status, body, location, text, size }) {
    if (!ENDPOINTS.includes(endpoint)) {
      throw new HttpError(400, `endpoint must be one of ${ENDPOINTS.join(', ')}`);
    }
    if (!FAULT_KINDS.includes(kind)) throw new HttpError(400, `kind must be one of ${FAULT_KINDS.join(', ')}`);
    if (kind === 'noLength' && endpoint !== 'package') throw new HttpError(400, 'noLength applies to package only');
    if (!Number.isSafeInteger(count) || count < 1) throw new HttpError(400, 'count must be a positive integer');
    if (delayMs !== undefined && (!Number.isSafeInteger(delayMs) || delayMs < 0)) {
      throw new HttpError(400, 'delayMs must be a non-negative integer');
    }
    if (status !== undefined && (!Number.isSafeInteger(status) || status < 100 || status > 599)) {
      throw new HttpError(400, 'status must be an HTTP status');
    }
    if (size !== undefined && (!Number.isSafeInteger(size) || size < 10 || size > LARGE_LIMIT)) {
      throw new HttpError(400, `size must be an integer from 10 to ${LARGE_LIMIT}`);
    }
    this.counters.fault += 1;
    const fault = {
      id: this.counters.fault,
      endpoint,
      kind,
      remaining: count,
      delayMs: delayMs ?? this.faultDelayMs,
      status: status ?? (kind === 'json' ? 200 : kind === 'redirect' ? 302 : 500),
      body: body ?? null,
      location: typeof location === 'string' ? location : '/ide',
      text: typeof text === 'string' ? text : '<!doctype html><title>Erreur</title><p>Pas du JSON</p>',
      size: size ?? 16 * 1024 * 1024,
    };
    this.faults.push(fault);
    return fault;
  }

  takeFault(endpoint) {
    const index = this.faults.findIndex((f) => f.endpoint === endpoint);
    if (index < 0) return null;
    const fault = this.faults[index];
    fault.remaining -= 1;
    if (fault.remaining === 0) this.faults.splice(index, 1);
    return fault;
  }

  clearFaults() {
    this.faults = [];
  }

  // Received messages

  record(endpoint, entry) {
    const log = this.logs[endpoint];
    log.seq += 1;
    const item = { seq: log.seq, at: Date.now(), ...entry };
    log.items.push(item);
    if (log.items.length > LOG_LIMIT) log.items.splice(0, log.items.length - LOG_LIMIT);
    return item;
  }

  publish(endpoint) {
    for (const waiter of this.waiters) {
      if (waiter.endpoint === endpoint) waiter.check();
    }
  }

  received(endpoint, since = 0) {
    const log = this.logs[endpoint];
    if (!log) throw new HttpError(400, `endpoint must be one of ${ENDPOINTS.join(', ')}`);
    return { items: log.items.filter((i) => i.seq > since), last: log.seq };
  }

  // Resolves as soon as the log holds a message newer than since, or after timeoutMs with none.
  wait(endpoint, since, timeoutMs) {
    const first = this.received(endpoint, since);
    if (first.items.length > 0 || timeoutMs <= 0) return Promise.resolve(first);
    return new Promise((resolve) => {
      const waiter = {
        endpoint,
        check: () => {
          if (this.logs[endpoint].seq > since) waiter.finish();
        },
        finish: () => {
          clearTimeout(waiter.timer);
          this.waiters.delete(waiter);
          resolve(this.received(endpoint, since));
        },
      };
      waiter.timer = setTimeout(waiter.finish, timeoutMs);
      this.waiters.add(waiter);
    });
  }

  snapshot() {
    return {
      accounts: [...this.accounts.values()],
      sessions: [...this.sessions.values()],
      commands: this.commands,
      task: this.task,
      faults: this.faults,
      manifest: this.manifest,
      received: Object.fromEntries(Object.entries(this.logs).map(([e, log]) => [e, log.seq])),
    };
  }
}
