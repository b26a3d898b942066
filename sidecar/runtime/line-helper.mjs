// A long-lived helper process spoken to in JSON lines: one request at a time, each answered by
// one line {"ok", "result"} or {"ok": false, "error"}. A helper that dies fails its pending
// request and is reported dead, so that its owner starts a new one on the next need.
import readline from 'node:readline';
import { startChild } from './children.mjs';

const STDERR_TAIL = 4000;

export class LineHelper {
  constructor(command, args, options = {}) {
    this.child = startChild(command, args, { ...options, stdio: ['pipe', 'pipe', 'pipe'] });
    this.pending = null;
    this.stderr = '';
    this.exited = false;
    this.exit = new Promise((resolve) => {
      this.child.once('exit', (code, signal) => {
        this.exited = true;
        this.#fail(new HelperGone(code, signal, this.stderr));
        resolve({ code, signal });
      });
    });
    this.child.once('error', (err) => this.#fail(err));
    this.child.stdin.on('error', () => {});
    this.child.stderr.on('data', (d) => {
      this.stderr = (this.stderr + d).slice(-STDERR_TAIL);
    });
    readline.createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => {
      const p = this.pending;
      this.pending = null;
      if (!p) return;
      let reply;
      try {
        reply = JSON.parse(line);
      } catch {
        p.reject(new Error(`réponse illisible de l'assistant : ${line.slice(0, 200)}`));
        return;
      }
      p.resolve(reply);
    });
  }

  #fail(err) {
    const p = this.pending;
    this.pending = null;
    if (p) p.reject(err);
  }

  get alive() {
    return !this.exited;
  }

  // Sends one request and waits for its line; the caller keeps requests one at a time.
  call(request) {
    if (this.exited) return Promise.reject(new HelperGone(null, null, this.stderr));
    return new Promise((resolve, reject) => {
      this.pending = { resolve, reject };
      this.child.stdin.write(`${JSON.stringify(request)}\n`);
    });
  }

  // Waits for the next line without sending anything (a helper's greeting).
  next() {
    if (this.exited) return Promise.reject(new HelperGone(null, null, this.stderr));
    return new Promise((resolve, reject) => {
      this.pending = { resolve, reject };
    });
  }

  kill() {
    if (!this.exited) this.child.kill('SIGKILL');
    return this.exit;
  }
}

export class HelperGone extends Error {
  constructor(code, signal, stderr) {
    super(`helper ended (${signal ?? code})${stderr ? `: ${stderr.trim().slice(-500)}` : ''}`);
    this.signal = signal;
  }
}
