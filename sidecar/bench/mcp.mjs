// Local MCP servers: "mcp.local.start" + "mcp.local.list" + one "mcp.local.call" through the worker,
// side by side with a bare SDK client doing the same (its own stdio transport, listTools, callTool),
// against the test fixture behind the stand-in npx. Each side is timed from its first step (the
// worker idle and waiting; the bare client before it imports the SDK) to the call's answer, so
// both include loading the SDK. Usage: node bench/mcp.mjs [runs]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, missionRequest } from '../test-support/helpers.mjs';

const RUNS = Number(process.argv[2] ?? 10);
const STAND_INS = fileURLToPath(new URL('../test-support/bin', import.meta.url));
const env = { ...process.env, PATH: `${STAND_INS}:${process.env.PATH}` };
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zelto-bench-mcp-'));
const dirs = { root, backups: root };

const BARE = `
const t0 = performance.now();
const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
const transport = new StdioClientTransport({ command: 'npx', args: ['-y', 'mcp-banc@1.0.0'], cwd: ${JSON.stringify(root)}, env: process.env });
const client = new Client({ name: 'banc', version: '1.0.0' });
await client.connect(transport);
await client.listTools();
await client.callTool({ name: 'add', arguments: { a: 1, b: 2 } });
process.stdout.write(String(performance.now() - t0));
process.exit(0);
`;

// The bare client leaves the server's tree behind when it ends, so it runs in a group of its own
// that is killed afterwards.
function bareRun() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--input-type=module', '-e', BARE], {
      env,
      cwd: fileURLToPath(new URL('..', import.meta.url)),
      stdio: ['ignore', 'pipe', 'inherit'],
      detached: true,
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // nothing left in the group
      }
      if (out) resolve(Number(out));
      else reject(new Error('client SDK sans résultat'));
    });
  });
}

async function workerRun() {
  const w = new Worker({ env });
  await w.request(missionRequest(dirs, 'files.list'));
  const t0 = performance.now();
  const started = await w.request(missionRequest(dirs, 'mcp.local.start', { lanceur: 'npx', paquet: 'mcp-banc', version: '1.0.0' }));
  await w.request(missionRequest(dirs, 'mcp.local.list'));
  const called = await w.request(missionRequest(dirs, 'mcp.local.call', { tool: 'add', arguments: { a: 1, b: 2 } }));
  const elapsed = performance.now() - t0;
  if (!started.ok || !called.ok) throw new Error(JSON.stringify([started, called]));
  await w.close();
  return elapsed;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const worker = [];
const bare = [];
for (let i = 0; i < RUNS; i++) {
  worker.push(await workerRun());
  bare.push(await bareRun());
}
fs.rmSync(root, { recursive: true, force: true });
const w = median(worker);
const b = median(bare);
console.log(`start + list + call, médiane sur ${RUNS} : pilote ${w.toFixed(1)} ms, client SDK nu ${b.toFixed(1)} ms, rapport ${(w / b).toFixed(2)}`);
