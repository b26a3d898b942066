import fs from 'node:fs';
import { kindOf, locate, withRoot } from './confine.mjs';
import { openForRead } from './folder.mjs';
import { choice, integer, text } from './args.mjs';
import { fail, frenchText, quote } from './errors.mjs';
import { PAYLOAD_BUDGET, fitUtf8 } from './reply.mjs';

const MAX_UTF8_READ = 100000;
// 90000 bytes make 120000 Base64 characters, which fits the reply with its other keys.
const MAX_BASE64_READ = 90000;

function existing(root, rel) {
  const place = locate(root, rel);
  if (!place.stat) fail(`Fichier ou dossier introuvable : ${quote(place.rel)}`);
  return place;
}

const iso = (st) => new Date(Number(st.mtimeNs / 1000000n)).toISOString();

export const read = (req) => withRoot(req.root, (root) => readIn(root, req.args));

function readIn(root, args) {
  const r = existing(root, text(args, 'path'));
  const encoding = choice(args, 'encoding', 'utf8', ['utf8', 'base64']);
  const offset = integer(args, 'offset', 0, 0, Number.MAX_SAFE_INTEGER);
  const cap = encoding === 'utf8' ? MAX_UTF8_READ : MAX_BASE64_READ;
  const length = integer(args, 'length', cap, 0, Number.MAX_SAFE_INTEGER);
  if (r.stat.isDirectory()) fail(`Ce chemin est un dossier : ${quote(r.rel)} (utilisez files.list)`);
  if (!r.stat.isFile()) fail(`Ce n'est pas un fichier ordinaire : ${quote(r.rel)}`);

  const { fd, st } = openForRead(r.parent, r.name);
  let buf;
  let size;
  let lossy = false;
  try {
    size = Number(st.size);
    const want = Math.min(length, cap);
    // A few bytes beyond the wanted length let the last character be seen whole.
    const span = Math.max(0, Math.min(want + (encoding === 'utf8' ? 3 : 0), size - offset));
    // Only the bytes read are ever sent, so the buffer need not be cleared first.
    buf = Buffer.allocUnsafe(span);
    let got = 0;
    while (got < span) {
      const n = fs.readSync(fd, buf, got, span - got, offset + got);
      if (n === 0) break;
      got += n;
    }
    buf = buf.subarray(0, got);
    if (encoding === 'utf8') {
      const fit = fitUtf8(buf, want, PAYLOAD_BUDGET, offset + got >= size);
      buf = buf.subarray(0, fit.bytes);
      lossy = fit.lossy;
    } else {
      buf = buf.subarray(0, want);
    }
  } finally {
    fs.closeSync(fd);
  }
  const end = offset + buf.length;
  const truncated = end < size;
  const result = {
    path: r.rel,
    encoding,
    content: buf.toString(encoding),
    offset,
    length: buf.length,
    size,
    mtime: iso(st),
    truncated,
    nextOffset: truncated ? end : null,
  };
  if (encoding === 'utf8') result.lossy = lossy;
  return result;
}

export const list = (req) => withRoot(req.root, (root) => listIn(root, req.args));

function listIn(root, args) {
  const r = existing(root, text(args, 'path', '.'));
  const depth = integer(args, 'depth', 1, 1, 20);
  const offset = integer(args, 'offset', 0, 0, Number.MAX_SAFE_INTEGER);
  const limit = integer(args, 'limit', 500, 1, 2000);
  if (!r.stat.isDirectory()) fail(`Ce n'est pas un dossier : ${quote(r.rel)}`);

  const entries = [];
  let seen = 0;
  let used = 2;
  let truncated = false;

  // Depth first, names in code-unit order, so that a page boundary is stable between calls.
  // Hidden folders are listed but not entered; each folder is entered through its held
  // parent. Returns false once the page is full.
  const walk = (dir, rel, dirents, level) => {
    for (const d of dirents) {
      const childRel = rel === '.' ? d.name : `${rel}/${d.name}`;
      let sub = null;
      let inner = null;
      let problem = null;
      if (d.isDirectory() && level < depth && !d.name.startsWith('.')) {
        try {
          sub = dir.open(d.name);
          inner = sub.entries();
        } catch (err) {
          sub?.close();
          sub = null;
          problem = frenchText(err);
        }
      }
      try {
        if (seen >= offset) {
          if (entries.length >= limit) {
            truncated = true;
            return false;
          }
          let st;
          try {
            st = dir.lstat(d.name);
          } catch {
            st = null;
          }
          if (!st) continue;
          const entry = { path: childRel, type: kindOf(st), mtime: iso(st) };
          if (st.isFile()) entry.size = Number(st.size);
          if (problem) entry.error = problem;
          const cost = Buffer.byteLength(JSON.stringify(entry)) + 1;
          if (used + cost > PAYLOAD_BUDGET) {
            truncated = true;
            return false;
          }
          used += cost;
          entries.push(entry);
        }
        seen += 1;
        if (inner && !walk(sub, childRel, inner, level + 1)) return false;
      } finally {
        sub?.close();
      }
    }
    return true;
  };
  const top = r.openSelf();
  walk(top, r.rel, top.entries(), 1);
  return {
    path: r.rel,
    depth,
    offset,
    entries,
    count: entries.length,
    truncated,
    nextOffset: truncated ? offset + entries.length : null,
  };
}
