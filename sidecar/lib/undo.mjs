import fs from 'node:fs';
import { locate } from './confine.mjs';
import { WorkerError } from './errors.mjs';
import { openFolder, scoped } from './folder.mjs';
import { fingerprint, inodeOf, isEmptyDir, relocate, removeTree } from './tree.mjs';

const DONE = { done: true };
const conflict = (reason) => ({ done: false, reason });
const CHANGED = 'modifié depuis la mission';

// Makes the folders missing in front of a place being restored (they were there before the
// mission) and steps into them.
function makeParents(place) {
  while (place.depth < place.parts.length - 1) {
    try {
      fs.mkdirSync(place.holder.at(place.parts[place.depth]));
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
    }
    place.descend();
  }
}

// Puts the copy `copyName` back at `place`. A copy restored from another disk is a new inode:
// the earlier moves that brought this very item here are told, following it back from place
// to place; inode numbers alone are reused by the system and prove nothing.
function putBack(journal, e, copyName, place) {
  makeParents(place);
  relocate(journal.copies(), copyName, place.parent, place.name);
  const now = inodeOf(place.parent.lstat(place.name));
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

const fingerprintOf = (place) => fingerprint(place.parent, place.name);

// Each rule first recognises the state the change left behind; a state it does not
// recognise means someone changed the place after the mission, and it is left alone. A change
// that never happened (an interrupted action) is recognised too and counts as undone.
const RULES = {
  creation(root, journal, e) {
    const p = locate(root, e.path);
    if (!p.stat) return DONE;
    if (fingerprintOf(p) !== e.empreinte) return conflict(CHANGED);
    fs.unlinkSync(p.parent.at(p.name));
    return DONE;
  },
  mkdir(root, journal, e) {
    const p = locate(root, e.path);
    if (!p.stat) return DONE;
    if (!p.stat.isDirectory()) return conflict("ce n'est plus un dossier");
    if (!isEmptyDir(p.parent, p.name)) return conflict("le dossier n'est pas vide");
    fs.rmdirSync(p.parent.at(p.name));
    return DONE;
  },
  modification(root, journal, e) {
    const copyName = journal.copyName(e.copie);
    const p = locate(root, e.path);
    const copies = journal.copies();
    if (!copyName || !copies.lstat(copyName)) return conflict('copie introuvable');
    if (!p.stat) return putBack(journal, e, copyName, p);
    const now = fingerprintOf(p);
    if (now === e.empreinte) return putBack(journal, e, copyName, p);
    if (now === fingerprint(copies, copyName)) {
      removeTree(copies, copyName);
      return DONE;
    }
    return conflict(CHANGED);
  },
  delete(root, journal, e) {
    const copyName = journal.copyName(e.copie);
    const p = locate(root, e.path);
    const copies = journal.copies();
    if (!copyName || !copies.lstat(copyName)) return p.stat ? DONE : conflict('copie introuvable');
    if (!p.stat) return putBack(journal, e, copyName, p);
    if (fingerprintOf(p) === fingerprint(copies, copyName)) {
      removeTree(copies, copyName);
      return DONE;
    }
    return conflict('un autre élément occupe sa place');
  },
  move(root, journal, e) {
    const from = locate(root, e.from);
    const to = locate(root, e.to);
    if (to.stat && inodeOf(to.stat) === e.inode) {
      if (from.stat) return conflict("sa place d'origine est occupée");
      makeParents(from);
      fs.renameSync(to.parent.at(to.name), from.parent.at(from.name));
      return DONE;
    }
    if (from.stat && inodeOf(from.stat) === e.inode) return DONE;
    return conflict('déplacé, supprimé ou remplacé depuis la mission');
  },
  copy(root, journal, e) {
    const p = locate(root, e.to);
    if (!p.stat) return DONE;
    if (fingerprintOf(p) !== e.empreinte) return conflict(CHANGED);
    removeTree(p.parent, p.name);
    return DONE;
  },
};

// Undoes one journal entry under the held root. Returns {done: true}, or {done: false,
// reason} when the place was changed since; file-system failures are thrown. The folders it
// opens are closed before it returns.
export function undoEntry(root, journal, entry) {
  if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return conflict('entrée illisible');
  const rule = Object.hasOwn(RULES, entry.op) ? RULES[entry.op] : null;
  if (!rule) return conflict('opération inconnue');
  return scoped((scope) => {
    const here = openFolder(root.path, scope);
    try {
      return rule(here, journal, entry);
    } catch (err) {
      if (err instanceof WorkerError) return conflict(err.message);
      throw err;
    }
  });
}

export function entryLabel(e) {
  if (!e || typeof e !== 'object') return '?';
  if (typeof e.path === 'string') return e.path;
  if (typeof e.from === 'string' && typeof e.to === 'string') return `${e.from} → ${e.to}`;
  return typeof e.to === 'string' ? e.to : '?';
}
