// The one place where the documents family meets the folder's confinement rules: every path
// an action names is located here under the held authorised folder, and sources are read from
// here into private copies, through the held folder that contains them.
import fs from 'node:fs';
import path from 'node:path';
import { locate, openRoot } from '../lib/confine.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { Scope, openForRead } from '../lib/folder.mjs';
import { copyFileOutTo, inodeOf } from '../lib/tree.mjs';

// Runs `work(root)` with the authorised folder held for the whole action, the engine's work
// included, and closes every folder opened meanwhile once it is over.
export async function withFolder(req, work) {
  const scope = new Scope();
  try {
    return await work(openRoot(req.root, scope));
  } finally {
    scope.release();
  }
}

// An existing regular file of the folder, located (see confine.mjs).
export function existingFile(root, rel) {
  const place = locate(root, rel);
  if (!place.stat) fail(`Fichier introuvable : ${quote(place.rel)}`);
  if (place.stat.isDirectory()) fail(`Ce chemin est un dossier : ${quote(place.rel)}`);
  if (!place.stat.isFile()) fail(`Ce n'est pas un fichier ordinaire : ${quote(place.rel)}`);
  return place;
}

export const existsAlready = (rel) => fail(`Un fichier porte déjà ce nom : ${quote(rel)} (ajoutez "overwrite": true pour le remplacer)`);

// Where a new file will go; an existing one is replaced only when `overwrite` says so, and never
// when it is `source` itself (the gate compares texts: "a.xlsx" and "./a.xlsx" both pass it).
export function target(root, rel, overwrite, source = null) {
  const place = locate(root, rel);
  if (source) refuseSameFile(source, place);
  if (place.rel === '.') fail(`Ce chemin est un dossier : ${quote(place.rel)}`);
  if (place.stat?.isDirectory()) fail(`Ce chemin est un dossier : ${quote(place.rel)}`);
  if (place.stat && !place.stat.isFile()) fail(`Ce n'est pas un fichier ordinaire : ${quote(place.rel)}`);
  if (place.stat && !overwrite) existsAlready(place.rel);
  return place;
}

function refuseSameFile(source, output) {
  const same = output.rel === source.rel || (output.stat && inodeOf(output.stat) === inodeOf(source.stat));
  if (same) fail(`La copie désigne le fichier source lui-même : ${quote(output.rel)} ; choisissez un autre nom de sortie`);
}

// Copies the source into the worker's private folder `dir`.
export function privateCopy(source, dir) {
  const dest = path.join(dir, `source${path.extname(source.name).toLowerCase()}`);
  copyFileOutTo(source.parent, source.name, dest);
  return dest;
}

// The whole content of the source, for a reader that takes bytes.
export function sourceBytes(source) {
  const { fd } = openForRead(source.parent, source.name);
  try {
    return fs.readFileSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

// What identifies one state of a file, so that the engine may keep it open between pages.
export const stateKey = (p) => `${p.rel}\0${inodeOf(p.stat)}:${p.stat.size}:${p.stat.mtimeNs}`;
