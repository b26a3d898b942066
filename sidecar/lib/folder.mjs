import fs from 'node:fs';
import { fail } from './errors.mjs';

// Folders held by descriptor, so that what was checked is what is used: a folder opened here
// stays the same folder whatever is renamed, swapped or linked in its place afterwards.
// Node has no openat(), so a name inside a held folder is reached through the descriptor's
// entry in /proc/self/fd (Linux): the kernel resolves that entry to the folder itself and then
// only the one name that follows, which is never followed when it is a link.

const { O_DIRECTORY, O_NOFOLLOW, O_NONBLOCK, O_RDONLY } = fs.constants;
// Linux's O_PATH: the descriptor names the folder without reading it, as a path lookup would.
const O_PATH = 0o10000000;
const FD_PATHS = '/proc/self/fd';

// The folders opened for one request; releasing the scope closes those still open.
export class Scope {
  #open = new Set();

  track(folder) {
    this.#open.add(folder);
    return folder;
  }

  forget(folder) {
    this.#open.delete(folder);
  }

  release() {
    for (const f of [...this.#open]) f.close();
  }
}

export class Folder {
  constructor(fd, scope) {
    this.fd = fd;
    this.scope = scope;
    scope.track(this);
  }

  // The folder itself, as a path that leads to it and to nothing else.
  get path() {
    return `${FD_PATHS}/${this.fd}`;
  }

  // One name inside the folder (no separator), as a path for the fs calls: the final name is
  // what open(O_NOFOLLOW), lstat, rename, unlink, rmdir, link, readlink and mkdir act on.
  at(name) {
    return `${FD_PATHS}/${this.fd}/${name}`;
  }

  // What is at `name` now, without following a link; null when nothing is there.
  lstat(name) {
    try {
      return fs.lstatSync(this.at(name), { bigint: true });
    } catch (err) {
      if (err.code === 'ENOENT') return null;
      throw err;
    }
  }

  stat() {
    return fs.fstatSync(this.fd, { bigint: true });
  }

  // Opens the folder `name` inside this one; a link there fails with ELOOP, anything else
  // that is not a folder with ENOTDIR.
  open(name) {
    let fd;
    try {
      fd = fs.openSync(this.at(name), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    } catch (err) {
      if (err.code === 'ENOTDIR' && this.lstat(name)?.isSymbolicLink()) throw Object.assign(err, { code: 'ELOOP' });
      throw err;
    }
    return new Folder(fd, this.scope);
  }

  // Names inside, in code-unit order.
  names() {
    return fs.readdirSync(this.path).sort(byName);
  }

  entries() {
    return fs.readdirSync(this.path, { withFileTypes: true }).sort((a, b) => byName(a.name, b.name));
  }

  close() {
    if (this.fd < 0) return;
    this.scope.forget(this);
    fs.closeSync(this.fd);
    this.fd = -1;
  }
}

const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// Opens a folder given by its absolute path, following links: for the folders the desktop
// names (the authorised folder, the mission's backups), never for a path from the agent.
export function openFolder(abs, scope = new Scope()) {
  return new Folder(fs.openSync(abs, O_PATH | O_DIRECTORY), scope);
}

// Opens the regular file `name` of a held folder for reading, never through a link; anything else
// is refused once opened (O_NONBLOCK: opening a FIFO does not wait for a writer). The caller
// closes `fd`. Here rather than with the tree walks, so that a read loads nothing more.
export function openForRead(dir, name) {
  const fd = fs.openSync(dir.at(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  const st = fs.fstatSync(fd, { bigint: true });
  if (!st.isFile()) {
    fs.closeSync(fd);
    fail("Ce n'est pas un fichier ordinaire");
  }
  return { fd, st };
}

// Runs `work` with a fresh scope and closes every folder it left open.
export function scoped(work) {
  const scope = new Scope();
  try {
    return work(scope);
  } finally {
    scope.release();
  }
}

export const sameDisk = (a, b) => a.stat().dev === b.stat().dev;
