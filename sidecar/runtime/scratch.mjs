// The worker's private temporary folder: copies, engine profiles, pipes and lock files live
// here, never in the user's folder. It is removed when the worker exits; folders left by a
// worker that was killed are removed by the next worker that needs one. Sockets that a helper
// had to make elsewhere (LibreOffice puts its pipes in /tmp whatever TMPDIR says) are listed in
// the folder and go with it. Sockets of our own go in a folder whose path stays short (below).
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { exitWork } from './lifetime.mjs';

const require = createRequire(import.meta.url);
// Loaded when a folder is first needed, so that a worker that needs none never pays for them.
const tmpdir = () => require('node:os').tmpdir();
const randomUUID = () => require('node:crypto').randomUUID();

const PREFIX = 'zelto-pilote-';
const LEFTOVERS = 'sockets-externes';
// A socket's path holds at most 107 bytes; the longest made in the short folder, Chromium's
// (/org.chromium.Chromium.XXXXXX/SingletonSocket), adds 45 below it.
const SHORT_MAX = 48;
// Where the short folder goes when TMPDIR is long: a path of four bytes on every Linux system.
const SHORT_BASE = '/tmp';
let folder = null;
let sockets = null;
exitWork.removeScratch = removeScratch;
exitWork.scratchFolders = scratchFolders;

// Only a socket of this user is ever removed from the list, whatever the list says.
export function removeLeftover(abs) {
  try {
    const st = fs.lstatSync(abs);
    if (st.isSocket() && st.uid === process.getuid()) fs.unlinkSync(abs);
  } catch {
    // already gone
  }
}

export function noteLeftover(abs) {
  fs.appendFileSync(path.join(scratchFolder(), LEFTOVERS), `${abs}\n`, { mode: 0o600 });
}

function removeFolder(dir) {
  let listed = '';
  try {
    listed = fs.readFileSync(path.join(dir, LEFTOVERS), 'utf8');
  } catch {
    // nothing listed
  }
  for (const abs of listed.split('\n')) if (path.isAbsolute(abs)) removeLeftover(abs);
  fs.rmSync(dir, { recursive: true, force: true });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

function sweepOrphans(base) {
  let names;
  try {
    names = fs.readdirSync(base);
  } catch {
    return;
  }
  for (const name of names) {
    const m = name.startsWith(PREFIX) ? /^(\d+)-/.exec(name.slice(PREFIX.length)) : null;
    if (!m || Number(m[1]) === process.pid || alive(Number(m[1]))) continue;
    try {
      if (fs.lstatSync(path.join(base, name)).uid === process.getuid()) removeFolder(path.join(base, name));
    } catch {
      // another worker may be sweeping it too
    }
  }
}

function makePrivate(base) {
  sweepOrphans(base);
  const dir = fs.mkdtempSync(path.join(base, `${PREFIX}${process.pid}-`));
  fs.chmodSync(dir, 0o700);
  return dir;
}

export function scratchFolder() {
  folder ??= makePrivate(tmpdir());
  return folder;
}

// A private folder for sockets (and the temporary folders that hold them), whose path leaves
// room for their names however long TMPDIR is: inside the private folder when it is short
// enough, else a private folder of its own in /tmp, named like the others and removed with them.
export function socketFolder() {
  if (sockets) return sockets;
  const inside = path.join(scratchFolder(), 's');
  if (Buffer.byteLength(inside) <= SHORT_MAX) {
    fs.mkdirSync(inside, { mode: 0o700 });
    sockets = inside;
  } else {
    sockets = makePrivate(SHORT_BASE);
  }
  return sockets;
}

// A fresh folder for one action's copies, removed by the caller when the action ends.
export function workFolder() {
  const dir = path.join(scratchFolder(), randomUUID());
  fs.mkdirSync(dir, { mode: 0o700 });
  return dir;
}

export function removeScratch() {
  if (sockets && !sockets.startsWith(`${folder}/`)) removeFolder(sockets);
  if (folder) removeFolder(folder);
  folder = null;
  sockets = null;
}

// The private folders, for the end of the worker: what still names them must end first.
export function scratchFolders() {
  return [folder, sockets].filter(Boolean);
}
