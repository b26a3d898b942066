// The browser family's cost, side by side with a bare playwright-core script doing the same
// without the proxy: the first action of a mission (browser start included) and a warm navigate +
// snapshot of a local page. Run by hand: node bench/browser.mjs [rounds]. Prints medians in ms.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Worker } from '../test-support/helpers.mjs';
import { headlessEnv } from '../test-support/sites.mjs';

const rounds = Number(process.argv[2] ?? 5);
const WARM = 20;
const items = Array.from({ length: 200 }, (_, i) => `<li><a href="/p${i}">Lien ${i}</a></li>`).join('');
const PAGE = `<!doctype html><title>Banc</title><h1>Banc d'essai</h1><form><input aria-label="Nom"><button>Envoyer</button></form><ul>${items}</ul>`;

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(PAGE);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The bare script, in a child process of its own so that its first import is as cold as the worker's.
const BARE = `
const t0 = performance.now();
const { chromium } = await import('playwright-core');
const args = process.getuid() === 0 ? ['--no-sandbox'] : [];
const dir = process.argv[3];
const context = await chromium.launchPersistentContext(dir, { executablePath: '/usr/lib/chromium/chromium', headless: true, args });
const page = context.pages()[0] ?? await context.newPage();
await page.goto(process.argv[2] + '/', { waitUntil: 'load' });
await page.ariaSnapshot({ mode: 'ai' });
const cold = performance.now() - t0;
const warm = [];
for (let i = 0; i < ${WARM}; i++) {
  const s = performance.now();
  await page.goto(process.argv[2] + '/?' + i, { waitUntil: 'load' });
  await page.ariaSnapshot({ mode: 'ai' });
  warm.push(performance.now() - s);
}
await context.close();
console.log(JSON.stringify({ cold, warm }));
`;

function bare() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelto-banc-'));
  const script = path.join(path.dirname(new URL(import.meta.url).pathname), '.bare-run.mjs');
  fs.writeFileSync(script, BARE);
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [script, origin, dir], { stdio: ['ignore', 'pipe', 'inherit'], env: headlessEnv() });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', (code) => {
      fs.rmSync(dir, { recursive: true, force: true });
      fs.rmSync(script, { force: true });
      if (code === 0) resolve(JSON.parse(out));
      else reject(new Error(`script nu : code ${code}`));
    });
  });
}

async function worker() {
  const w = new Worker({ env: headlessEnv() });
  const base = { backups: os.tmpdir(), root: os.tmpdir(), browserMcp: false, deploiement: null, officeHelper: null, origins: [origin] };
  const ask = async (action, args) => {
    const reply = await w.request({ ...base, action, args });
    if (!reply.ok) throw new Error(reply.error);
  };
  // The worker is up (and its files family loaded) before the clock starts, as in a mission.
  await w.request({ ...base, action: 'files.list', args: { limit: 1 } });
  const t0 = performance.now();
  await ask('browser.navigate', { url: `${origin}/` });
  await ask('browser.snapshot', {});
  const cold = performance.now() - t0;
  const warm = [];
  for (let i = 0; i < WARM; i++) {
    const s = performance.now();
    await ask('browser.navigate', { url: `${origin}/?${i}` });
    await ask('browser.snapshot', {});
    warm.push(performance.now() - s);
  }
  await w.close();
  return { cold, warm };
}

const results = { bare: { cold: [], warm: [] }, worker: { cold: [], warm: [] } };
for (let r = 0; r < rounds; r++) {
  for (const [name, run] of [['bare', bare], ['worker', worker]]) {
    const { cold, warm } = await run();
    results[name].cold.push(cold);
    results[name].warm.push(median(warm));
  }
}
server.close();
const row = (name) => ({ cold: median(results[name].cold), warm: median(results[name].warm) });
const b = row('bare');
const w = row('worker');
console.log(`rounds ${rounds}, warm = median of ${WARM} navigate + snapshot per round, medians over rounds (ms)`);
console.log(`                      cold (first action)   warm (navigate + snapshot)`);
console.log(`bare playwright-core  ${b.cold.toFixed(0).padStart(8)}              ${b.warm.toFixed(1).padStart(8)}`);
console.log(`worker (proxy)        ${w.cold.toFixed(0).padStart(8)}              ${w.warm.toFixed(1).padStart(8)}`);
console.log(`ratio                 ${(w.cold / b.cold).toFixed(2).padStart(8)}              ${(w.warm / b.warm).toFixed(2).padStart(8)}`);
