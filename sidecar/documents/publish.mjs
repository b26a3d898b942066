// The one place where the documents family writes into the user's folder: a finished file from
// the private folder is written as files.write writes (journalled first, a creation or a
// modification with a backup copy, built where lib/scratch.mjs says), so that journal.annuler
// puts the folder back byte for byte and a killed worker leaves nothing an undo cannot clear.
import fs from 'node:fs';
import { writeFile } from '../lib/change.mjs';
import { Journal } from '../lib/journal.mjs';
import { pump } from '../lib/tree.mjs';
import { existsAlready, target } from './paths.mjs';

// Puts the file `produced` (a path in the private folder) at `dest` (from paths.target) under
// the held `root`; missing parent folders are made and journalled. The place is located again,
// with the checks of `target`, since the engine took its time: a file that appeared meanwhile
// is not replaced unless one was there to replace.
export function publish(req, root, dest, produced, source = null) {
  const place = target(root, dest.rel, Boolean(dest.stat), source);
  const ctx = { root, journal: new Journal(req.backups, root.scope) };
  const fill = (fd, hash) => {
    const src = fs.openSync(produced, 'r');
    try {
      return pump(src, hash, fd);
    } finally {
      fs.closeSync(src);
    }
  };
  const { size } = writeFile(ctx, place, { parents: true, fill, exists: existsAlready });
  return { path: place.rel, replaced: Boolean(place.stat), size };
}
