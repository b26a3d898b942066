// browser.mcp: a call to the browser-automation MCP server (@playwright/mcp) through the MCP SDK.
// The server drives the same Chromium binary behind the same origin proxy, with a profile kept for
// the mission in the worker's private folder, and stays in the worker's process group.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { randomUUID } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ErrorCode } from '@modelcontextprotocol/sdk/types.js';
import { adopt, killTree } from '../runtime/children.mjs';
import { scratchFolder, socketFolder } from '../runtime/scratch.mjs';
import { text } from '../lib/args.mjs';
import { WorkerError, fail } from '../lib/errors.mjs';
import { PAYLOAD_BUDGET } from '../lib/reply.mjs';
import { CHROMIUM, NO_SERVICE_WORKER, chromiumArgs, chromiumEnv, headless } from './flags.mjs';
import { REFUSED_TOOLS, checkClickDescription, checkTool, confineFiles } from './mcp-tools.mjs';
import { checkAddress } from './navigation.mjs';
import { ACTION_TIMEOUT_MS, NAVIGATION_TIMEOUT_MS, applyOrigins, missingChromium, proxyFor } from './session.mjs';
import { checkClickTarget, shownElements } from './targets.mjs';

export const NOT_ALLOWED = "Le navigateur MCP n'est pas autorisé pour cette mission.";
// The package exports no path to its command, whose file sits next to its package.json.
const SERVER = path.join(path.dirname(createRequire(import.meta.url).resolve('@playwright/mcp/package.json')), 'cli.js');
const SAME_GROUP = fileURLToPath(new URL('./same-group.mjs', import.meta.url));
// Each tool bounds its own waits (actions 10 s, navigations 20 s and 5 s for the load after them,
// browser_wait_for 30 s at most), but the page snapshot that ends most calls has no bound: on a
// page that blocks its renderer it never answers. A call still unanswered after this long is
// stuck, and ends well before the desktop's deadline for browser.mcp (900 s).
const CALL_BOUND_MS = 60000;

export const STUCK_SERVER =
  'La page du navigateur MCP ne répond plus à temps : le serveur MCP du navigateur a été fermé avec son navigateur. Ouvrez de nouveau une adresse (browser_navigate) pour continuer.';

let server = null;

async function start(proxy) {
  const missing = missingChromium();
  if (missing) fail(missing);
  const home = path.join(scratchFolder(), `mcp-${randomUUID().slice(0, 8)}`);
  const dirs = {
    profile: path.join(home, 'profil'),
    output: path.join(home, 'sortie'),
    workspace: path.join(home, 'espace'),
    cache: path.join(home, 'cache'),
    tmp: path.join(home, 't'),
  };
  for (const d of [home, ...Object.values(dirs)]) fs.mkdirSync(d, { mode: 0o700, recursive: true });
  const config = {
    browser: {
      browserName: 'chromium',
      userDataDir: dirs.profile,
      launchOptions: {
        executablePath: CHROMIUM,
        headless: headless(),
        args: chromiumArgs(proxy.address),
        proxy: proxy.launchProxy,
        env: chromiumEnv(dirs.profile),
        handleSIGINT: false,
        handleSIGTERM: false,
        handleSIGHUP: false,
      },
      contextOptions: { serviceWorkers: 'block', acceptDownloads: false },
      initScript: [NO_SERVICE_WORKER],
    },
    outputDir: dirs.output,
    ignoreRoots: true,
    allowUnrestrictedFileAccess: false,
    codegen: 'none',
    // Snapshots come only from browser_snapshot, in the answer: the agent cannot read the files
    // the server would otherwise write them to.
    snapshot: { mode: 'none' },
    timeouts: { action: ACTION_TIMEOUT_MS, navigation: NAVIGATION_TIMEOUT_MS },
  };
  const configFile = path.join(home, 'configuration.json');
  fs.writeFileSync(configFile, JSON.stringify(config), { mode: 0o600 });
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: ['--import', SAME_GROUP, SERVER, '--config', configFile],
    cwd: dirs.workspace,
    // The server registers its browser in the user's cache, keeps files in the temporary folder
    // and opens a socket for other clients: all are kept in the mission's private folders, the
    // socket in the one whose path is short whatever TMPDIR is.
    env: {
      ...process.env,
      PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1',
      XDG_CACHE_HOME: dirs.cache,
      TMPDIR: dirs.tmp,
      PWTEST_SOCKETS_DIR: socketFolder(),
    },
    stderr: 'ignore',
  });
  const client = new Client({ name: 'zelto-desktop', version: '0.1.0' });
  const s = { client, dirs, pid: null, closed: false, elements: null };
  transport.onclose = () => {
    s.closed = true;
  };
  try {
    await client.connect(transport);
  } catch (err) {
    throw new WorkerError(`Le serveur MCP du navigateur n'a pas pu démarrer : ${String(err.message).split('\n')[0]}`);
  } finally {
    if (transport.pid) {
      s.pid = transport.pid;
      const release = adopt(transport.pid);
      const previous = transport.onclose;
      transport.onclose = () => {
        release();
        previous?.();
      };
    }
  }
  return s;
}

