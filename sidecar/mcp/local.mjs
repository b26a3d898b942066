// mcp.local.start, mcp.local.list, mcp.local.call and mcp.local.stop: local MCP servers run for
// the mission, each named in the results so that later requests can address it. Each of the four
// needs the authorised folder.
import { ErrorCode } from '@modelcontextprotocol/sdk/types.js';
import { integer, text } from '../lib/args.mjs';
import { canonicalRoot } from '../lib/confine.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { serverCommand } from './command.mjs';
import { pageItems, pageResult, resultPart } from './pages.mjs';
import { allServers, chooseName, endText, findServer, startServer, stopServer, stoppedText } from './servers.mjs';

// Waits stay under the desktop's 900-s deadline for these actions, so the worker answers itself.
const LONGEST_WAIT = 880;
const LIST_WAIT_MS = 10000;

async function allTools(entry, timeout) {
  const tools = [];
  let cursor;
  do {
    const page = await entry.client.listTools(cursor ? { cursor } : undefined, { timeout });
    tools.push(...page.tools);
    cursor = page.nextCursor;
  } while (cursor);
  return tools;
}

// The tools as the server lists them now; the last list known when it cannot answer.
async function currentTools(entry, timeout) {
  if (!entry.running) return entry.tools ?? [];
  if (entry.client.getServerCapabilities()?.tools === undefined) return (entry.tools = []);
  try {
    entry.tools = await allTools(entry, timeout);
    delete entry.toolsError;
  } catch (err) {
    entry.toolsError = `Liste des outils indisponible : ${err.message}`;
  }
  return entry.tools ?? [];
}

function describe(entry) {
  const info = {
    server: entry.name,
    command: entry.command,
    pid: entry.transport.pid,
    running: entry.running,
    serverInfo: entry.client.getServerVersion() ?? null,
    protocolVersion: entry.transport.protocolVersion ?? null,
  };
  if (!entry.running) info.ended = endText(entry);
  if (entry.toolsError) info.toolsError = entry.toolsError;
  return info;
}

export async function start(req) {
  const command = serverCommand(req.args);
  const root = canonicalRoot(req.root);
  const name = chooseName(req.args.name, command.paquet);
  const seconds = integer(req.args, 'timeout', 300, 1, LONGEST_WAIT);
  const entry = await startServer({ name, command, root, seconds });
  const tools = await currentTools(entry, seconds * 1000);
  const { page, truncated, nextOffset } = pageItems(tools, 0);
  const instructions = entry.client.getInstructions();
  return {
    ...describe(entry),
    ...(instructions ? { instructions } : {}),
    toolCount: tools.length,
    tools: page,
    truncated,
    nextOffset,
  };
}

// Servers in start order with their tools; `offset` counts tools across all servers listed.
export async function list(req) {
  canonicalRoot(req.root);
  const chosen = req.args.server === undefined || req.args.server === null ? allServers() : [findServer(req.args.server)];
  const offset = integer(req.args, 'offset', 0, 0, 100000);
  // Asked of all servers at once, so that slow ones together stay within the action's 30 s.
  const listed = await Promise.all(chosen.map(async (entry) => ({ entry, tools: await currentTools(entry, LIST_WAIT_MS) })));
  const flat = listed.flatMap(({ tools }, i) => tools.map((tool) => ({ i, tool })));
  const { page, truncated, nextOffset } = pageItems(flat, offset);
  const servers = listed.map(({ entry, tools }, i) => ({
    ...describe(entry),
    toolCount: tools.length,
    tools: page.filter((p) => p.i === i).map((p) => p.tool),
  }));
  return { servers, count: servers.length, offset, truncated, nextOffset };
}

function callFailure(entry, tool, err, seconds) {
  if (!entry.running || err?.code === ErrorCode.ConnectionClosed) return stoppedText(entry);
  if (err?.code === ErrorCode.RequestTimeout) {
    return `L'outil ${quote(tool)} du serveur MCP local ${quote(entry.name)} n'a pas répondu en ${seconds} s : appel abandonné (le serveur tourne toujours).`;
  }
  const message = String(err?.message ?? err).replace(/^MCP error -?\d+: /, '');
  return `L'outil ${quote(tool)} du serveur MCP local ${quote(entry.name)} a refusé l'appel : ${message}`;
}

export async function call(req) {
  canonicalRoot(req.root);
  if (req.args.resultId !== undefined) {
    return resultPart(text(req.args, 'resultId'), integer(req.args, 'offset', 0, 0, Number.MAX_SAFE_INTEGER));
  }
  const entry = findServer(req.args.server);
  const tool = text(req.args, 'tool');
  const args = req.args.arguments ?? {};
  if (typeof args !== 'object' || Array.isArray(args)) fail('Argument « arguments » invalide : objet attendu');
  const seconds = integer(req.args, 'timeout', LONGEST_WAIT, 1, LONGEST_WAIT);
  if (!entry.running) fail(stoppedText(entry));
  let result;
  try {
    result = await entry.client.callTool({ name: tool, arguments: args }, undefined, { timeout: seconds * 1000 });
  } catch (err) {
    fail(callFailure(entry, tool, err, seconds));
  }
  const { content = [], structuredContent, isError = false, ...rest } = result;
  delete rest._meta;
  return pageResult({
    server: entry.name,
    tool,
    isError,
    content,
    ...(structuredContent !== undefined ? { structuredContent } : {}),
    ...rest,
  });
}

export async function stop(req) {
  canonicalRoot(req.root);
  const entry = findServer(req.args.server);
  const wasRunning = await stopServer(entry);
  return {
    server: entry.name,
    command: entry.command,
    stopped: true,
    wasRunning,
    ...(wasRunning ? {} : { ended: endText(entry) }),
  };
}
