import { locate } from './confine.mjs';
import { sameDisk } from './folder.mjs';
import { isScratchName, removeTree, scratchName } from './tree.mjs';

// Where an item is built or put aside before it takes its place, so that a worker killed at
// any moment leaves nothing in the user's folder but journalled results. In the mission's
// copies folder when it is on the same disk as the folder concerned (a rename then moves the
// item in one step, and the copies are removed by keep and undo); otherwise only a hidden name
// beside it works, and the caller journals that name before using it.
export function scratchFor(journal, dir) {
  const copies = journal.copies();
  const name = scratchName();
  return sameDisk(copies, dir) ? { dir: copies, name, beside: false } : { dir, name, beside: true };
}

// The relative path of a hidden item `name` next to `place`, as journalled.
export const besideRel = (place, name) => [...place.parts.slice(0, -1), name].join('/');

// Removes a hidden item journalled by `scratchFor`'s callers, given its relative path; only
// names of that form are touched.
export function removeScratch(root, rel) {
  if (typeof rel !== 'string') return;
  const parts = rel.split('/');
  const name = parts.pop();
  if (!isScratchName(name)) return;
  const holder = locate(root, parts.join('/') || '.');
  try {
    if (!holder.stat?.isDirectory()) return;
    const dir = holder.openSelf();
    try {
      removeTree(dir, name);
    } finally {
      dir.close();
    }
  } finally {
    holder.close();
  }
}
