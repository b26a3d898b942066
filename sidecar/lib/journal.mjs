import fs from 'node:fs';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { fail, frenchText } from './errors.mjs';

export const JOURNAL = 'journal.json';
export const COPIES = 'copies';
export const KEPT = 'conservees';

export function backupsFolder(backups) {
  if (typeof backups !== 'string' || backups === '' || !path.isAbsolute(backups)) {
    fail('Dossier des copies de la mission absent de la requête');
  }
  return backups;
}

// Replaced through a temporary file in the same folder and a rename, so a reader never sees
// a half-written journal and an interrupted write leaves the previous one whole.
export function writeAtomically(file, text) {
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${randomUUID()}.tmp`);
  let fd;
  try {
    fd = fs.openSync(tmp, 'wx', 0o600);
    fs.writeFileSync(fd, text);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = undefined;
    fs.renameSync(tmp, file);
  } catch (err) {
    if (fd !== undefined) fs.closeSync(fd);
    fs.rmSync(tmp, { force: true });
    throw err;
  }
}

export class Journal {
  constructor(backups) {
    this.dir = backupsFolder(backups);
    this.file = path.join(this.dir, JOURNAL);
    this.entries = this.#read();
  }

  #read() {
    let text;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return [];
      fail(`Journal de la mission illisible : ${frenchText(err)}`);
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      value = null;
    }
    // A damaged journal is never overwritten: it may be the only way back to the copies.
    if (!value || typeof value !== 'object' || !Array.isArray(value.entrees)) {
      fail('Journal de la mission illisible : modification refusée pour ne pas perdre les copies existantes');
    }
    return value.entrees;
  }

  save() {
    fs.mkdirSync(this.dir, { recursive: true });
    writeAtomically(this.file, JSON.stringify({ entrees: this.entries }));
  }

  newCopyPath() {
    const rel = `${COPIES}/${randomUUID()}`;
    fs.mkdirSync(path.join(this.dir, COPIES), { recursive: true });
    return { rel, abs: path.join(this.dir, rel) };
  }

  copyAbs(rel) {
    return typeof rel === 'string' && /^copies\/[0-9a-f-]{36}$/.test(rel) ? path.join(this.dir, rel) : null;
  }

  add(entry) {
    const full = { op: entry.op, path: null, from: null, to: null, ...entry, id: randomUUID(), date: new Date().toISOString() };
    this.entries.push(full);
    try {
      this.save();
    } catch (err) {
      this.entries.pop();
      throw err;
    }
    return full;
  }

  drop(ids) {
    const gone = new Set(ids);
    this.entries = this.entries.filter((e) => !(e && gone.has(e.id)));
    this.save();
  }
}