// Only the stuck server and its browser end; the next call starts a new one.
function closeStuck(s) {
  s.closed = true;
  if (s.pid) killTree(s.pid);
  s.client.close().catch(() => {});
}

async function serverFor(req) {
  const proxy = await proxyFor(req);
  if (!server || server.closed) server = await start(proxy);
  return server;
}

// The elements of the page's snapshot, kept so that a click's reference can be checked. Only
// browser_snapshot's answer is read, and only its one snapshot section: other answers and
// sections (console messages, dialogs) hold text the page writes. An answer where that section
// cannot be told apart leaves no element to click until the next snapshot.
function remember(s, tool, result) {
  if (tool !== 'browser_snapshot') return;
  s.elements = null;
  const answer = (result.content ?? []).find((item) => item.type === 'text');
  const lines = result.isError === true || !answer ? [] : answer.text.split('\n');
  const heading = lines.indexOf('### Snapshot');
  if (heading < 0 || lines.lastIndexOf('### Snapshot') !== heading || lines.includes('### Modal state')) return;
  if (lines[heading + 1] !== '```yaml') return;
  const end = lines.indexOf('```', heading + 2);
  if (end > 0) s.elements = shownElements(lines.slice(heading + 2, end));
}

// The tool's content, cut to fit the reply bound: images first, then text from the end.
function fitted(content) {
  const size = (c) => Buffer.byteLength(JSON.stringify(c));
  let out = content ?? [];
  if (size(out) <= PAYLOAD_BUDGET) return out;
  out = out.map((c) => (c.type === 'text' ? c : { type: 'text', text: `Contenu ${c.type} omis : trop volumineux pour la réponse.` }));
  for (let i = out.length - 1; i >= 0 && size(out) > PAYLOAD_BUDGET; i--) {
    const over = size(out) - PAYLOAD_BUDGET;
    const t = out[i].text;
    out[i] = { type: 'text', text: `${t.slice(0, Math.max(0, t.length - over - 64))}\n[… réponse coupée]` };
  }
  return out;
}

export async function mcp(req) {
  applyOrigins(req);
  if (req.browserMcp !== true) fail(NOT_ALLOWED);
  const tool = text(req.args, 'tool', '');
  const toolArgs = req.args.arguments ?? {};
  if (toolArgs === null || typeof toolArgs !== 'object' || Array.isArray(toolArgs)) fail('Argument « arguments » invalide : objet attendu');
  if (tool !== '') {
    checkTool(tool);
    if (tool === 'browser_navigate') checkAddress(req, text(toolArgs, 'url'));
    if (tool === 'browser_tabs' && typeof toolArgs.url === 'string') checkAddress(req, toolArgs.url);
  }
  const described = tool === '' ? null : checkClickDescription(req, tool, toolArgs);
  const s = await serverFor(req);
  if (tool === '') {
    const { tools } = await s.client.listTools();
    return {
      tools: tools
        .filter((t) => !REFUSED_TOOLS.has(t.name))
        .map((t) => ({ name: t.name, description: t.description, inputSchema: t.inputSchema })),
    };
  }
  let call = confineFiles(req, tool, toolArgs, s.dirs.workspace);
  if (described !== null) {
    if (typeof call.target === 'string') checkClickTarget(s.elements, call.target, described);
    if ('element' in call || tool === 'browser_click') call = { ...call, element: req.args.element };
  }
  let result;
  try {
    result = await s.client.callTool({ name: tool, arguments: call }, undefined, { timeout: CALL_BOUND_MS });
  } catch (err) {
    if (err?.code === ErrorCode.RequestTimeout) {
      closeStuck(s);
      throw new WorkerError(STUCK_SERVER);
    }
    throw new WorkerError(`Échec du serveur MCP du navigateur : ${String(err.message).split('\n')[0]}`);
  }
  remember(s, tool, result);
  return { tool, content: fitted(result.content), isError: result.isError === true };
}
