// The one place where the documents family meets the folder's confinement rules: every path
// an action names is resolved here, and sources are read from here into private copies.
import fs from 'node:fs';
import path from 'node:path';
import { canonicalRoot, resolveInside } from '../lib/confine.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { openForRead, writeAll } from '../lib/tree.mjs';

export const folderOf = (req) => canonicalRoot(req.root);

// An existing regular file of the folder, with its stat.
export function existingFile(root, rel) {
  const r = resolveInside(root, rel);
  if (!r.stat) fail(`Fichier introuvable : ${quote(r.rel)}`);
  if (r.stat.isDirectory()) fail(`Ce chemin est un dossier : ${quote(r.rel)}`);
  if (!r.stat.isFile()) fail(`Ce n'est pas un fichier ordinaire : ${quote(r.rel)}`);
  return r;
}

// Where a new file will go; an existing one is replaced only when `overwrite` says so, and never
// when it is `source` itself (the gate compares texts: "a.xlsx" and "./a.xlsx" both pass it).
export function target(root, rel, overwrite, source = null) {
  const r = resolveInside(root, rel);
  if (source) refuseSameFile(source, r);
  if (r.rel === '.') fail(`Ce chemin est un dossier : ${quote(r.rel)}`);
  if (r.stat?.isDirectory()) fail(`Ce chemin est un dossier : ${quote(r.rel)}`);
  if (r.stat && !r.stat.isFile()) fail(`Ce n'est pas un fichier ordinaire : ${quote(r.rel)}`);
  if (r.stat && !overwrite) {
    fail(`Un fichier porte déjà ce nom : ${quote(r.rel)} (ajoutez "overwrite": true pour le remplacer)`);
  }
  return r;
}

function refuseSameFile(source, output) {
  const same = output.rel === source.rel || (output.stat && output.stat.ino === source.stat.ino && output.stat.dev === source.stat.dev);
  if (same) fail(`La copie désigne le fichier source lui-même : ${quote(output.rel)} ; choisissez un autre nom de sortie`);
}

// Copies the source into the worker's private folder without following a link planted meanwhile.
export function privateCopy(source, dir) {
  const dest = path.join(dir, `source${path.extname(source.rel).toLowerCase()}`);
  const { fd } = openForRead(source.abs);
  const out = fs.openSync(dest, 'wx', 0o600);
  try {
    const buf = Buffer.allocUnsafe(1 << 20);
    for (;;) {
      const n = fs.readSync(fd, buf, 0, buf.length, null);
      if (n === 0) break;
      writeAll(out, buf.subarray(0, n));
    }
  } finally {
    fs.closeSync(fd);
    fs.closeSync(out);
  }
  return dest;
}

// What identifies one state of a file, so that the engine may keep it open between pages.
export const stateKey = (r) => `${r.abs}\0${r.stat.dev}:${r.stat.ino}:${r.stat.size}:${r.stat.mtimeNs}`;
