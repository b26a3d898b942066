import fs from 'node:fs';
import path from 'node:path';
import { canonicalRoot } from './confine.mjs';
import { fail, frenchText, quote } from './errors.mjs';
import { openFolder, scoped } from './folder.mjs';
import { Journal, KEPT } from './journal.mjs';
import { removeScratch } from './scratch.mjs';
import { entryLabel, removeLeftover, undoEntry } from './undo.mjs';

export const FOLDER_GONE =
  "Le dossier de la mission n'existe plus : restauration impossible, les copies sont conservées";
// Room for the list of conflicts in the reply, whatever the length of their paths.
const LIST_BUDGET = 100000;

const plural = (n, one, many) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

function missionRoot(root) {
  try {
    if (typeof root === 'string' && fs.statSync(root).isDirectory()) return canonicalRoot(root);
  } catch {
    // reported below
  }
  return fail(FOLDER_GONE);
}

const cleanRel = (rel) =>
  typeof rel === 'string' && rel.split('/').every((p) => p !== '' && p !== '.' && p !== '..') ? rel : null;

// The copy of something the user changed after the mission is the only trace of its earlier
// state: it is moved out of the copies, under the entry's own path, and never deleted.
function setAside(journal, entry, stamp) {
  const copy = journal.copyAbs(entry.copie);
  if (!copy || !fs.existsSync(copy)) return null;
  const base = path.join(journal.dir, KEPT, stamp, cleanRel(entry.path) ?? path.basename(copy));
  let dest = base;
  for (let k = 2; fs.existsSync(dest); k++) dest = `${base}.${k}`;
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  fs.renameSync(copy, dest);
  return dest;
}

export const annuler = (req) => scoped((scope) => undoAll(req, scope));

function undoAll(req, scope) {
  const journal = new Journal(req.backups, scope);
  const root = openFolder(missionRoot(req.root), scope);
  journal.sweep();
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  const conflicts = [];
  let undone = 0;
  // Newest first; the journal is saved after every entry so that an interrupted run resumes
  // where it stopped (an entry already undone is recognised as such).
  while (journal.entries.length) {
    const entry = journal.entries[journal.entries.length - 1];
    try {
      const outcome = undoEntry(root, journal, entry);
      // A hidden item left by an interrupted action is no change of the mission.
      if (outcome.done) undone += entry.op === 'temporaire' ? 0 : 1;
      else {
        conflicts.push({
          op: entry?.op ?? null,
          path: entry?.path ?? null,
          from: entry?.from ?? null,
          to: entry?.to ?? null,
          reason: outcome.reason,
          keptCopy: setAside(journal, entry, stamp),
        });
      }
      journal.entries.pop();
      journal.save();
    } catch (err) {
      fail(
        `Annulation interrompue sur ${quote(entryLabel(entry))} : ${frenchText(err)}. ` +
          `${plural(journal.entries.length, 'changement reste', 'changements restent')} dans le journal ; ` +
          'les copies sont conservées.',
      );
    }
  }
  journal.removeCopies();

  let message = `${plural(undone, 'changement annulé', 'changements annulés')}.`;
  if (conflicts.length) {
    const names = conflicts.slice(0, 10).map((c) => entryLabel(c));
    const more = conflicts.length > 10 ? ', …' : '';
    message +=
      ` ${plural(conflicts.length, 'élément modifié depuis la mission est laissé tel quel', 'éléments modifiés depuis la mission sont laissés tels quels')}` +
      ` : ${names.join(', ')}${more}.`;
    if (conflicts.some((c) => c.keptCopy)) {
      message += ` Les copies d'avant la mission sont conservées dans ${quote(path.join(journal.dir, KEPT, stamp))}.`;
    }
  }
  const listed = [];
  let used = 0;
  for (const c of conflicts) {
    used += Buffer.byteLength(JSON.stringify(c)) + 1;
    if (used > LIST_BUDGET) break;
    listed.push(c);
  }
  return { undone, conflicts: listed, conflictCount: conflicts.length, message };
}

export const garder = (req) => scoped((scope) => keepAll(req, scope));

// Hidden items that interrupted actions or undo runs left in the user's folder.
function removeLeftovers(req, journal, scope) {
  let root;
  try {
    root = openFolder(canonicalRoot(req.root), scope);
  } catch {
    return;
  }
  for (const e of journal.entries) {
    try {
      if (e?.op === 'temporaire') removeScratch(root, e.path);
      removeLeftover(root, e);
    } catch {
      // A hidden file that cannot be removed does not hold back keeping the changes.
    }
  }
}

function keepAll(req, scope) {
  const journal = new Journal(req.backups, scope);
  const kept = journal.entries.filter((e) => e?.op !== 'temporaire').length;
  journal.sweep();
  removeLeftovers(req, journal, scope);
  // The journal is emptied first: copies without entries are harmless, entries without copies are not.
  journal.entries = [];
  journal.save();
  journal.removeCopies();
  return { kept, message: `${plural(kept, 'changement gardé', 'changements gardés')} ; copies supprimées.` };
}
