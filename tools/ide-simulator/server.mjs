#!/usr/bin/env node
// Starts the local IDE simulator and prints one JSON line with its port and CA path on stdout.
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startSimulator } from './lib/server.mjs';

const USAGE = `Usage: node server.mjs [options]

  --port N            HTTPS port, 0 for a free one        (ZELTO_SIM_PORT, default 8443)
  --host H            address to listen on                (ZELTO_SIM_HOST, default localhost:
                      127.0.0.1 and ::1)
  --site-port N       the test site's HTTPS port, 0 for a free one (ZELTO_SIM_SITE_PORT,
                      default the port after --port, or a free one when --port is 0)
  --state-dir DIR     where the CA and certificate live   (ZELTO_SIM_STATE_DIR,
                      default $XDG_CACHE_HOME/zelto-ide-simulator or ~/.cache/zelto-ide-simulator)
  --manifest PATH     release manifest file, or directory holding latest.json and the packages
                      (ZELTO_SIM_MANIFEST)
  --fault-delay-ms N  length of an injected delay         (ZELTO_SIM_FAULT_DELAY_MS, default 6000)
  --exit-with-stdin   stop when standard input closes (for test harnesses)
  --log               one line per answer on standard error
  --help
`;

function fail(message) {
  process.stderr.write(`${message}\n\n${USAGE}`);
  process.exit(2);
}

function integer(name, text) {
  const value = Number(text);
  if (text === '' || !Number.isSafeInteger(value) || value < 0) fail(`${name} must be a non-negative integer`);
  return value;
}

let parsed;
try {
  parsed = parseArgs({
    options: {
      port: { type: 'string' },
      host: { type: 'string' },
      'site-port': { type: 'string' },
      'state-dir': { type: 'string' },
      manifest: { type: 'string' },
      'fault-delay-ms': { type: 'string' },
      'exit-with-stdin': { type: 'boolean' },
      log: { type: 'boolean' },
      help: { type: 'boolean' },
    },
  }).values;
} catch (error) {
  fail(error.message);
}
if (parsed.help) {
  process.stdout.write(USAGE);
  process.exit(0);
}

const env = process.env;
const cacheHome = env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
const port = integer('port', parsed.port ?? env.ZELTO_SIM_PORT ?? '8443');
if (port > 65535) fail('port must be at most 65535');
const sitePort = integer('site-port', parsed['site-port'] ?? env.ZELTO_SIM_SITE_PORT ?? String(port === 0 ? 0 : port + 1));
if (sitePort > 65535) fail('site-port must be at most 65535');

const manifest = parsed.manifest ?? env.ZELTO_SIM_MANIFEST;
let simulator;
try {
  simulator = await startSimulator({
    port,
    sitePort,
    host: parsed.host ?? env.ZELTO_SIM_HOST ?? 'localhost',
    stateDir: path.resolve(parsed['state-dir'] ?? env.ZELTO_SIM_STATE_DIR ?? path.join(cacheHome, 'zelto-ide-simulator')),
    manifestPath: manifest ? path.resolve(manifest) : null,
    faultDelayMs: integer('fault-delay-ms', parsed['fault-delay-ms'] ?? env.ZELTO_SIM_FAULT_DELAY_MS ?? '6000'),
    log: Boolean(parsed.log),
  });
} catch (error) {
  process.stderr.write(`ide-simulator: ${error.message}\n`);
  process.exit(1);
}

process.stdout.write(`${JSON.stringify({
  event: 'listening',
  port: simulator.port,
  host: simulator.host,
  url: simulator.url,
  sitePort: simulator.sitePort,
  siteUrl: simulator.siteUrl,
  caPath: simulator.caPath,
  caBundlePath: simulator.caBundlePath,
  stateDir: simulator.stateDir,
})}\n`);

let stopping = false;
async function shutdown() {
  if (stopping) return;
  stopping = true;
  await simulator.close();
  process.exit(0);
}
process.on('SIGINT', shutdown);
process.on('SIGTERM', shutdown);
if (parsed['exit-with-stdin']) {
  process.stdin.on('end', shutdown);
  process.stdin.on('error', shutdown);
  process.stdin.resume();
}
