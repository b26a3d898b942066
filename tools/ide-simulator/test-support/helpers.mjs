// Starts the simulator as the tests of the desktop do (a child process, port 0, a fresh state
// folder) and talks to it over real HTTPS, trusting only the CA it printed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const SERVER = new URL('../server.mjs', import.meta.url).pathname;

export function temporaryDir(prefix = 'ide-simulator-test-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A state folder made here is removed when the server stops.
export async function startServer(args = [], { stateDir } = {}) {
  const ownDir = stateDir === undefined;
  if (ownDir) stateDir = temporaryDir();
  const child = spawn(process.execPath, [SERVER, '--port', '0', '--state-dir', stateDir, '--exit-with-stdin', ...args], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const line = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (text) => {
      lines.close();
      resolve(text);
    });
    child.once('exit', (code) => reject(new Error(`simulator exited with ${code}: ${stderr}`)));
  });
  const info = JSON.parse(line);
  const ca = fs.readFileSync(info.caPath);
  const server = {
    ...info,
    child,
    ca,
    request: (method, urlPath, options = {}) => request({ port: info.port, ca, method, path: urlPath, ...options }),
    control: async (method, urlPath, body) => {
      const answer = await server.request(method, `/__control${urlPath}`, { json: body });
      if (answer.status !== 200) throw new Error(`control ${method} ${urlPath}: ${answer.status} ${answer.text}`);
      return answer.json;
    },
    stop: async () => {
      if (child.exitCode === null) {
        await new Promise((resolve) => {
          child.once('exit', resolve);
          child.stdin.end();
        });
      }
      if (ownDir) fs.rmSync(stateDir, { recursive: true, force: true });
    },
  };
  return server;
}

// One HTTPS request, on its own connection unless an `agent` that keeps them is given. `json` is
// sent as a compact JSON body, `body` as is.
export function request({ port, ca, method, path: urlPath, host = 'localhost', json, body, cookie, headers = {}, timeout, agent = false }) {
  const allHeaders = { ...headers };
  let payload = body;
  if (json !== undefined) {
    payload = JSON.stringify(json);
    allHeaders['Content-Type'] = 'application/json';
  }
  if (cookie !== undefined) allHeaders.Cookie = cookie;
  return new Promise((resolve, reject) => {
    const req = https.request({ host, port, method, path: urlPath, ca, headers: allHeaders, agent, timeout }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let parsed;
        try {
          parsed = JSON.parse(text);
        } catch {
          parsed = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json: parsed, socket: res.socket });
      });
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

// A heartbeat as the desktop builds it: 29 keys, sorted, compact.
export function heartbeat(changes = {}) {
  const body = {
    accessVersion: 1,
    ackId: '',
    autorisations: [],
    availability: { activeMinutes: 0, days: [0, 1, 2, 3, 4], end: 1020, from: 0, idleMinutes: 60, mode: 'always', start: 480, until: 0 },
    browser: false,
    browserMcp: false,
    browserVersion: 2,
    channel: 'companion',
    connectionId: '2f1c4a53-1d5e-4d8e-9a51-0c8f0f7f4a11',
    desktopClientVersion: 5,
    documents: false,
    error: null,
    excelLargeVersion: 2,
    files: false,
    folderLabel: '',
    grantId: '',
    journals: [],
    macroVersion: 1,
    mcpLocalVersion: 1,
    officeExpertVersion: 1,
    officeVersion: 1,
    origins: [],
    perimetre: 'dossier',
    scheduled: false,
    terminal: false,
    terminalAuto: false,
    terminalCommands: 0,
    terminalLimit: 200,
    terminalVersion: 2,
    ...changes,
  };
  return Object.fromEntries(Object.keys(body).sort().map((k) => [k, body[k]]));
}

// Signs an account in through the control API and returns its Cookie header value.
export async function signIn(server, userId = 'user-1', email = 'marie@example.fr') {
  const session = await server.control('POST', '/sessions', { userId, email });
  return session.cookie;
}
