// The local MCP servers of this worker's mission, by name: starting one (command checked again,
// environment filtered, the folder as working directory and as the client's one root, the MCP
// session opened within a bounded wait), finding one for a later request, and ending one with its
// whole process tree.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { ErrorCode, ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { WorkerError, fail, quote } from '../lib/errors.mjs';
import { serverEnvironment } from './environment.mjs';
import { launchPlace, launcherFound } from './launch-place.mjs';
import { GroupStdioTransport } from './transport.mjs';

const OWN = JSON.parse(fs.readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
const NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/;
const NOT_FOUND_STATUS = 127;
const INSTALL = { npx: 'Node.js (npx)', uvx: 'uv (uvx)' };

const servers = new Map();

export const allServers = () => [...servers.values()];

function derivedName(paquet) {
  const base = paquet.split('/').pop().replace(/[^A-Za-z0-9._-]/g, '-').slice(0, 60) || 'serveur';
  let name = base;
  for (let n = 2; servers.get(name)?.running; n++) name = `${base}-${n}`;
  return name;
}

export function chooseName(requested, paquet) {
  if (requested === undefined || requested === null) return derivedName(paquet);
  if (typeof requested !== 'string' || !NAME.test(requested)) {
    fail('Argument « name » invalide : 1 à 64 caractères parmi A-Z, a-z, 0-9, « . », « _ » et « - », le premier étant une lettre ou un chiffre');
  }
  if (servers.get(requested)?.running) {
    fail(`Un serveur MCP local nommé ${quote(requested)} tourne déjà : choisissez un autre nom (argument « name ») ou arrêtez-le avec mcp.local.stop.`);
  }
  return requested;
}

// How a server ended, in words: its exit status and the last lines it wrote to standard error.
export function endText(entry) {
  const exit = entry.transport.exit;
  const status = exit?.signal ? `signal ${exit.signal}` : exit ? `code ${exit.code}` : 'sortie fermée';
  const tail = entry.transport.stderrTail.trim().slice(-1500);
  return tail ? `${status} ; sortie d'erreur : ${tail}` : status;
}

// A wait that ran out is told first: the SDK closes the transport, so the server has an exit then too.
function startFailure(entry, err, seconds) {
  const who = `Le serveur MCP local ${quote(entry.name)} (${entry.command})`;
  if (err?.code === ErrorCode.RequestTimeout) {
    return `${who} n'a pas ouvert la session MCP en ${seconds} s : il a été arrêté. Vérifiez qu'il s'agit bien d'un serveur MCP sur l'entrée et la sortie standard.`;
  }
  // The launcher was found before the start: a command that its package runs was not.
  if (entry.transport.exit?.code === NOT_FOUND_STATUS) {
    return `${who} s'est arrêté pendant son démarrage (${endText(entry)}) : une commande qu'il lance est introuvable ; vérifiez que le paquet fournit bien le programme d'un serveur MCP.`;
  }
  if (entry.transport.exit) return `${who} s'est arrêté pendant son démarrage (${endText(entry)}).`;
  return `${who} n'a pas pu ouvrir la session MCP : ${err?.message ?? err} ; il a été arrêté.`;
}

// The authorised folder offered as the client's one root, so that servers working on files work in it.
function offerRoot(client, root) {
  const roots = [{ uri: pathToFileURL(root).href, name: path.basename(root) || root }];
  client.setRequestHandler(ListRootsRequestSchema, () => ({ roots }));
}

// Starts the server in `root` (the canonical authorised folder) and opens its MCP session; on any
// failure the server's group is gone.
export async function startServer({ name, command, root, seconds }) {
  const env = serverEnvironment();
  if (!launcherFound(command.launcher, env.PATH)) {
    fail(`Lanceur ${quote(command.launcher)} introuvable sur ce PC (aucun programme de ce nom dans le PATH) : installez ${INSTALL[command.launcher]}.`);
  }
  const place = launchPlace(command.launcher, root, env);
  const transport = new GroupStdioTransport({ argv: command.argv, cwd: place.cwd, env: place.env });
  const client = new Client({ name: 'zelto-desktop', version: OWN.version }, { capabilities: { roots: {} } });
  offerRoot(client, root);
  const entry = { name, command: command.line, transport, client, running: true };
  transport.closed.then(() => (entry.running = false));
  try {
    await client.connect(transport, { timeout: seconds * 1000 });
  } catch (err) {
    await transport.close();
    throw new WorkerError(startFailure(entry, err, seconds));
  }
  servers.set(name, entry);
  return entry;
}

export function findServer(requested) {
  const names = [...servers.keys()];
  if (requested === undefined || requested === null) {
    if (names.length === 1) return servers.get(names[0]);
    if (names.length === 0) fail('Aucun serveur MCP local ne tourne : démarrez-en un avec mcp.local.start.');
    fail(`Argument « server » requis : plusieurs serveurs MCP locaux tournent (${names.join(', ')}).`);
  }
  if (typeof requested !== 'string') fail('Argument « server » invalide : texte attendu');
  const entry = servers.get(requested);
  if (!entry) {
    fail(`Aucun serveur MCP local nommé ${quote(requested)}${names.length ? ` (serveurs : ${names.join(', ')})` : ''}.`);
  }
  return entry;
}

export function stoppedText(entry) {
  return `Le serveur MCP local ${quote(entry.name)} s'est arrêté (${endText(entry)}). Relancez-le avec mcp.local.start ou retirez-le avec mcp.local.stop.`;
}

export async function stopServer(entry) {
  servers.delete(entry.name);
  const wasRunning = entry.running;
  await entry.transport.close();
  return wasRunning;
}
