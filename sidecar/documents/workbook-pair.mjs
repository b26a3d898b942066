// The common course of every action that writes a changed copy of a workbook: the source is
// copied into the private folder and never touched, the engine writes the result there, and
// only the finished file is published into the folder under "output".
import fs from 'node:fs';
import path from 'node:path';
import { flag, text } from '../lib/args.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { workFolder } from '../runtime/scratch.mjs';
import { existingFile, privateCopy, target, withFolder } from './paths.mjs';
import { publish } from './publish.mjs';
import { checkOfficeFile } from './sniff.mjs';

export async function changedCopy(req, { sources, output: outputExt }, work) {
  const args = req.args;
  return withFolder(req, async (root) => {
    const source = existingFile(root, text(args, 'path'));
    const overwrite = flag(args, 'overwrite', false);
    const outRel = text(args, 'output');
    if (path.extname(outRel).toLowerCase() !== outputExt) fail(`La sortie doit être un fichier ${outputExt} : ${quote(outRel)}`);
    const output = target(root, outRel, overwrite, source);
    const dir = workFolder();
    try {
      const copy = privateCopy(source, dir);
      await checkOfficeFile(copy, source.rel, sources);
      const produced = path.join(dir, `sortie${outputExt}`);
      const result = await work({ source: copy, output: produced, dir });
      const written = publish(req, root, output, produced, source);
      return { path: source.rel, output: written.path, replaced: written.replaced, size: written.size, ...result };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
