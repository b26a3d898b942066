import fs from 'node:fs';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { fail, frenchText } from './errors.mjs';
import { Scope, openFolder } from './folder.mjs';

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

const JOURNAL_TEMPORARY = /^\.journal\.json\.[0-9a-f-]{36}\.tmp$/;

export class Journal {
  #copies = null;

  // Folders the journal opens (its copies) belong to `scope`, released by the request.
  constructor(backups, scope = new Scope()) {
    this.dir = backupsFolder(backups);
    this.file = path.join(this.dir, JOURNAL);
    this.scope = scope;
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

  // The copies folder, made when first needed and held open.
  copies() {
    if (!this.#copies) {
      fs.mkdirSync(path.join(this.dir, COPIES), { recursive: true });
      this.#copies = openFolder(path.join(this.dir, COPIES), this.scope);
    }
    return this.#copies;
  }

  // A new name in the copies folder, with the entry's `copie` value for it.
  newCopy() {
    const name = randomUUID();
    return { rel: `${COPIES}/${name}`, name };
  }

  // The name in the copies folder that an entry's `copie` stands for, or null.
  copyName(rel) {
    return typeof rel === 'string' && /^copies\/[0-9a-f-]{36}$/.test(rel) ? rel.slice(COPIES.length + 1) : null;
  }

  copyAbs(rel) {
    const name = this.copyName(rel);
    return name ? path.join(this.dir, COPIES, name) : null;
  }

  // Removes the copies folder, with any temporary item an interrupted action left in it.
  removeCopies() {
    this.#copies?.close();
    this.#copies = null;
    fs.rmSync(path.join(this.dir, COPIES), { recursive: true, force: true });
  }

  // Removes the temporary files of journal writes that a killed worker left behind.
  sweep() {
    let names;
    try {
      names = fs.readdirSync(this.dir);
    } catch (err) {
      if (err.code === 'ENOENT') return;
      throw err;
    }
    for (const n of names) if (JOURNAL_TEMPORARY.test(n)) fs.rmSync(path.join(this.dir, n), { force: true });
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
