// The worker's private temporary folder: copies, engine profiles, pipes and lock files live
// here, never in the user's folder. It is removed when the worker exits; folders left by a
// worker that was killed are removed by the next worker that needs one. Sockets that a helper
// had to make elsewhere (LibreOffice puts its pipes in /tmp whatever TMPDIR says) are listed in
// the folder and go with it.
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
let folder = null;
exitWork.removeScratch = removeScratch;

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

export function scratchFolder() {
  if (folder) return folder;
  const base = tmpdir();
  sweepOrphans(base);
  folder = fs.mkdtempSync(path.join(base, `${PREFIX}${process.pid}-`));
  fs.chmodSync(folder, 0o700);
  return folder;
}

// A fresh folder for one action's copies, removed by the caller when the action ends.
export function workFolder() {
  const dir = path.join(scratchFolder(), randomUUID());
  fs.mkdirSync(dir, { mode: 0o700 });
  return dir;
}

export function removeScratch() {
  if (folder) removeFolder(folder);
  folder = null;
}
