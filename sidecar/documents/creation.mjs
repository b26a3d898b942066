// The course of every action that makes a new document: the file is built in the private
// folder, then published into the folder (journalled) under "path".
import fs from 'node:fs';
import path from 'node:path';
import { flag, text } from '../lib/args.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { workFolder } from '../runtime/scratch.mjs';
import { target, withFolder } from './paths.mjs';
import { publish } from './publish.mjs';

export async function newDocument(req, extension, build) {
  const args = req.args;
  const rel = text(args, 'path');
  if (path.extname(rel).toLowerCase() !== extension) fail(`Fichier ${extension} requis : ${quote(rel)}`);
  return withFolder(req, async (root) => {
    const dest = target(root, rel, flag(args, 'overwrite', false));
    const dir = workFolder();
    try {
      const file = path.join(dir, `nouveau${extension}`);
      // A builder either writes `file` itself or hands back its bytes.
      const summary = await build(args, file);
      if (summary.bytes) fs.writeFileSync(file, summary.bytes);
      const written = publish(req, root, dest, file);
      return { path: written.path, replaced: written.replaced, size: written.size, ...summary.counts };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
