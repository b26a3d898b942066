import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { FAMILIES, openRequest, opened } from '../test-support/families.mjs';
import { Worker, missionRequest, tempDirs } from '../test-support/helpers.mjs';
import { processesNaming, survivorsNaming } from '../test-support/processes.mjs';
import { headlessEnv, startSite } from '../test-support/sites.mjs';

// A worker at the head of its own group, as the desktop runs it, whose browser is open on a page.
async function workerWithBrowser(t) {
  const site = await startSite(t, { '/': ['text/html', '<title>Ouverte</title>'] });
  const dirs = tempDirs(t);
  const w = new Worker({ env: headlessEnv(), detached: true });
  t.after(() => w.child.kill('SIGKILL'));
  const reply = await w.request({ ...missionRequest(dirs, 'browser.navigate', { url: `${site.origin}/` }), origins: [site.origin] });
  assert.equal(reply.ok, true);
  const profile = `zelto-pilote-${w.child.pid}-`;
  const running = processesNaming(profile);
  assert.ok(running.some((p) => p.cmdline.includes('chromium')), 'Chromium tourne avec le profil de la mission');
  // The crash handler leaves every group by itself; it ends when the browser it watches ends.
  const browser = running.filter((p) => !p.cmdline.includes('crashpad'));
  assert.ok(browser.every((p) => p.pgid === w.child.pid), 'le navigateur reste dans le groupe du pilote');
  return { w, profile };
}

test("killing the worker's group leaves no process of the mission's browser", async (t) => {
  const { w, profile } = await workerWithBrowser(t);
  process.kill(-w.child.pid, 'SIGKILL');
  await w.exited;
  assert.deepEqual(await survivorsNaming(profile), []);
});

test("the end of the mission (the worker's input closes) ends its browser", async (t) => {
  const { w, profile } = await workerWithBrowser(t);
  const exit = await w.close();
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.deepEqual(await survivorsNaming(profile), []);
});

test("killing the worker's group also ends the browser MCP server and its browser", async (t) => {
  const site = await startSite(t, { '/': ['text/html', '<title>Ouverte</title>'] });
  const dirs = tempDirs(t);
  const w = new Worker({ env: headlessEnv(), detached: true });
  t.after(() => w.child.kill('SIGKILL'));
  const request = { ...missionRequest(dirs, 'browser.mcp', { tool: 'browser_navigate', arguments: { url: `${site.origin}/` } }), origins: [site.origin], browserMcp: true };
  assert.equal((await w.request(request)).ok, true);
  const profile = `zelto-pilote-${w.child.pid}-`;
  const running = processesNaming(profile);
  assert.ok(running.some((p) => p.cmdline.includes('@playwright/mcp')), 'le serveur MCP tourne');
  assert.ok(running.some((p) => p.cmdline.includes('chromium') && p.cmdline.includes('/mcp-')), 'son Chromium tourne avec le profil de la mission');
  process.kill(-w.child.pid, 'SIGKILL');
  await w.exited;
  assert.deepEqual(await survivorsNaming(profile), []);
});

// However the worker ends by itself, its private folders go, with both browsers' profiles and
// Chromium's own temporary folder, even when TMPDIR is too long for a socket's path.
const ENDINGS = [
  { how: 'stop', tmpdirLength: 0, end: (w) => w.child.stdin.end('{"action":"stop"}\n') },
  { how: 'the end of input', tmpdirLength: 0, end: (w) => w.child.stdin.end() },
  { how: 'SIGTERM', tmpdirLength: 100, end: (w) => w.child.kill('SIGTERM') },
];

for (const { how, tmpdirLength, end } of ENDINGS) {
  test(`after ${how}, nothing of the browsers is left in the temporary folders (TMPDIR of ${tmpdirLength || 'few'} bytes)`, async (t) => {
    const site = await startSite(t, { '/': ['text/html', '<title>Ouverte</title><p>texte de la page</p>'] });
    const dirs = tempDirs(t);
    const base = fs.mkdtempSync(path.join(os.tmpdir(), 'zt-'));
    t.after(() => fs.rmSync(base, { recursive: true, force: true }));
    const tmpdir = tmpdirLength ? path.join(base, 'x'.repeat(tmpdirLength - base.length - 1)) : base;
    fs.mkdirSync(tmpdir, { recursive: true });
    const w = new Worker({ env: { ...headlessEnv(), TMPDIR: tmpdir }, detached: true });
    t.after(() => w.child.kill('SIGKILL'));
    for (const family of FAMILIES) {
      const reply = await w.request(openRequest(dirs, family, `${site.origin}/`, [site.origin]));
      assert.ok(opened(reply), JSON.stringify(reply));
    }
    end(w);
    assert.deepEqual(await w.exited, { code: 0, signal: null });
    const own = (name) => name.startsWith(`zelto-pilote-${w.child.pid}-`);
    assert.deepEqual({ tmpdir: fs.readdirSync(tmpdir), tmp: fs.readdirSync('/tmp').filter(own) }, { tmpdir: [], tmp: [] });
  });
}
