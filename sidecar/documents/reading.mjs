// Sources opened for reading: one private copy at a time, kept while the file is unchanged, so
// that the engine can keep it open across the pages of a large workbook.
import fs from 'node:fs';
import path from 'node:path';
import { text } from '../lib/args.mjs';
import { withRoot } from '../lib/confine.mjs';
import { scratchFolder, workFolder } from '../runtime/scratch.mjs';
import { existingFile, privateCopy, stateKey } from './paths.mjs';
import { checkOfficeFile } from './sniff.mjs';

let held = null;

// The source is located and copied at once, under the held authorised folder; the private copy
// is then checked for what it really is.
export async function readable(req, allowed) {
  const found = withRoot(req.root, (root) => {
    const source = existingFile(root, text(req.args, 'path'));
    const key = stateKey(source);
    if (held?.key === key && fs.existsSync(held.file)) return { source, file: held.file, key, ext: held.ext };
    if (held) fs.rmSync(held.dir, { recursive: true, force: true });
    held = null;
    scratchFolder();
    const dir = workFolder();
    try {
      return { source, key, dir, file: privateCopy(source, dir) };
    } catch (err) {
      fs.rmSync(dir, { recursive: true, force: true });
      throw err;
    }
  });
  if (!found.dir) return found;
  const { source, key, dir, file } = found;
  try {
    const ext = await checkOfficeFile(file, source.rel, allowed);
    held = { key, file, dir, ext };
    return { source, file, key, ext };
  } catch (err) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw err;
  }
}

export const extensionOf = (rel) => path.extname(rel).toLowerCase();
