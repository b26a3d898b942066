import fs from 'node:fs';
import path from 'node:path';
import { WorkerError, fail, frenchText, quote } from './errors.mjs';
import { openFolder, scoped } from './folder.mjs';

export const RELATIVE_REQUIRED = 'Chemin relatif requis (séparateurs /)';
export const FORBIDDEN = 'Chemin interdit';
export const RESERVED = 'Nom réservé';
export const LINK_REFUSED = 'Lien refusé';

export const O_NOFOLLOW = fs.constants.O_NOFOLLOW ?? 0;
export const O_NONBLOCK = fs.constants.O_NONBLOCK ?? 0;

const BAD_CHARS = /[\u0000-\u001f\u007f-\u009f"<>|?*]/u;
const RESERVED_NAMES = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;

function componentRule(name) {
  if (name.length >= 2 && name.startsWith('.')) return FORBIDDEN;
  if (name.endsWith(' ') || name.endsWith('.')) return FORBIDDEN;
  if (BAD_CHARS.test(name)) return FORBIDDEN;
  const stem = name.split('.')[0];
  if (RESERVED_NAMES.test(stem)) return RESERVED;
  return null;
}

// The root itself may be reached through links: it is the folder the user chose.
export function canonicalRoot(root) {
  if (typeof root !== 'string' || root === '' || !path.isAbsolute(root)) {
    fail('Dossier autorisé absent de la requête');
  }
  let real;
  try {
    real = fs.realpathSync(root);
  } catch (err) {
    fail(`Dossier autorisé introuvable : ${quote(root)} (${frenchText(err)})`);
  }
  if (!fs.statSync(real).isDirectory()) fail(`Le dossier autorisé n'est pas un dossier : ${quote(root)}`);
  return real;
}

// The rule on the form of the text as a whole; returns the components to check one by one.
function components(rel) {
  if (
    typeof rel !== 'string' ||
    rel.length === 0 ||
    Buffer.byteLength(rel) > 512 ||
    rel.startsWith('/') ||
    rel.includes(':') ||
    rel.includes('\\') ||
    path.isAbsolute(rel)
  ) {
    fail(RELATIVE_REQUIRED);
  }
  return rel.split('/').filter((p) => p !== '' && p !== '.');
}

// Opens the authorised folder of a request; its folders then open relative to it.
export function openRoot(root, scope) {
  // A normalised path opened directly reaches the folder that its real path names, in one system
  // call; any failure goes through the full checks, which give the reason.
  if (typeof root === 'string' && root !== '' && path.isAbsolute(root) && path.resolve(root) === root) {
    try {
      return openFolder(root, scope);
    } catch {
      // reported below
    }
  }
  return openFolder(canonicalRoot(root), scope);
}

// Runs `work(rootFolder)` for a request and closes every folder opened meanwhile.
export const withRoot = (root, work) => scoped((scope) => work(openRoot(root, scope)));

// Where a relative path leads under a held root. The folders on the way are opened one by
// one from the root, each relative to the one before and never through a link, and the
// deepest one that exists stays open (`holder`), so that a folder swapped for a link after
// the check cannot redirect the action. Act on the item through `parent.at(name)`.
export class Place {
  constructor(root, parts) {
    this.root = root;
    this.parts = parts;
    this.holder = root;
    // How many components `holder` stands for.
    this.depth = 0;
    // The item's lstat, null when it does not exist.
    this.stat = null;
  }

  get rel() {
    return this.parts.length ? this.parts.join('/') : '.';
  }

  get name() {
    return this.parts.at(-1);
  }

  // The held folder that contains the item, or null for the root itself or a missing parent.
  get parent() {
    return this.parts.length && this.depth === this.parts.length - 1 ? this.holder : null;
  }

  // The relative paths of the missing components, outermost first.
  get missing() {
    if (this.stat) return [];
    const out = [];
    for (let k = this.depth; k < this.parts.length; k++) out.push(this.parts.slice(0, k + 1).join('/'));
    return out;
  }

  // Steps into the next component, a folder that exists (just made, or checked).
  descend() {
    const next = this.#enter(this.depth);
    if (this.holder !== this.root) this.holder.close();
    this.holder = next;
    this.depth += 1;
  }

  close() {
    if (this.holder !== this.root) this.holder.close();
  }

  // A new descriptor of the item itself, which must be a folder; the caller closes it.
  openSelf() {
    if (!this.parts.length) return openFolder(this.root.path, this.root.scope);
    return this.#enter(this.parts.length - 1, this.parent);
  }

  #enter(i, from = this.holder) {
    try {
      return from.open(this.parts[i]);
    } catch (err) {
      const relHere = this.parts.slice(0, i + 1).join('/');
      if (err.code === 'ELOOP') fail(LINK_REFUSED);
      if (err.code === 'ENOTDIR') fail(`Un élément du chemin n'est pas un dossier : ${quote(relHere)}`);
      throw new WorkerError(frenchText(err, relHere));
    }
  }
}

// Checks `rel` against the path rules and finds it under the held root. The file system can
// change between the policy gate's check and this action, so every existing component is
// checked again, on the folder that will be used.
export function locate(root, rel) {
  const parts = components(rel);
  const place = new Place(root, parts);
  if (!parts.length) place.stat = root.stat();
  let found = true;
  for (let i = 0; i < parts.length; i++) {
    const rule = componentRule(parts[i]);
    if (rule) fail(rule);
    if (!found) continue;
    const relHere = parts.slice(0, i + 1).join('/');
    let stat;
    try {
      stat = place.holder.lstat(parts[i]);
    } catch (err) {
      // A name too long for the file system cannot exist either; creating it fails later.
      if (err.code !== 'ENAMETOOLONG') throw new WorkerError(frenchText(err, relHere));
      stat = null;
    }
    if (!stat) {
      found = false;
      continue;
    }
    if (stat.isSymbolicLink()) fail(LINK_REFUSED);
    if (i === parts.length - 1) place.stat = stat;
    else if (!stat.isDirectory()) fail(`Un élément du chemin n'est pas un dossier : ${quote(relHere)}`);
    else place.descend();
  }
  return place;
}

// The same checks for a caller that only needs the answer as text: the absolute path, the
// normalised relative path ("." for the root), the lstat of the final component (null when it
// does not exist) and the missing components. The path is for showing; act through `locate`.
export function resolveInside(root, rel) {
  return scoped((scope) => {
    const place = locate(openFolder(root, scope), rel);
    return { abs: path.join(root, ...place.parts), rel: place.rel, stat: place.stat, missing: place.missing };
  });
}

export function kindOf(stat) {
  if (stat.isFile()) return 'file';
  if (stat.isDirectory()) return 'dir';
  if (stat.isSymbolicLink()) return 'link';
  return 'other';
}
