// A small MCP server for the tests, run by the stand-in npx and uvx of test-support/bin with the
// launcher's name and its arguments. The package name picks its behaviour:
// "mcp-muet" never answers the handshake, "mcp-panne" dies at start, "mcp-sans-programme" ends as
// a shell does when the package's program is missing; any other name serves the tools below and
// keeps a helper child running, so that tests can see its whole tree end.
// Process numbers are reported as /proc names them, whatever PID namespace the server runs in.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const [launcher, ...launcherArgs] = process.argv.slice(2);
const spec = launcherArgs.at(-1);
const paquet = launcher === 'uvx' ? spec.split('==')[0] : spec.slice(0, spec.lastIndexOf('@'));

if (paquet === 'mcp-muet') {
  process.stdin.resume();
} else if (paquet === 'mcp-sans-programme') {
  process.stderr.write(`sh: 1: ${paquet}: not found\n`);
  process.exit(127);
} else if (paquet === 'mcp-panne') {
  process.stderr.write('module introuvable : panne voulue au démarrage\n');
  process.exit(3);
} else {
  serve();
}

// This process, its parent and its children as the test's /proc sees them: /proc is the mount of
// the outer namespace, so its numbers are the ones the test knows.
function hostView() {
  const pid = Number(fs.readlinkSync('/proc/self'));
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(' ').filter(Boolean).map(Number);
  return { pid, ppid, children };
}

// Starts a daemon: a new session whose first process has ended, so that it belongs to no group
// of the server's; resolves with its process number (the parent that `cut` reads in /proc, the
// shell that then becomes `sleep`) once it has written it.
function startDaemon() {
  const file = `/tmp/zelto-mcp-demon-${process.pid}-${Date.now()}`;
  spawn('setsid', ['-f', 'sh', '-c', `cut -d' ' -f4 /proc/self/stat > ${file}.tmp && mv ${file}.tmp ${file}; exec sleep 100000`], {
    stdio: 'ignore',
  });
  return new Promise((resolve) => {
    const poll = () => {
      try {
        const pid = Number(fs.readFileSync(file, 'utf8'));
        fs.rmSync(file);
        resolve(pid);
      } catch {
        setTimeout(poll, 10);
      }
    };
    poll();
  });
}

function serve() {
  spawn('sleep', ['100000'], { stdio: 'ignore' });
  const [helper] = hostView().children;
  const server = new Server({ name: paquet, version: '1.0.0' }, { capabilities: { tools: {} }, instructions: `Serveur de test ${paquet}` });
  const object = (properties = {}) => ({ type: 'object', properties });
  const tools = [
    { name: 'echo', description: 'Renvoie le texte reçu', inputSchema: object({ text: { type: 'string' } }) },
    {
      name: 'add',
      description: 'Additionne a et b',
      inputSchema: object({ a: { type: 'number' }, b: { type: 'number' } }),
      outputSchema: object({ sum: { type: 'number' } }),
    },
    { name: 'fail', description: 'Échoue toujours', inputSchema: object() },
    { name: 'slow', description: 'Répond après ms millisecondes', inputSchema: object({ ms: { type: 'number' } }) },
    { name: 'crash', description: 'Arrête le serveur', inputSchema: object() },
    { name: 'big', description: 'Renvoie chars caractères', inputSchema: object({ chars: { type: 'number' } }) },
    { name: 'processes', description: 'Processus, dossier et environnement du serveur', inputSchema: object() },
    { name: 'daemon', description: 'Lance un démon hors du groupe du serveur', inputSchema: object() },
    { name: 'roots', description: 'Racines que le client offre', inputSchema: object() },
  ];
  const text = (t) => ({ content: [{ type: 'text', text: t }] });
  const handlers = {
    echo: ({ text: t }) => text(t),
    add: ({ a, b }) => ({ ...text(String(a + b)), structuredContent: { sum: a + b } }),
    fail: () => ({ ...text('échec voulu'), isError: true }),
    slow: ({ ms }) => new Promise((resolve) => setTimeout(() => resolve(text('fini')), ms)),
    crash: () => {
      process.stderr.write('panne voulue pendant un appel\n');
      process.exit(4);
    },
    big: ({ chars }) => text('é'.repeat(chars)),
    daemon: async () => {
      const pid = await startDaemon();
      return { ...text(String(pid)), structuredContent: { pid } };
    },
    roots: async () => {
      const { roots } = await server.listRoots();
      return { ...text(JSON.stringify(roots)), structuredContent: { roots } };
    },
    processes: () => {
      const { pid, ppid } = hostView();
      const info = { pid, ppid, helper, cwd: process.cwd(), argv: process.argv.slice(2), env: process.env };
      return { ...text(JSON.stringify(info)), structuredContent: info };
    },
  };
  server.setRequestHandler(ListToolsRequestSchema, () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, (req) => {
    const handler = handlers[req.params.name];
    if (!handler) throw new Error(`outil inconnu : ${req.params.name}`);
    return handler(req.params.arguments ?? {});
  });
  server.connect(new StdioServerTransport());
}
