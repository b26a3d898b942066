import fs from 'node:fs';
import { locate } from './confine.mjs';
import { WorkerError } from './errors.mjs';
import { openFolder, sameDisk, scoped } from './folder.mjs';
import { besideRel, removeScratch, scratchFor } from './scratch.mjs';
import { copyTree, fingerprint, inodeOf, isEmptyDir, removeTree, scratchName } from './tree.mjs';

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

// Notes a hidden name beside the user's files in the entry before using it, so that a run
// interrupted meanwhile removes it when it takes up the entry again.
function note(journal, e, place, name) {
  e.temporaire = besideRel(place, name);
  journal.save();
}

// Puts the copy `copyName` back at `place`. Across disks it is copied beside the place under a
// hidden name first, so that the place only ever holds the whole item.
function putBack(journal, e, copyName, place) {
  makeParents(place);
  const copies = journal.copies();
  const target = place.parent.at(place.name);
  if (sameDisk(copies, place.parent)) {
    followMoves(journal, e, inodeOf(copies.lstat(copyName)));
    if (renamedOnSameDisk(copies.at(copyName), target)) return DONE;
  }
  const name = scratchName();
  note(journal, e, place, name);
  copyTree(copies, copyName, place.parent, name, { exact: true });
  followMoves(journal, e, inodeOf(place.parent.lstat(name)));
  fs.renameSync(place.parent.at(name), target);
  dropCopy(journal, copyName);
  return DONE;
}

// A rename, or false when the two places turn out to be on two mounts (EXDEV).
function renamedOnSameDisk(from, to) {
  try {
    fs.renameSync(from, to);
    return true;
  } catch (err) {
    if (err.code !== 'EXDEV') throw err;
    return false;
  }
}

// A restored item that is a new inode (a copy from another disk): the earlier moves that
// brought this very item here are told, following it back from place to place, and saved
// before it takes its place; inode numbers alone are reused by the system and prove nothing.
function followMoves(journal, e, now) {
  if (typeof e.inode !== 'string' || now === e.inode || now === e.inodeRetour) return;
  const known = new Set([e.inode, e.inodeRetour]);
  let where = e.path;
  for (let i = journal.entries.indexOf(e) - 1; i >= 0; i--) {
    const o = journal.entries[i];
    if (o?.op === 'move' && o.to === where && known.has(o.inode)) {
      o.inode = now;
      where = o.from;
    }
  }
  e.inodeRetour = now;
  journal.save();
}

// Removes a copy whose item is back in place; renamed first, so that a copy is either whole
// or gone and an interrupted run never compares a half-removed tree.
function dropCopy(journal, copyName) {
  const copies = journal.copies();
  const name = scratchName();
  fs.renameSync(copies.at(copyName), copies.at(name));
  removeTree(copies, name);
}

// Takes an item out of the user's folder in one step before removing it, so that an
// interruption never leaves part of it behind.
function discard(journal, e, place) {
  const s = scratchFor(journal, place.parent);
  if (!s.beside && renamedOnSameDisk(place.parent.at(place.name), s.dir.at(s.name))) {
    removeTree(s.dir, s.name);
    return;
  }
  const name = scratchName();
  note(journal, e, place, name);
  fs.renameSync(place.parent.at(place.name), place.parent.at(name));
  removeTree(place.parent, name);
}

const fingerprintOf = (place) => fingerprint(place.parent, place.name);

// Each rule first recognises the state the change left behind; a state it does not
// recognise means someone changed the place after the mission, and it is left alone. A change
// that never happened (an interrupted action), or an undo that was interrupted after its
// step, is recognised too and counts as undone.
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
    if (!copyName || !copies.lstat(copyName)) {
      // An undo interrupted after the copy took its place again.
      const restored = [e.inodeRetour, e.inodeCopie ?? e.inode].filter((i) => typeof i === 'string');
      if (copyName && p.stat && restored.includes(inodeOf(p.stat))) return DONE;
      return conflict('copie introuvable');
    }
    if (!p.stat) return putBack(journal, e, copyName, p);
    const now = fingerprintOf(p);
    if (now === e.empreinte) return putBack(journal, e, copyName, p);
    if (now === fingerprint(copies, copyName)) {
      dropCopy(journal, copyName);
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
      dropCopy(journal, copyName);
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
    discard(journal, e, p);
    return DONE;
  },
  // A hidden item an action was building beside the user's files when it was interrupted.
  temporaire(root, journal, e) {
    try {
      removeScratch(root, e.path);
    } catch (err) {
      // A folder in front of it that is no longer a folder: there is nothing of ours to remove.
      if (!(err instanceof WorkerError)) throw err;
    }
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
      removeLeftover(here, entry);
      return rule(here, journal, entry);
    } catch (err) {
      if (err instanceof WorkerError) return conflict(err.message);
      throw err;
    }
  });
}

// The hidden item an interrupted undo of this entry had started to build or remove.
export function removeLeftover(root, entry) {
  if (typeof entry?.temporaire !== 'string') return;
  removeScratch(root, entry.temporaire);
  delete entry.temporaire;
}

export function entryLabel(e) {
  if (!e || typeof e !== 'object') return '?';
  if (typeof e.path === 'string') return e.path;
  if (typeof e.from === 'string' && typeof e.to === 'string') return `${e.from} → ${e.to}`;
  return typeof e.to === 'string' ? e.to : '?';
}
