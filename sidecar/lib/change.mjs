import fs from 'node:fs';
import { createHash } from 'node:crypto';
import { LINK_REFUSED, kindOf, locate, withRoot } from './confine.mjs';
import { choice, flag, text } from './args.mjs';
import { WorkerError, fail, frenchText, quote } from './errors.mjs';
import { openForRead, sameDisk } from './folder.mjs';
import { Journal } from './journal.mjs';
import { besideRel, scratchFor } from './scratch.mjs';
import { undoEntry } from './undo.mjs';
import {
  copyTree,
  createExclusive,
  fileDigest,
  inodeOf,
  isEmptyDir,
  keepFileCopy,
  pump,
  removeTree,
  scratchName,
  writeAll,
} from './tree.mjs';

export const SELF_MOVE = 'Le dossier autorisé lui-même ne se déplace pas';
export const SELF_DELETE = 'Le dossier autorisé lui-même ne se supprime pas';
const MAX_SKIPPED = 100;

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function decode(content, encoding) {
  if (encoding === 'utf8') return Buffer.from(content, 'utf8');
  if (!BASE64.test(content)) fail('Contenu Base64 invalide');
  return Buffer.from(content, 'base64');
}

const existsAlready = (rel) =>
  fail(`Un fichier ou un dossier porte déjà ce nom : ${quote(rel)} (ajoutez "overwrite": true pour le remplacer)`);

// The held authorised folder and the journal of one request; every folder opened for it is
// closed when it ends.
const anchored = (req, work) => withRoot(req.root, (root) => work({ root, journal: new Journal(req.backups, root.scope) }));

// Every change is journalled before it is made. When an action fails half-way, what it had
// already changed is undone at once with the rules of journal.annuler, so a failed action
// leaves neither a change nor a journal entry behind.
function transaction(ctx, where, work) {
  const mine = [];
  const record = (entry) => {
    const e = ctx.journal.add(entry);
    mine.push(e);
    return e;
  };
  try {
    return work(record);
  } catch (err) {
    let message = frenchText(err, where);
    const undone = [];
    for (const e of mine.reverse()) {
      let outcome;
      try {
        outcome = undoEntry(ctx.root, ctx.journal, e);
      } catch {
        outcome = { done: false };
      }
      if (!outcome.done) break;
      undone.push(e.id);
    }
    try {
      if (undone.length) ctx.journal.drop(undone);
    } catch {
      undone.length = 0;
    }
    if (undone.length < mine.length) {
      message += ' ; le changement partiel reste dans le journal et pourra être annulé';
    }
    throw new WorkerError(message);
  }
}

// Makes the missing folders in front of `place` (and the place itself when `final`), one
// journal entry each, stepping into each one as it is made.
function makeFolders(record, place, allowed, final) {
  const missing = place.missing;
  const parents = missing.filter((m) => m !== place.rel);
  if (parents.length && !allowed) fail(`Le dossier parent n'existe pas : ${quote(parents[0])}`);
  const wanted = final ? missing : parents;
  for (const m of wanted) {
    record({ op: 'mkdir', path: m, type: 'dir' });
    fs.mkdirSync(place.holder.at(place.parts[place.depth]));
    if (place.depth < place.parts.length - 1) place.descend();
  }
  return wanted;
}

// Journals a hidden item next to `place` before it is made; the entry goes once it is gone.
const recordBeside = (record, place, name) => record({ op: 'temporaire', path: besideRel(place, name), type: 'other' });

// Runs `work(scratch)` with a place to build the new item in (see scratch.mjs); a hidden name
// beside the target is journalled first, and whatever is left there is removed afterwards.
function withScratch(ctx, record, place, work) {
  const s = scratchFor(ctx.journal, place.parent);
  const entry = s.beside ? recordBeside(record, place, s.name) : null;
  let result;
  try {
    result = work(s);
  } finally {
    removeTree(s.dir, s.name);
  }
  if (entry) ctx.journal.drop([entry.id]);
  return result;
}

// Moves what is at `place` into the mission's copies, journalled as a deletion. Across disks
// the copy is made first and the item then renamed aside under a journalled hidden name
// before it is removed, so that an interruption never leaves half of it in place.
function putAside(ctx, record, place) {
  const copies = ctx.journal.copies();
  const copy = ctx.journal.newCopy();
  const entry = { op: 'delete', path: place.rel, type: kindOf(place.stat), copie: copy.rel, inode: inodeOf(place.stat) };
  const dir = place.parent;
  if (sameDisk(copies, dir)) {
    record(entry);
    try {
      fs.renameSync(dir.at(place.name), copies.at(copy.name));
      return;
    } catch (err) {
      // Two mounts of one disk: the copying way below.
      if (err.code !== 'EXDEV') throw err;
    }
    keepCopy(dir, place.name, copies, copy.name);
  } else {
    keepCopy(dir, place.name, copies, copy.name);
    record(entry);
  }
  const aside = scratchName();
  const t = recordBeside(record, place, aside);
  fs.renameSync(dir.at(place.name), dir.at(aside));
  removeTree(dir, aside);
  ctx.journal.drop([t.id]);
}

