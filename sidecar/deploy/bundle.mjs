// What a deployment sends, read as it is archived: one walk opens each folder relative to its held
// parent and each file with O_NOFOLLOW through its held folder, and the archive holds exactly the
// bytes read that way, so a folder swapped for a link meanwhile cannot bring in anything from
// outside. Links, special files and ".git" folders (a site must not publish its history) are left
// out and listed.
import fs from 'node:fs';
import { WorkerError, frenchText, quote } from '../lib/errors.mjs';
import { openForRead } from '../lib/folder.mjs';
import { END, header, padding } from './tar.mjs';

const COMPOSE_FILES = ['compose.yaml', 'compose.yml', 'docker-compose.yaml', 'docker-compose.yml'];
const SKIPPED_SHOWN = 100;
const SENT_SHOWN = 200;
const PROBLEMS_KEPT = 5;
const CHUNK = 1 << 20;

// The compose file the deployed folder holds, looked up in the held folder itself.
export const composeFile = (folder) => COMPOSE_FILES.find((name) => folder.lstat(name)?.isFile()) ?? null;

// What was sent and left out, counted while the archive is written.
export class Summary {
  files = 0;
  folders = 0;
  bytes = 0;
  sent = [];
  sentCount = 0;
  skipped = [];
  skippedCount = 0;
  // Items that could not be read whole, as French sentences: the archive is then incomplete.
  problems = [];
  problemCount = 0;

  add(rel, size) {
    if (this.sent.length < SENT_SHOWN) this.sent.push(rel);
    this.sentCount += 1;
    if (size === null) this.folders += 1;
    else {
      this.files += 1;
      this.bytes += size;
    }
  }

  skip(rel) {
    if (this.skipped.length < SKIPPED_SHOWN) this.skipped.push(rel);
    this.skippedCount += 1;
  }

  problem(text) {
    if (this.problems.length < PROBLEMS_KEPT) this.problems.push(text);
    this.problemCount += 1;
  }

  // An item that could not be opened: one that became a link or something else than it was
  // listed as is left out like any link; any other failure makes the archive incomplete.
  refused(rel, err) {
    if (err.code === 'ELOOP' || err.code === 'ENOTDIR' || err instanceof WorkerError) this.skip(rel);
    else this.problem(frenchText(err, rel));
  }
}

const seconds = (st) => Number(st.mtimeNs / 1_000_000_000n);
const modeOf = (st) => Number(st.mode & 0o7777n);

// The archive of the held folder's content (the folder itself is not an entry), in blocks.
export function* folderArchive(folder, summary) {
  yield* folderContent(folder, '', summary);
  yield END;
}

// The archive of one file, opened already (see openForRead) and closed by the caller, under its name.
export function* fileArchive(opened, name, summary) {
  yield* fileContent(opened, name, summary);
  yield END;
}

function* folderContent(folder, prefix, summary) {
  let entries;
  try {
    entries = folder.entries();
  } catch (err) {
    summary.problem(frenchText(err, prefix || '.'));
    return;
  }
  for (const entry of entries) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory() && entry.name !== '.git') yield* subFolder(folder, entry.name, rel, summary);
    else if (entry.isFile()) yield* file(folder, entry.name, rel, summary);
    else summary.skip(rel);
  }
}

function* subFolder(parent, name, rel, summary) {
  let folder;
  try {
    folder = parent.open(name);
  } catch (err) {
    summary.refused(rel, err);
    return;
  }
  try {
    const st = folder.stat();
    yield header(`./${rel}/`, '5', { mode: modeOf(st), mtime: seconds(st) });
    summary.add(rel, null);
    yield* folderContent(folder, rel, summary);
  } finally {
    folder.close();
  }
}

function* file(folder, name, rel, summary) {
  let opened;
  try {
    opened = openForRead(folder, name);
  } catch (err) {
    summary.refused(rel, err);
    return;
  }
  try {
    yield* fileContent(opened, rel, summary);
  } finally {
    fs.closeSync(opened.fd);
  }
}

// Reads the next bytes of a file; 0 (and a problem noted) when it ends early or fails.
function readInto(fd, buf, rel, summary) {
  try {
    const n = fs.readSync(fd, buf, 0, buf.length, null);
    if (n === 0) summary.problem(`Fichier raccourci pendant l'envoi : ${quote(rel)}`);
    return n;
  } catch (err) {
    summary.problem(frenchText(err, rel));
    return 0;
  }
}

// The file's entry with the size it had when opened: bytes missing at the end (a file cut short
// meanwhile, a read error) are sent as zeros and make the archive incomplete; bytes added are not sent.
function* fileContent({ fd, st }, rel, summary) {
  const size = Number(st.size);
  yield header(`./${rel}`, '0', { mode: modeOf(st), size, mtime: seconds(st) });
  summary.add(rel, size);
  let left = size;
  let cut = false;
  while (left > 0) {
    const buf = Buffer.allocUnsafe(Math.min(CHUNK, left));
    let n = cut ? 0 : readInto(fd, buf, rel, summary);
    if (n === 0) {
      cut = true;
      n = buf.fill(0).length;
    }
    yield buf.subarray(0, n);
    left -= n;
  }
  yield padding(size);
}
