// The office engine: one headless LibreOffice per worker, driven over UNO by office_engine.py
// under /usr/bin/python3 (the interpreter that has Debian's uno module). It starts on the first
// request that needs it and stays warm for the mission; if it dies (killed, crashed) the
// request fails and the next one starts a new engine.
import { createHash, randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { adopt, killChild } from '../runtime/children.mjs';
import { HelperGone, LineHelper } from '../runtime/line-helper.mjs';
import { noteLeftover, removeLeftover, scratchFolder } from '../runtime/scratch.mjs';
import { fail } from '../lib/errors.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PYTHON = '/usr/bin/python3';
export const ENGINE_LOST =
  "Le moteur bureautique s'est arrêté pendant l'opération : rien n'a été écrit dans le dossier ; il sera relancé à la prochaine action.";
const NO_ENGINE =
  "Le moteur bureautique (LibreOffice) n'a pas pu démarrer : vérifiez que les paquets libreoffice-calc-nogui, libreoffice-writer-nogui, libreoffice-impress-nogui et python3-uno sont installés.";

// LibreOffice makes its pipes' sockets here, whatever TMPDIR says.
const OSL_PIPE_FOLDER = '/tmp';

let current = null;

const pipeSocket = (name) => path.join(OSL_PIPE_FOLDER, `OSL_PIPE_${process.getuid()}_${name}`);

// The sockets an engine makes outside the private folder: its UNO pipe, and its single-instance
// pipe, named after an MD5 of the profile's URL in UTF-16, each byte in hexadecimal without a
// leading zero, as LibreOffice spells it.
function socketsOf(profileUrl, pipe) {
  const digest = createHash('md5').update(Buffer.from(profileUrl, 'utf16le')).digest();
  return [pipeSocket(pipe), pipeSocket(`SingleOfficeIPC_${[...digest].map((b) => b.toString(16)).join('')}`)];
}

async function start() {
  // A folder of its own per engine, so that a new engine shares no profile or socket with a dead one.
  const work = path.join(scratchFolder(), `moteur-${randomUUID()}`);
  fs.mkdirSync(work, { mode: 0o700 });
  // Unique to this engine: two workers' engines must never answer each other.
  const pipe = `zelto_${process.pid}_${randomUUID().replaceAll('-', '')}`;
  const profileUrl = pathToFileURL(path.join(work, 'profil')).href;
  const sockets = socketsOf(profileUrl, pipe);
  for (const socket of sockets) noteLeftover(socket);
  const helper = new LineHelper(PYTHON, [path.join(HERE, 'office_engine.py'), work, pipe, profileUrl], {
    cwd: HERE,
    env: { ...process.env, PYTHONDONTWRITEBYTECODE: '1' },
  });
  let ready;
  try {
    ready = await helper.next();
  } catch {
    ready = null;
  }
  if (!ready?.ready) {
    await helper.kill();
    for (const socket of sockets) removeLeftover(socket);
    fs.rmSync(work, { recursive: true, force: true });
    fail(NO_ENGINE);
  }
  const release = adopt(ready.pid);
  const engine = { helper, pid: ready.pid, release, sockets, work };
  helper.exit.then(() => stopEngine(engine));
  return engine;
}

function stopEngine(engine) {
  killChild(engine.pid);
  engine.release();
  engine.helper.kill();
  for (const socket of engine.sockets) removeLeftover(socket);
  fs.rmSync(engine.work, { recursive: true, force: true });
  if (current === engine) current = null;
}

// Ends the engine at once (a macro past its time); the next request starts a new one.
export function stop() {
  if (current) stopEngine(current);
}

// Runs one operation; `limitMs` (optional) ends the engine when the operation takes longer,
// and the returned error says so.
export async function run(op, args, limitMs) {
  if (!current) current = await start();
  const engine = current;
  let timer;
  let timedOut = false;
  const call = engine.helper.call({ op, ...args });
  if (limitMs) {
    timer = setTimeout(() => {
      timedOut = true;
      stopEngine(engine);
    }, limitMs);
  }
  let reply;
  try {
    reply = await call;
  } catch (err) {
    if (timedOut) throw new EngineTimeout();
    if (err instanceof HelperGone) fail(ENGINE_LOST);
    throw err;
  } finally {
    clearTimeout(timer);
  }
  if (reply.lost) {
    stopEngine(engine);
    fail(ENGINE_LOST);
  }
  if (!reply.ok) fail(reply.error);
  return reply.result;
}

export class EngineTimeout extends Error {}
