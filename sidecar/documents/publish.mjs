// The one place where the documents family writes into the user's folder: a finished file from
// the private folder is journalled first (a creation, or a modification with a backup copy) and
// then takes its name, so that journal.annuler puts the folder back byte for byte.
import fs from 'node:fs';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { resolveInside } from '../lib/confine.mjs';
import { WorkerError, fail, frenchText, quote } from '../lib/errors.mjs';
import { Journal } from '../lib/journal.mjs';
import { createExclusive, fileDigest, inodeOf, keepFileCopy, removeTree, tempSibling, writeAll } from '../lib/tree.mjs';
import { undoEntry } from '../lib/undo.mjs';

function copyInto(fromAbs, fd, hash) {
  const src = fs.openSync(fromAbs, 'r');
  try {
    const buf = Buffer.allocUnsafe(1 << 20);
    let size = 0;
    for (;;) {
      const n = fs.readSync(src, buf, 0, buf.length, null);
      if (n === 0) return size;
      hash.update(buf.subarray(0, n));
      writeAll(fd, buf.subarray(0, n));
      size += n;
    }
  } finally {
    fs.closeSync(src);
  }
}

const NO_HARD_LINKS = ['EPERM', 'ENOTSUP', 'EOPNOTSUPP', 'EMLINK', 'ENOSYS'];

// link() never replaces a file that appeared meanwhile, rename() would: it serves only where
// the file system has no hard links, after one more look.
function placeNew(tmp, abs) {
  try {
    fs.linkSync(tmp, abs);
  } catch (err) {
    if (!NO_HARD_LINKS.includes(err.code)) throw err;
    if (fs.existsSync(abs)) throw Object.assign(new Error('EEXIST'), { code: 'EEXIST' });
    fs.renameSync(tmp, abs);
  }
}

function rollBack(root, journal, entries) {
  for (const e of [...entries].reverse()) {
    try {
      if (!undoEntry(root, journal, e).done) return false;
    } catch {
      return false;
    }
  }
  journal.drop(entries.map((e) => e.id));
  return true;
}

// Puts `produced` at `dest` (from paths.target); missing parent folders are made and journalled.
export function publish(req, root, dest, produced) {
  const journal = new Journal(req.backups);
  const r = resolveInside(root, dest.rel);
  if (r.stat && !dest.stat) fail(`Un fichier porte déjà ce nom : ${quote(r.rel)} (ajoutez "overwrite": true pour le remplacer)`);
  const mine = [];
  const record = (entry) => mine.push(journal.add(entry));
  let tmp = null;
  try {
    for (const m of r.missing.filter((m) => m !== r.rel)) {
      record({ op: 'mkdir', path: m, type: 'dir' });
      fs.mkdirSync(path.join(root, m));
    }
    tmp = tempSibling(r.abs);
    const h = createHash('sha256');
    const fd = createExclusive(tmp, 0o666);
    let size;
    try {
      size = copyInto(produced, fd, h);
      if (r.stat) fs.fchmodSync(fd, Number(r.stat.mode & 0o7777n));
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    const empreinte = fileDigest(h);
    if (r.stat) {
      const copy = journal.newCopyPath();
      keepFileCopy(r.abs, copy.abs, r.stat);
      try {
        record({ op: 'modification', path: r.rel, type: 'file', copie: copy.rel, empreinte, inode: inodeOf(r.stat) });
      } catch (err) {
        removeTree(copy.abs);
        throw err;
      }
      fs.renameSync(tmp, r.abs);
    } else {
      record({ op: 'creation', path: r.rel, type: 'file', empreinte });
      placeNew(tmp, r.abs);
    }
    return { path: r.rel, replaced: Boolean(r.stat), size };
  } catch (err) {
    let message = frenchText(err, r.rel);
    if (err?.code === 'EEXIST') message = `Un fichier porte déjà ce nom : ${quote(r.rel)} (ajoutez "overwrite": true pour le remplacer)`;
    if (!rollBack(root, journal, mine)) message += ' ; le changement partiel reste dans le journal et pourra être annulé';
    throw new WorkerError(message);
  } finally {
    if (tmp) fs.rmSync(tmp, { force: true });
  }
}