// An exact copy built under a temporary name, so that the copy is whole once it has its name.
function keepCopy(dir, name, copies, copyName) {
  const building = scratchName();
  try {
    copyTree(dir, name, copies, building, { exact: true });
    fs.renameSync(copies.at(building), copies.at(copyName));
  } finally {
    removeTree(copies, building);
  }
}

// Gives the finished item its final name without ever replacing a file that appeared
// meanwhile: link() refuses an existing name, rename() would not.
function publishNew(s, place, exists = existsAlready) {
  const dir = place.parent;
  try {
    fs.linkSync(s.dir.at(s.name), dir.at(place.name));
  } catch (err) {
    if (err.code === 'EEXIST') exists(place.rel);
    if (!['EPERM', 'ENOTSUP', 'EOPNOTSUPP', 'EMLINK', 'ENOSYS'].includes(err.code)) throw err;
    if (dir.lstat(place.name)) exists(place.rel);
    fs.renameSync(s.dir.at(s.name), dir.at(place.name));
  }
}

// Writes a new state of the file at `place` (see `locate`), journalled first: a creation, or a
// modification with a backup copy when a file is there. `fill(fd, hash)` writes the content into
// the file being built and returns its size; `exists(rel)` fails when a file appeared meanwhile.
export function writeFile(ctx, place, { parents, fill, exists = existsAlready }) {
  const old = place.stat;
  return transaction(ctx, place.rel, (record) => {
    const createdFolders = makeFolders(record, place, parents, false);
    const dir = place.parent;
    return withScratch(ctx, record, place, (s) => {
      const h = createHash('sha256');
      let size;
      const fd = createExclusive(s.dir, s.name);
      try {
        size = fill(fd, h);
        if (old) fs.fchmodSync(fd, Number(old.mode & 0o7777n));
        fs.fsyncSync(fd);
      } finally {
        fs.closeSync(fd);
      }
      const empreinte = fileDigest(h);
      if (old) {
        const copies = ctx.journal.copies();
        const copy = ctx.journal.newCopy();
        keepFileCopy(dir, place.name, copies, copy.name, old);
        try {
          const inodeCopie = inodeOf(copies.lstat(copy.name));
          record({ op: 'modification', path: place.rel, type: 'file', copie: copy.rel, empreinte, inode: inodeOf(old), inodeCopie });
        } catch (err) {
          removeTree(copies, copy.name);
          throw err;
        }
        fs.renameSync(s.dir.at(s.name), dir.at(place.name));
      } else {
        record({ op: 'creation', path: place.rel, type: 'file', empreinte });
        publishNew(s, place, exists);
      }
      return { size, createdFolders };
    });
  });
}

export function write(req) {
  const args = req.args;
  const relArg = text(args, 'path');
  const content = text(args, 'content');
  const encoding = choice(args, 'encoding', 'utf8', ['utf8', 'base64']);
  const overwrite = flag(args, 'overwrite', true);
  const append = flag(args, 'append', false);
  const parents = flag(args, 'parents', true);
  const data = decode(content, encoding);
  return anchored(req, (ctx) => {
    const place = locate(ctx.root, relArg);
    const old = place.stat;
    if (old?.isDirectory()) fail(`Ce chemin est un dossier : ${quote(place.rel)}`);
    if (old && !old.isFile()) fail(`Ce n'est pas un fichier ordinaire : ${quote(place.rel)}`);
    if (old && !overwrite && !append) existsAlready(place.rel);
    const fill = (fd, h) => {
      let size = 0;
      if (old && append) {
        const src = openForRead(place.parent, place.name);
        try {
          size += pump(src.fd, h, fd);
        } finally {
          fs.closeSync(src.fd);
        }
      }
      h.update(data);
      writeAll(fd, data);
      return size + data.length;
    };
    const { size, createdFolders } = writeFile(ctx, place, { parents, fill });
    return { path: place.rel, created: !old, size, createdFolders };
  });
}

