import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const WORKER = fileURLToPath(new URL('../worker.mjs', import.meta.url));

export function tempDirs(t, base = os.tmpdir()) {
  const top = fs.mkdtempSync(path.join(base, 'zelto-worker-'));
  const dirs = { top, root: path.join(top, 'dossier'), backups: path.join(top, 'sauvegardes', 'mission') };
  fs.mkdirSync(dirs.root);
  fs.mkdirSync(dirs.backups, { recursive: true });
  t.after(() => fs.rmSync(top, { recursive: true, force: true }));
  return dirs;
}

// The real worker over its pipes, as the desktop runs it.
export class Worker {
  // `ownGroup` puts the worker at the head of a process group of its own, as the desktop does.
  constructor({ nodeArgs = [], env = process.env, ownGroup = false } = {}) {
    this.child = spawn(process.execPath, ['--max-old-space-size=128', ...nodeArgs, WORKER], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env,
      detached: ownGroup,
    });
    this.waiting = [];
    this.stderr = '';
    this.child.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next({ bytes: Buffer.byteLength(line) + 1, reply: JSON.parse(line) });
    });
  }

  send(line) {
    const answer = new Promise((resolve) => this.waiting.push(resolve));
    this.child.stdin.write(`${line}\n`);
    return answer;
  }

  async request(obj) {
    return (await this.send(JSON.stringify(obj))).reply;
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}

export function startWorker(t, options) {
  const w = new Worker(options);
  t.after(() => w.child.kill('SIGKILL'));
  return w;
}

// A mission request as the desktop builds it for this folder and these backups.
export const missionRequest = (dirs, action, args = {}) => ({
  action,
  args,
  backups: dirs.backups,
  browserMcp: false,
  deploiement: null,
  officeHelper: null,
  origins: [],
  root: dirs.root,
});

// Runs one journal request the way the desktop's journal run does: a fresh worker, the
// request, its reply, then "stop" and the end of input, and the worker must exit by itself.
export async function journalRun(dirs, action) {
  const w = new Worker();
  const reply = await w.request({ action, args: {}, backups: dirs.backups, root: dirs.root });
  w.child.stdin.write('{"action":"stop"}\n');
  const exit = await w.close();
  return { reply, exit };
}

// Names, kinds, modes, file contents and file modification times (to the microsecond) of a
// tree; folder times are left out since adding or removing an entry always changes them.
export function treeHash(root) {
  const h = createHash('sha256');
  const walk = (abs, rel) => {
    for (const name of fs.readdirSync(abs).sort()) {
      const a = path.join(abs, name);
      const r = rel ? `${rel}/${name}` : name;
      const st = fs.lstatSync(a, { bigint: true });
      h.update(`${r}\0${st.mode}\0`);
      if (st.isSymbolicLink()) h.update(`lien:${fs.readlinkSync(a)}`);
      else if (st.isFile()) h.update(`${st.mtimeNs / 1000n}\0`).update(fs.readFileSync(a));
      else if (st.isDirectory()) walk(a, r);
      h.update('\n');
    }
  };
  walk(root, '');
  return h.digest('hex');
}

export const readJournal = (dirs) => JSON.parse(fs.readFileSync(path.join(dirs.backups, 'journal.json'), 'utf8'));

export function plant(root, files) {
  for (const [rel, spec] of Object.entries(files)) {
    const abs = path.join(root, rel);
    fs.mkdirSync(path.dirname(abs), { recursive: true });
    if (spec === null) {
      fs.mkdirSync(abs, { recursive: true });
      continue;
    }
    const { content = spec, mode, mtime } = typeof spec === 'object' && !Buffer.isBuffer(spec) ? spec : {};
    fs.writeFileSync(abs, content);
    if (mode !== undefined) fs.chmodSync(abs, mode);
    if (mtime !== undefined) fs.utimesSync(abs, mtime, mtime);
  }
}
