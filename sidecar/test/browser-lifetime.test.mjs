import assert from 'node:assert/strict';
import { test } from 'node:test';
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
