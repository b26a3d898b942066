// The MCP stdio transport of the worker: JSON-RPC lines over the server's standard streams, the
// server started by mcp/launcher.mjs as leader of its own group, and every way it ends (stop,
// crash, worker exit) ending the whole group. Implements the SDK's Transport interface.
import { ReadBuffer, serializeMessage } from '@modelcontextprotocol/sdk/shared/stdio.js';
import { killGroup, startGroup } from '../runtime/children.mjs';
import { guardedArgv } from './launcher.mjs';

const STDERR_TAIL = 3000;

export class GroupStdioTransport {
  constructor({ argv, cwd, env }) {
    this.params = { argv, cwd, env };
    this.buffer = new ReadBuffer();
    this.stderrTail = '';
    this.exit = null;
    this.child = null;
    this.closed = new Promise((resolve) => (this.markClosed = resolve));
  }

  get pid() {
    return this.child?.pid ?? null;
  }

  start() {
    const { command, args } = guardedArgv(this.params.argv);
    return new Promise((resolve, reject) => {
      const child = startGroup(command, args, {
        cwd: this.params.cwd,
        env: this.params.env,
        stdio: ['pipe', 'pipe', 'pipe'],
      });
      this.child = child;
      child.once('error', (err) => {
        reject(err);
        this.onerror?.(err);
      });
      child.once('spawn', () => resolve());
      // The leader's end leaves nothing behind: whatever it started dies with its group.
      child.once('exit', (code, signal) => {
        this.exit = { code, signal };
        killGroup(child.pid);
      });
      child.once('close', () => {
        this.markClosed();
        this.onclose?.();
      });
      child.stdin.on('error', (err) => this.onerror?.(err));
      child.stdout.on('data', (chunk) => {
        try {
          this.buffer.append(chunk);
          for (let m = this.readMessage(); m !== null; m = this.readMessage()) this.onmessage?.(m);
        } catch (err) {
          this.onerror?.(err);
          this.close();
        }
      });
      child.stderr.setEncoding('utf8');
      child.stderr.on('data', (text) => {
        this.stderrTail = (this.stderrTail + text).slice(-STDERR_TAIL);
      });
    });
  }

  // A line that is not a JSON-RPC message (a server's stray print) is reported and skipped.
  readMessage() {
    for (;;) {
      try {
        return this.buffer.readMessage();
      } catch (err) {
        this.onerror?.(err);
      }
    }
  }

  send(message) {
    return new Promise((resolve, reject) => {
      const stdin = this.child?.stdin;
      if (!stdin || stdin.destroyed || this.exit) {
        reject(new Error('Not connected'));
        return;
      }
      if (stdin.write(serializeMessage(message))) resolve();
      else stdin.once('drain', resolve);
    });
  }

  // Called by the SDK's client once the session is open.
  setProtocolVersion(version) {
    this.protocolVersion = version;
  }

  async close() {
    if (this.child?.pid === undefined) return;
    if (this.child.exitCode === null && this.child.signalCode === null) killGroup(this.child.pid);
    await this.closed;
    this.buffer.clear();
  }
}
