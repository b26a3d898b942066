import fs from 'node:fs';
import { createRequire } from 'node:module';
import { O_NOFOLLOW } from './confine.mjs';
import { fail } from './errors.mjs';
import { openForRead } from './folder.mjs';

// Files and trees addressed as a held folder and a name in it (see folder.mjs): walks open
// each folder relative to the one above it and never follow a link.

const CHUNK = 1 << 20;
// Everything here is synchronous, so one buffer serves every copy and hash.
const BUFFER = Buffer.allocUnsafe(CHUNK);
const { O_WRONLY, O_CREAT, O_EXCL } = fs.constants;
const require = createRequire(import.meta.url);
// Loaded on the first hash or name, so that a read, which needs neither, never pays for it.
const createHash = (algorithm) => require('node:crypto').createHash(algorithm);
const randomUUID = () => require('node:crypto').randomUUID();

// Hidden names: the path rules refuse names beginning with ".", so the agent cannot touch them.
export const scratchName = () => `.zelto-${randomUUID()}.tmp`;
export const isScratchName = (name) => typeof name === 'string' && /^\.zelto-[0-9a-f-]{36}\.tmp$/.test(name);

// libuv keeps microseconds and truncates the double it is given; half a microsecond more
// makes the truncation land on the intended microsecond.
const seconds = (ns) => (Number(ns / 1000n) + 0.5) / 1e6;

export const createExclusive = (dir, name, mode = 0o666) =>
  fs.openSync(dir.at(name), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);

export function writeAll(fd, buf) {
  let off = 0;
  while (off < buf.length) off += fs.writeSync(fd, buf, off, buf.length - off);
}

// Streams the content of an open file into `hash` and `outFd`, each when given.
export function pump(inFd, hash, outFd) {
  let total = 0;
  for (;;) {
    const n = fs.readSync(inFd, BUFFER, 0, CHUNK, null);
    if (n === 0) return total;
    const part = BUFFER.subarray(0, n);
    hash?.update(part);
    if (outFd !== undefined) writeAll(outFd, part);
    total += n;
  }
}

// Copies the regular file `name` of a held folder into the open file `outFd`, never following a
// link; returns the number of bytes.
export function copyFileOut(dir, name, outFd) {
  const { fd } = openForRead(dir, name);
  try {
    return pump(fd, null, outFd);
  } finally {
    fs.closeSync(fd);
  }
}

// Copies the file `name` of the held folder `dir` to a new private file at `dest`, outside the
// authorised folder (flags as for fs.openSync: 'wx' refuses an existing file).
export function copyFileOutTo(dir, name, dest, flags = 'wx') {
  const out = fs.openSync(dest, flags, 0o600);
  try {
    return copyFileOut(dir, name, out);
  } finally {
    fs.closeSync(out);
  }
}

export const fileDigest = (hash) => `fichier:${hash.digest('hex')}`;

function folderDigest(children) {
  const h = createHash('sha256');
  for (const c of children) h.update(`${c.name}\0${c.fp}\n`);
  return `dossier:${h.digest('hex')}`;
}

const linkDigest = (target) => `lien:${createHash('sha256').update(target).digest('hex')}`;

// Calls `work(sub)` with the folder `name` inside `dir` held open.
function inside(dir, name, work) {
  const sub = dir.open(name);
  try {
    return work(sub);
  } finally {
    sub.close();
  }
}

// What an undo compares to decide whether something was changed after the mission: the
// content and names of a file or tree, never its times or modes.
export function fingerprint(dir, name) {
  const st = fs.lstatSync(dir.at(name));
  if (st.isSymbolicLink()) return linkDigest(fs.readlinkSync(dir.at(name)));
  if (st.isDirectory()) {
    return inside(dir, name, (sub) => folderDigest(sub.names().map((n) => ({ name: n, fp: fingerprint(sub, n) }))));
  }
  if (!st.isFile()) return 'autre';
  const { fd } = openForRead(dir, name);
  try {
    const h = createHash('sha256');
    pump(fd, h);
    return fileDigest(h);
  } finally {
    fs.closeSync(fd);
  }
}

