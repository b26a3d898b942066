// What a deployment sends: the files and folders under the deployed folder, found without
// following any symbolic link, so nothing outside the folder is ever read. Links, special files
// and ".git" folders (a site must not publish its history) are left out and listed.
import fs from 'node:fs';
import path from 'node:path';

const COMPOSE_FILES = ['compose.yaml', 'compose.yml', 'docker-compose.yaml', 'docker-compose.yml'];
const SKIPPED_SHOWN = 100;
const SENT_SHOWN = 200;

// `base` is an absolute folder or file; `entries` are "./"-prefixed paths relative to the
// folder holding what is sent (the folder itself, or a file's parent).
export function bundle(base, isFolder) {
  const entries = [];
  const skipped = [];
  let files = 0;
  let folders = 0;
  let bytes = 0;
  const visit = (abs, rel) => {
    const st = fs.lstatSync(abs);
    if (st.isFile()) {
      entries.push(`./${rel}`);
      files += 1;
      bytes += st.size;
    } else if (st.isDirectory() && path.basename(abs) !== '.git') {
      if (rel !== '') {
        entries.push(`./${rel}`);
        folders += 1;
      }
      for (const name of fs.readdirSync(abs).sort()) visit(path.join(abs, name), rel === '' ? name : `${rel}/${name}`);
    } else {
      skipped.push(rel);
    }
  };
  if (isFolder) visit(base, '');
  else visit(base, path.basename(base));
  const top = isFolder ? fs.readdirSync(base) : [];
  return {
    cwd: isFolder ? base : path.dirname(base),
    entries,
    files,
    folders,
    bytes,
    compose: COMPOSE_FILES.find((name) => top.includes(name) && fs.lstatSync(path.join(base, name)).isFile()) ?? null,
    sent: entries.slice(0, SENT_SHOWN).map((e) => e.slice(2)),
    skipped: skipped.slice(0, SKIPPED_SHOWN),
    skippedCount: skipped.length,
  };
}
