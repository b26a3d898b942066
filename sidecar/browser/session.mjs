// The mission's browser: one Chromium with a fresh profile in the worker's private folder,
// started on the first browser request, kept open for the mission's later requests, and ended
// with the worker. It reaches the network only through the mission's origin proxy.
import './same-group.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { chromium } from 'playwright-core';
import { adopt } from '../runtime/children.mjs';
import { scratchFolder } from '../runtime/scratch.mjs';
import { WorkerError } from '../lib/errors.mjs';
import { reportSpawns } from './same-group.mjs';
import { CHROMIUM, NO_SERVICE_WORKER, chromiumArgs, chromiumEnv, headless } from './flags.mjs';
import { originKey, readable } from './origins.mjs';
import { OriginProxy } from './proxy.mjs';

reportSpawns((child) => {
  const release = adopt(child.pid);
  child.once('exit', release);
});

export const ACTION_TIMEOUT_MS = 10000;
export const NAVIGATION_TIMEOUT_MS = 20000;

let proxy = null;
let browser = null;

// The worker's one proxy, admitting the origins of the request being served.
export async function proxyFor(req) {
  if (!proxy) {
    const p = new OriginProxy();
    await p.listen();
    proxy = p;
  }
  proxy.admit(req.origins);
  return proxy;
}

// A browser request's origins hold from its arrival, even when it is then refused: pages already
// open must not keep reaching an origin the mission no longer admits.
export function applyOrigins(req) {
  proxy?.admit(req.origins);
}

export function missingChromium() {
  return fs.existsSync(CHROMIUM)
    ? null
    : `Chromium est introuvable (${CHROMIUM}) : installez le paquet chromium pour que l'agent puisse naviguer.`;
}

async function launch(p) {
  const missing = missingChromium();
  if (missing) throw new WorkerError(missing);
  const profile = path.join(scratchFolder(), `navigateur-${randomUUID()}`);
  fs.mkdirSync(profile, { mode: 0o700 });
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      env: chromiumEnv(profile),
      headless: headless(),
      args: chromiumArgs(p.address),
      proxy: p.launchProxy,
      serviceWorkers: 'block',
      acceptDownloads: false,
      handleSIGINT: false,
      handleSIGTERM: false,
      handleSIGHUP: false,
      timeout: NAVIGATION_TIMEOUT_MS,
    });
  } catch (err) {
    throw new WorkerError(`Le navigateur n'a pas pu démarrer : ${String(err.message).split('\n')[0]}`);
  }
  await context.addInitScript({ path: NO_SERVICE_WORKER });
  context.setDefaultTimeout(ACTION_TIMEOUT_MS);
  context.setDefaultNavigationTimeout(NAVIGATION_TIMEOUT_MS);
  const b = { context, profile, page: null, snapshot: null, closed: false, requested: new Set() };
  // What the pages asked for, so that refusals are reported for them and not for the browser's own traffic.
  const note = (url) => {
    const key = originKey(url);
    if (key) b.requested.add(readable(key));
  };
  context.on('request', (request) => note(request.url()));
  const watch = (page) => page.on('websocket', (ws) => note(ws.url()));
  context.pages().forEach(watch);
  context.on('page', watch);
  b.page = context.pages()[0] ?? (await context.newPage());
  // A page the site opens (a link in a new tab) becomes the one the agent works on, unless it
  // opened on an origin the mission does not admit: the proxy refused it, and it is closed.
  context.on('page', (page) => {
    if (p.admits(page.url())) b.page = page;
    else page.close().catch(() => {});
  });
  context.on('close', () => {
    b.closed = true;
  });
  return b;
}

// The mission's browser while it runs, for an action that must close a page it left stuck.
export const openBrowser = () => (browser && !browser.closed ? browser : null);

// The mission's browser and its current page, started (or restarted, if the person closed it) as needed.
export async function browserFor(req) {
  const p = await proxyFor(req);
  if (!browser || browser.closed) browser = await launch(p);
  if (browser.page.isClosed()) {
    const open = browser.context.pages().filter((pg) => !pg.isClosed());
    browser.page = open.at(-1) ?? (await browser.context.newPage());
    browser.snapshot = null;
  }
  return { browser, proxy: p };
}
