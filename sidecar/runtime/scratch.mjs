// The worker's private temporary folder: copies, engine profiles, pipes and lock files live
// here, never in the user's folder. It is removed when the worker exits; folders left by a
// worker that was killed are removed by the next worker that needs one.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';

const PREFIX = 'zelto-pilote-';
let folder = null;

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
      if (fs.lstatSync(path.join(base, name)).uid === process.getuid()) {
        fs.rmSync(path.join(base, name), { recursive: true, force: true });
      }
    } catch {
      // another worker may be sweeping it too
    }
  }
}

export function scratchFolder() {
  if (folder) return folder;
  const base = os.tmpdir();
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
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
  folder = null;
}