// Copies a file or a tree without following any link. `exact` keeps links as links and the
// modification times (backups and restores); otherwise links and special files are skipped
// and listed (a link copied elsewhere could point somewhere else). Modes are always kept.
// Returns the fingerprint of what was written (null when nothing was) and counters.
export function copyTree(srcDir, srcName, dstDir, dstName, { exact }) {
  const out = { files: 0, folders: 0, bytes: 0, skipped: [] };
  out.fp = copyNode(srcDir, srcName, dstDir, dstName, '', exact, out);
  return out;
}

function copyNode(srcDir, srcName, dstDir, dstName, rel, exact, out) {
  const st = fs.lstatSync(srcDir.at(srcName), { bigint: true });
  if (st.isFile()) {
    const { fd: inFd } = openForRead(srcDir, srcName);
    let outFd;
    try {
      outFd = createExclusive(dstDir, dstName, 0o600);
      const h = createHash('sha256');
      out.bytes += pump(inFd, h, outFd);
      fs.fchmodSync(outFd, Number(st.mode & 0o7777n));
      if (exact) fs.futimesSync(outFd, seconds(st.atimeNs), seconds(st.mtimeNs));
      out.files += 1;
      return fileDigest(h);
    } finally {
      fs.closeSync(inFd);
      if (outFd !== undefined) fs.closeSync(outFd);
    }
  }
  if (st.isDirectory()) {
    fs.mkdirSync(dstDir.at(dstName), { mode: 0o700 });
    out.folders += 1;
    return inside(srcDir, srcName, (src) =>
      inside(dstDir, dstName, (dst) => {
        const children = [];
        for (const name of src.names()) {
          const fp = copyNode(src, name, dst, name, rel ? `${rel}/${name}` : name, exact, out);
          if (fp !== null) children.push({ name, fp });
        }
        fs.chmodSync(dst.path, Number(st.mode & 0o7777n));
        if (exact) fs.utimesSync(dst.path, seconds(st.atimeNs), seconds(st.mtimeNs));
        return folderDigest(children);
      }),
    );
  }
  if (st.isSymbolicLink() && exact) {
    const target = fs.readlinkSync(srcDir.at(srcName));
    fs.symlinkSync(target, dstDir.at(dstName));
    return linkDigest(target);
  }
  out.skipped.push(rel || '.');
  return null;
}

// Removes a file or a tree; nothing there is no error.
export function removeTree(dir, name) {
  const st = dir.lstat(name);
  if (!st) return;
  if (st.isDirectory()) {
    inside(dir, name, (sub) => {
      for (const n of sub.names()) removeTree(sub, n);
    });
    fs.rmdirSync(dir.at(name));
    return;
  }
  fs.unlinkSync(dir.at(name));
}

// Keeps an exact copy of a regular file. A hard link keeps the very inode (content, mode,
// times) for free; it is only safe when no other name shares that inode, and only when the
// name still holds the file that was checked.
export function keepFileCopy(dir, name, copyDir, copyName, stat) {
  if (stat.nlink === 1n) {
    let linked = false;
    try {
      fs.linkSync(dir.at(name), copyDir.at(copyName));
      linked = true;
    } catch {
      // another disk, or a file system without hard links: a real copy below
    }
    if (linked) {
      if (inodeOf(copyDir.lstat(copyName)) === inodeOf(stat)) return;
      fs.unlinkSync(copyDir.at(copyName));
    }
  }
  const { fd, st } = openForRead(dir, name);
  fs.closeSync(fd);
  if (inodeOf(st) !== inodeOf(stat)) fail("Ce n'est pas un fichier ordinaire");
  copyTree(dir, name, copyDir, copyName, { exact: true });
}

export function isEmptyDir(dir, name) {
  return inside(dir, name, (sub) => {
    const d = fs.opendirSync(sub.path);
    try {
      return d.readSync() === null;
    } finally {
      d.closeSync();
    }
  });
}

export const inodeOf = (st) => `${st.dev}:${st.ino}`;
