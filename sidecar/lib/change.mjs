import fs from 'node:fs';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { canonicalRoot, kindOf, resolveInside } from './confine.mjs';
import { choice, flag, text } from './args.mjs';
import { WorkerError, fail, frenchText, quote } from './errors.mjs';
import { Journal } from './journal.mjs';
import { undoEntry } from './undo.mjs';
import {
  copyTree,
  createExclusive,
  describe,
  fileDigest,
  inodeOf,
  isEmptyDir,
  keepFileCopy,
  openForRead,
  pump,
  relocate,
  removeTree,
  tempSibling,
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

function context(req) {
  return { root: canonicalRoot(req.root), journal: new Journal(req.backups) };
}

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

// Makes the missing folders in front of `r` (and `r` itself when `final`), one journal entry each.
function makeFolders(ctx, record, r, allowed, final) {
  const parents = r.missing.filter((m) => m !== r.rel);
  if (parents.length && !allowed) fail(`Le dossier parent n'existe pas : ${quote(parents[0])}`);
  const wanted = final ? r.missing : parents;
  for (const m of wanted) {
    record({ op: 'mkdir', path: m, type: 'dir' });
    fs.mkdirSync(path.join(ctx.root, m));
  }
  return wanted;
}

// Moves what is at `r` into the mission's copies, journalled as a deletion.
function putAside(ctx, record, r) {
  const copy = ctx.journal.newCopyPath();
  record({ op: 'delete', path: r.rel, type: kindOf(r.stat), copie: copy.rel, inode: inodeOf(r.stat) });
  relocate(r.abs, copy.abs);
}

// Gives the finished temporary file its final name without ever replacing a file that
// appeared meanwhile: link() refuses an existing name, rename() would not.
function publishNew(tmp, abs, rel) {
  try {
    fs.linkSync(tmp, abs);
  } catch (err) {
    if (err.code === 'EEXIST') existsAlready(rel);
    if (!['EPERM', 'ENOTSUP', 'EOPNOTSUPP', 'EMLINK', 'ENOSYS'].includes(err.code)) throw err;
    if (describe(abs)) existsAlready(rel);
    fs.renameSync(tmp, abs);
  }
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
  const ctx = context(req);
  const r = resolveInside(ctx.root, relArg);
  const old = r.stat;
  if (old?.isDirectory()) fail(`Ce chemin est un dossier : ${quote(r.rel)}`);
  if (old && !old.isFile()) fail(`Ce n'est pas un fichier ordinaire : ${quote(r.rel)}`);
  if (old && !overwrite && !append) existsAlready(r.rel);

  return transaction(ctx, r.rel, (record) => {
    const createdFolders = makeFolders(ctx, record, r, parents, false);
    const tmp = tempSibling(r.abs);
    try {
      const h = createHash('sha256');
      let size = 0;
      const fd = createExclusive(tmp);
      try {
        if (old && append) {
          const src = openForRead(r.abs);
          try {
            size += pump(src.fd, h, fd);
          } finally {
            fs.closeSync(src.fd);
          }
        }
        h.update(data);
        writeAll(fd, data);
        size += data.length;
        if (old) fs.fchmodSync(fd, Number(old.mode & 0o7777n));
        fs.fsyncSync(fd);
      } finally {
        fs.closeSync(fd);
      }
      const empreinte = fileDigest(h);
      if (old) {
        const copy = ctx.journal.newCopyPath();
        keepFileCopy(r.abs, copy.abs, old);
        try {
          record({ op: 'modification', path: r.rel, type: 'file', copie: copy.rel, empreinte, inode: inodeOf(old) });
        } catch (err) {
          removeTree(copy.abs);
          throw err;
        }
        fs.renameSync(tmp, r.abs);
      } else {
        record({ op: 'creation', path: r.rel, type: 'file', empreinte });
        publishNew(tmp, r.abs, r.rel);
      }
      return { path: r.rel, created: !old, size, createdFolders };
    } finally {
      fs.rmSync(tmp, { force: true });
    }
  });
}

export function mkdir(req) {
  const args = req.args;
  const relArg = text(args, 'path');
  const parents = flag(args, 'parents', true);
  const ctx = context(req);
  const r = resolveInside(ctx.root, relArg);
  if (r.stat) {
    if (!r.stat.isDirectory()) fail(`Un fichier porte déjà ce nom : ${quote(r.rel)}`);
    return { path: r.rel, created: false, createdFolders: [] };
  }
  return transaction(ctx, r.rel, (record) => {
    const createdFolders = makeFolders(ctx, record, r, parents, true);
    return { path: r.rel, created: true, createdFolders };
  });
}

// The checks that copy and move share; "to" names the new item itself, not a folder to put it in.
function pair(req, verb) {
  const args = req.args;
  const fromArg = text(args, 'from');
  const toArg = text(args, 'to');
  const overwrite = flag(args, 'overwrite', false);
  const parents = flag(args, 'parents', true);
  const ctx = context(req);
  const src = resolveInside(ctx.root, fromArg);
  if (src.rel === '.') fail(SELF_MOVE);
  if (!src.stat) fail(`Fichier ou dossier introuvable : ${quote(src.rel)}`);
  const dst = resolveInside(ctx.root, toArg);
  if (dst.rel === '.') fail(SELF_MOVE);
  if (dst.rel === src.rel) fail('La source et la destination sont identiques');
  if (dst.rel.startsWith(`${src.rel}/`)) fail(`Impossible de ${verb} un dossier à l'intérieur de lui-même`);
  if (dst.stat && !overwrite) existsAlready(dst.rel);
  return { ctx, src, dst, parents };
}

export function copy(req) {
  const { ctx, src, dst, parents } = pair(req, 'copier');
  const type = kindOf(src.stat);
  if (type !== 'file' && type !== 'dir') fail(`Ce n'est ni un fichier ni un dossier : ${quote(src.rel)}`);
  return transaction(ctx, dst.rel, (record) => {
    const createdFolders = makeFolders(ctx, record, dst, parents, false);
    const tmp = tempSibling(dst.abs);
    try {
      const done = copyTree(src.abs, tmp, { exact: false });
      if (dst.stat) putAside(ctx, record, dst);
      record({ op: 'copy', from: src.rel, to: dst.rel, type, empreinte: done.fp });
      if (type === 'file') publishNew(tmp, dst.abs, dst.rel);
      else fs.renameSync(tmp, dst.abs);
      return {
        from: src.rel,
        to: dst.rel,
        type,
        files: done.files,
        folders: done.folders,
        bytes: done.bytes,
        skipped: done.skipped.slice(0, MAX_SKIPPED).map((p) => (p === '.' ? src.rel : `${src.rel}/${p}`)),
        skippedCount: done.skipped.length,
        replaced: Boolean(dst.stat),
        createdFolders,
      };
    } finally {
      removeTree(tmp);
    }
  });
}

export function move(req) {
  const { ctx, src, dst, parents } = pair(req, 'déplacer');
  if (dst.stat && src.rel.startsWith(`${dst.rel}/`)) fail('La destination contient la source : remplacement impossible');
  return transaction(ctx, dst.rel, (record) => {
    const createdFolders = makeFolders(ctx, record, dst, parents, false);
    if (dst.stat) putAside(ctx, record, dst);
    record({ op: 'move', from: src.rel, to: dst.rel, type: kindOf(src.stat), inode: inodeOf(src.stat) });
    try {
      fs.renameSync(src.abs, dst.abs);
    } catch (err) {
      if (err.code === 'EXDEV') fail('Déplacement impossible entre deux disques : copiez puis supprimez');
      throw err;
    }
    return { from: src.rel, to: dst.rel, type: kindOf(src.stat), replaced: Boolean(dst.stat), createdFolders };
  });
}

export function remove(req) {
  const args = req.args;
  const relArg = text(args, 'path');
  const recursive = flag(args, 'recursive', false);
  const ctx = context(req);
  const r = resolveInside(ctx.root, relArg);
  if (r.rel === '.') fail(SELF_DELETE);
  if (!r.stat) fail(`Fichier ou dossier introuvable : ${quote(r.rel)}`);
  if (r.stat.isDirectory() && !recursive && !isEmptyDir(r.abs)) {
    fail(`Le dossier n'est pas vide : ${quote(r.rel)} (ajoutez "recursive": true pour le supprimer avec son contenu)`);
  }
  return transaction(ctx, r.rel, (record) => {
    putAside(ctx, record, r);
    return { path: r.rel, type: kindOf(r.stat) };
  });
}
