import fs from 'node:fs';
import path from 'node:path';
import { resolveInside } from './confine.mjs';
import { WorkerError } from './errors.mjs';
import { describe, fingerprint, inodeOf, isEmptyDir, relocate, removeTree } from './tree.mjs';

const DONE = { done: true };
const conflict = (reason) => ({ done: false, reason });
const CHANGED = 'modifié depuis la mission';

function makeParents(root, rel) {
  const parent = path.posix.dirname(rel);
  if (parent === '.') return;
  const r = resolveInside(root, parent);
  if (r.missing.length) fs.mkdirSync(r.abs, { recursive: true });
}

// A copy restored from another disk is a new inode. The earlier moves that brought this very
// item here are told, following it back from place to place; inode numbers alone are reused by
// the system and prove nothing.
function putBack(root, journal, e, copy, r) {
  makeParents(root, r.rel);
  relocate(copy, r.abs);
  const now = inodeOf(fs.lstatSync(r.abs, { bigint: true }));
  if (typeof e.inode === 'string' && now !== e.inode) {
    let where = e.path;
    for (let i = journal.entries.indexOf(e) - 1; i >= 0; i--) {
      const o = journal.entries[i];
      if (o?.op === 'move' && o.to === where && o.inode === e.inode) {
        o.inode = now;
        where = o.from;
      }
    }
  }
  return DONE;
}

// Each rule first recognises the state the change left behind; a state it does not
// recognise means someone changed the place after the mission, and it is left alone. A change
// that never happened (an interrupted action) is recognised too and counts as undone.
const RULES = {
  creation(root, journal, e) {
    const r = resolveInside(root, e.path);
    if (!r.stat) return DONE;
    if (fingerprint(r.abs) !== e.empreinte) return conflict(CHANGED);
    fs.unlinkSync(r.abs);
    return DONE;
  },
  mkdir(root, journal, e) {
    const r = resolveInside(root, e.path);
    if (!r.stat) return DONE;
    if (!r.stat.isDirectory()) return conflict("ce n'est plus un dossier");
    if (!isEmptyDir(r.abs)) return conflict("le dossier n'est pas vide");
    fs.rmdirSync(r.abs);
    return DONE;
  },
  modification(root, journal, e) {
    const copy = journal.copyAbs(e.copie);
    const r = resolveInside(root, e.path);
    if (!copy || !describe(copy)) return conflict('copie introuvable');
    if (!r.stat) return putBack(root, journal, e, copy, r);
    const now = fingerprint(r.abs);
    if (now === e.empreinte) return putBack(root, journal, e, copy, r);
    if (now === fingerprint(copy)) {
      removeTree(copy);
      return DONE;
    }
    return conflict(CHANGED);
  },
  delete(root, journal, e) {
    const copy = journal.copyAbs(e.copie);
    const r = resolveInside(root, e.path);
    if (!copy || !describe(copy)) return r.stat ? DONE : conflict('copie introuvable');
    if (!r.stat) return putBack(root, journal, e, copy, r);
    if (fingerprint(r.abs) === fingerprint(copy)) {
      removeTree(copy);
      return DONE;
    }
    return conflict('un autre élément occupe sa place');
  },
  move(root, journal, e) {
    const from = resolveInside(root, e.from);
    const to = resolveInside(root, e.to);
    if (to.stat && inodeOf(to.stat) === e.inode) {
      if (from.stat) return conflict("sa place d'origine est occupée");
      makeParents(root, from.rel);
      fs.renameSync(to.abs, from.abs);
      return DONE;
    }
    if (from.stat && inodeOf(from.stat) === e.inode) return DONE;
    return conflict('déplacé, supprimé ou remplacé depuis la mission');
  },
  copy(root, journal, e) {
    const r = resolveInside(root, e.to);
    if (!r.stat) return DONE;
    if (fingerprint(r.abs) !== e.empreinte) return conflict(CHANGED);
    removeTree(r.abs);
    return DONE;
  },
};

// Undoes one journal entry under the canonical root. Returns {done: true}, or {done: false,
// reason} when the place was changed since; file-system failures are thrown.
export function undoEntry(root, journal, entry) {
  if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return conflict('entrée illisible');
  const rule = Object.hasOwn(RULES, entry.op) ? RULES[entry.op] : null;
  if (!rule) return conflict('opération inconnue');
  try {
    return rule(root, journal, entry);
  } catch (err) {
    if (err instanceof WorkerError) return conflict(err.message);
    throw err;
  }
}

export function entryLabel(e) {
  if (!e || typeof e !== 'object') return '?';
  if (typeof e.path === 'string') return e.path;
  if (typeof e.from === 'string' && typeof e.to === 'string') return `${e.from} → ${e.to}`;
  return typeof e.to === 'string' ? e.to : '?';
}