export function mkdir(req) {
  const args = req.args;
  const relArg = text(args, 'path');
  const parents = flag(args, 'parents', true);
  return anchored(req, (ctx) => {
    const place = locate(ctx.root, relArg);
    if (place.stat) {
      if (!place.stat.isDirectory()) fail(`Un fichier porte déjà ce nom : ${quote(place.rel)}`);
      return { path: place.rel, created: false, createdFolders: [] };
    }
    return transaction(ctx, place.rel, (record) => {
      const createdFolders = makeFolders(record, place, parents, true);
      return { path: place.rel, created: true, createdFolders };
    });
  });
}

// The checks that copy and move share; "to" names the new item itself, not a folder to put it in.
function pair(req, verb, work) {
  const args = req.args;
  const fromArg = text(args, 'from');
  const toArg = text(args, 'to');
  const overwrite = flag(args, 'overwrite', false);
  const parents = flag(args, 'parents', true);
  return anchored(req, (ctx) => {
    const src = locate(ctx.root, fromArg);
    if (src.rel === '.') fail(SELF_MOVE);
    if (!src.stat) fail(`Fichier ou dossier introuvable : ${quote(src.rel)}`);
    const dst = locate(ctx.root, toArg);
    if (dst.rel === '.') fail(SELF_MOVE);
    if (dst.rel === src.rel) fail('La source et la destination sont identiques');
    if (dst.rel.startsWith(`${src.rel}/`)) fail(`Impossible de ${verb} un dossier à l'intérieur de lui-même`);
    if (dst.stat && !overwrite) existsAlready(dst.rel);
    return work({ ctx, src, dst, parents });
  });
}

export function copy(req) {
  return pair(req, 'copier', ({ ctx, src, dst, parents }) => {
    const type = kindOf(src.stat);
    if (type !== 'file' && type !== 'dir') fail(`Ce n'est ni un fichier ni un dossier : ${quote(src.rel)}`);
    const replaced = Boolean(dst.stat);
    return transaction(ctx, dst.rel, (record) => {
      const createdFolders = makeFolders(record, dst, parents, false);
      return withScratch(ctx, record, dst, (s) => {
        const done = copyTree(src.parent, src.name, s.dir, s.name, { exact: false });
        // The source was swapped for a link or something else after the check.
        if (done.fp === null) fail(LINK_REFUSED);
        if (replaced) putAside(ctx, record, dst);
        record({ op: 'copy', from: src.rel, to: dst.rel, type, empreinte: done.fp });
        if (type === 'file') publishNew(s, dst);
        else fs.renameSync(s.dir.at(s.name), dst.parent.at(dst.name));
        return {
          from: src.rel,
          to: dst.rel,
          type,
          files: done.files,
          folders: done.folders,
          bytes: done.bytes,
          skipped: done.skipped.slice(0, MAX_SKIPPED).map((p) => (p === '.' ? src.rel : `${src.rel}/${p}`)),
          skippedCount: done.skipped.length,
          replaced,
          createdFolders,
        };
      });
    });
  });
}

export function move(req) {
  return pair(req, 'déplacer', ({ ctx, src, dst, parents }) => {
    if (dst.stat && src.rel.startsWith(`${dst.rel}/`)) fail('La destination contient la source : remplacement impossible');
    const replaced = Boolean(dst.stat);
    return transaction(ctx, dst.rel, (record) => {
      const createdFolders = makeFolders(record, dst, parents, false);
      if (replaced) putAside(ctx, record, dst);
      record({ op: 'move', from: src.rel, to: dst.rel, type: kindOf(src.stat), inode: inodeOf(src.stat) });
      try {
        fs.renameSync(src.parent.at(src.name), dst.parent.at(dst.name));
      } catch (err) {
        if (err.code === 'EXDEV') fail('Déplacement impossible entre deux disques : copiez puis supprimez');
        throw err;
      }
      return { from: src.rel, to: dst.rel, type: kindOf(src.stat), replaced, createdFolders };
    });
  });
}

export function remove(req) {
  const args = req.args;
  const relArg = text(args, 'path');
  const recursive = flag(args, 'recursive', false);
  return anchored(req, (ctx) => {
    const place = locate(ctx.root, relArg);
    if (place.rel === '.') fail(SELF_DELETE);
    if (!place.stat) fail(`Fichier ou dossier introuvable : ${quote(place.rel)}`);
    if (place.stat.isDirectory() && !recursive && !isEmptyDir(place.parent, place.name)) {
      fail(`Le dossier n'est pas vide : ${quote(place.rel)} (ajoutez "recursive": true pour le supprimer avec son contenu)`);
    }
    return transaction(ctx, place.rel, (record) => {
      putAside(ctx, record, place);
      return { path: place.rel, type: kindOf(place.stat) };
    });
  });
}
