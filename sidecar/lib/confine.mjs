import fs from 'node:fs';
import path from 'node:path';
import { WorkerError, fail, frenchText, quote } from './errors.mjs';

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

// Resolves `rel` under the canonical root, refusing anything that could leave it: the
// file system can change between the policy gate's check and this action, so every existing
// component is checked again with lstat. Returns the absolute path, the normalised relative
// path ("." for the root), the lstat of the final component (null when it does not exist)
// and the relative paths of the missing components, outermost first.
export function resolveInside(root, rel) {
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
  const parts = rel.split('/').filter((p) => p !== '' && p !== '.');
  let abs = root;
  let stat = null;
  let missingFrom = -1;
  for (let i = 0; i < parts.length; i++) {
    const rule = componentRule(parts[i]);
    if (rule) fail(rule);
    abs = path.join(abs, parts[i]);
    if (missingFrom >= 0) continue;
    const relHere = parts.slice(0, i + 1).join('/');
    try {
      stat = fs.lstatSync(abs, { bigint: true });
    } catch (err) {
      // A name too long for the file system cannot exist either; creating it fails later.
      if (err.code === 'ENOENT' || err.code === 'ENAMETOOLONG') {
        stat = null;
        missingFrom = i;
        continue;
      }
      throw new WorkerError(frenchText(err, relHere));
    }
    if (stat.isSymbolicLink()) fail(LINK_REFUSED);
    if (i < parts.length - 1 && !stat.isDirectory()) {
      fail(`Un élément du chemin n'est pas un dossier : ${quote(relHere)}`);
    }
  }
  if (parts.length === 0) stat = fs.lstatSync(root, { bigint: true });
  const missing =
    missingFrom < 0 ? [] : parts.slice(missingFrom).map((_, k) => parts.slice(0, missingFrom + k + 1).join('/'));
  return { abs, rel: parts.length ? parts.join('/') : '.', stat, missing };
}

export function kindOf(stat) {
  if (stat.isFile()) return 'file';
  if (stat.isDirectory()) return 'dir';
  if (stat.isSymbolicLink()) return 'link';
  return 'other';
}
