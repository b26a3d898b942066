import fs from 'node:fs';
import path from 'node:path';
import { createHash, randomUUID } from 'node:crypto';
import { O_NOFOLLOW, O_NONBLOCK } from './confine.mjs';
import { fail } from './errors.mjs';

const CHUNK = 1 << 20;
// Everything here is synchronous, so one buffer serves every copy and hash.
const BUFFER = Buffer.allocUnsafe(CHUNK);
const { O_RDONLY, O_WRONLY, O_CREAT, O_EXCL } = fs.constants;

// Hidden names: the path rules refuse names beginning with ".", so the agent cannot touch them.
export const tempSibling = (abs) => path.join(path.dirname(abs), `.zelto-${randomUUID()}.tmp`);

// libuv keeps microseconds and truncates the double it is given; half a microsecond more
// makes the truncation land on the intended microsecond.
const seconds = (ns) => (Number(ns / 1000n) + 0.5) / 1e6;

function setTimes(abs, stat) {
  fs.utimesSync(abs, seconds(stat.atimeNs), seconds(stat.mtimeNs));
}

export function openForRead(abs) {
  const fd = fs.openSync(abs, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  const st = fs.fstatSync(fd, { bigint: true });
  if (!st.isFile()) {
    fs.closeSync(fd);
    fail("Ce n'est pas un fichier ordinaire");
  }
  return { fd, st };
}

export const createExclusive = (abs, mode = 0o666) => fs.openSync(abs, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);

export function writeAll(fd, buf) {
  let off = 0;
  while (off < buf.length) off += fs.writeSync(fd, buf, off, buf.length - off);
}

// Streams the content of an open file into `hash` and, when given, into `outFd`.
export function pump(inFd, hash, outFd) {
  let total = 0;
  for (;;) {
    const n = fs.readSync(inFd, BUFFER, 0, CHUNK, null);
    if (n === 0) return total;
    const part = BUFFER.subarray(0, n);
    hash.update(part);
    if (outFd !== undefined) writeAll(outFd, part);
    total += n;
  }
}

export const fileDigest = (hash) => `fichier:${hash.digest('hex')}`;

function folderDigest(children) {
  const h = createHash('sha256');
  for (const c of children) h.update(`${c.name}\0${c.fp}\n`);
  return `dossier:${h.digest('hex')}`;
}

const linkDigest = (target) => `lien:${createHash('sha256').update(target).digest('hex')}`;

const sortedNames = (abs) => fs.readdirSync(abs).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

// What an undo compares to decide whether something was changed after the mission: the
// content and names of a file or tree, never its times or modes.
export function fingerprint(abs) {
  const st = fs.lstatSync(abs);
  if (st.isSymbolicLink()) return linkDigest(fs.readlinkSync(abs));
  if (st.isDirectory()) return folderDigest(sortedNames(abs).map((name) => ({ name, fp: fingerprint(path.join(abs, name)) })));
  if (!st.isFile()) return 'autre';
  const { fd } = openForRead(abs);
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
// Returns the fingerprint of what was written and counters.
export function copyTree(src, dst, { exact }) {
  const out = { files: 0, folders: 0, bytes: 0, skipped: [] };
  out.fp = copyNode(src, dst, '', exact, out);
  return out;
}

function copyNode(src, dst, rel, exact, out) {
  const st = fs.lstatSync(src, { bigint: true });
  if (st.isFile()) {
    const { fd: inFd } = openForRead(src);
    let outFd;
    try {
      outFd = createExclusive(dst, 0o600);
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
    fs.mkdirSync(dst, { mode: 0o700 });
    out.folders += 1;
    const children = [];
    for (const name of sortedNames(src)) {
      const fp = copyNode(path.join(src, name), path.join(dst, name), rel ? `${rel}/${name}` : name, exact, out);
      if (fp !== null) children.push({ name, fp });
    }
    fs.chmodSync(dst, Number(st.mode & 0o7777n));
    if (exact) setTimes(dst, st);
    return folderDigest(children);
  }
  if (st.isSymbolicLink() && exact) {
    const target = fs.readlinkSync(src);
    fs.symlinkSync(target, dst);
    return linkDigest(target);
  }
  out.skipped.push(rel || '.');
  return null;
}

export const removeTree = (abs) => fs.rmSync(abs, { recursive: true, force: true });

// Moves a file or tree to `dst`, across disks when needed, keeping modes and times.
export function relocate(src, dst) {
  try {
    fs.renameSync(src, dst);
  } catch (err) {
    if (err.code !== 'EXDEV') throw err;
    const tmp = tempSibling(dst);
    try {
      copyTree(src, tmp, { exact: true });
      fs.renameSync(tmp, dst);
    } catch (e) {
      removeTree(tmp);
      throw e;
    }
    fs.rmSync(src, { recursive: true });
  }
}

// Keeps an exact copy of a regular file. A hard link keeps the very inode (content, mode,
// times) for free; it is only safe when no other name shares that inode.
export function keepFileCopy(abs, copyAbs, stat) {
  if (stat.nlink === 1n) {
    try {
      fs.linkSync(abs, copyAbs);
      return;
    } catch {
      // fall through to a real copy (other disk, or a file system without hard links)
    }
  }
  copyTree(abs, copyAbs, { exact: true });
}

export function isEmptyDir(abs) {
  const d = fs.opendirSync(abs);
  try {
    return d.readSync() === null;
  } finally {
    d.closeSync();
  }
}

export function describe(abs) {
  try {
    return fs.lstatSync(abs, { bigint: true });
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
}

export const inodeOf = (st) => `${st.dev}:${st.ino}`;
