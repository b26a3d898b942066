// The parts of a ZIP archive (an OOXML file) as its central directory lists them, and how many
// bytes they really expand to, counted while inflating and given up past a bound, so that a small
// file holding gigabytes of XML is refused before anything opens it.
import fs from 'node:fs';
import zlib from 'node:zlib';
import { pipeline } from 'node:stream/promises';
import { readAt } from './read-at.mjs';

const END = 0x06054b50;
const END64 = 0x06064b50;
const LOCATOR64 = 0x07064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const TAIL = 65536 + 22;
const MAX_ENTRIES = 100000;

class Damaged extends Error {}

const need = (ok) => {
  if (!ok) throw new Damaged();
};

// Where the central directory is, and how many entries it holds, ZIP64 included.
function directory(fd, size) {
  const tailStart = Math.max(0, size - TAIL);
  const tail = readAt(fd, Math.min(size, TAIL), tailStart);
  let at = -1;
  for (let i = tail.length - 22; i >= 0; i--) {
    if (tail.readUInt32LE(i) === END) {
      at = i;
      break;
    }
  }
  need(at >= 0);
  let count = tail.readUInt16LE(at + 10);
  let length = tail.readUInt32LE(at + 12);
  let offset = tail.readUInt32LE(at + 16);
  if (at >= 20 && tail.readUInt32LE(at - 20) === LOCATOR64) {
    const end64 = readAt(fd, 56, Number(tail.readBigUInt64LE(at - 12)));
    need(end64.length === 56 && end64.readUInt32LE(0) === END64);
    count = Number(end64.readBigUInt64LE(32));
    length = Number(end64.readBigUInt64LE(40));
    offset = Number(end64.readBigUInt64LE(48));
  }
  need(count <= MAX_ENTRIES && offset + length <= size);
  return { count, length, offset };
}

// The sizes a ZIP64 extra field holds in place of those marked 0xffffffff.
function zip64Sizes(extra, entry) {
  for (let at = 0; at + 4 <= extra.length; at += 4 + extra.readUInt16LE(at + 2)) {
    if (extra.readUInt16LE(at) !== 1) continue;
    let p = at + 4;
    const take = () => {
      need(p + 8 <= extra.length);
      const v = Number(extra.readBigUInt64LE(p));
      p += 8;
      return v;
    };
    if (entry.size === 0xffffffff) entry.size = take();
    if (entry.compressed === 0xffffffff) entry.compressed = take();
    if (entry.offset === 0xffffffff) entry.offset = take();
  }
}

// The parts listed by the archive open as `fd`: name, method, sizes and where each begins;
// null when the archive's directory cannot be read.
export function zipParts(fd, size) {
  try {
    const { count, length, offset } = directory(fd, size);
    const buf = readAt(fd, length, offset);
    const parts = [];
    let at = 0;
    for (let i = 0; i < count; i++) {
      need(at + 46 <= buf.length && buf.readUInt32LE(at) === CENTRAL);
      const nameLength = buf.readUInt16LE(at + 28);
      const extraLength = buf.readUInt16LE(at + 30);
      const commentLength = buf.readUInt16LE(at + 32);
      need(at + 46 + nameLength + extraLength <= buf.length);
      const part = {
        name: buf.subarray(at + 46, at + 46 + nameLength).toString('utf8'),
        method: buf.readUInt16LE(at + 10),
        compressed: buf.readUInt32LE(at + 20),
        size: buf.readUInt32LE(at + 24),
        offset: buf.readUInt32LE(at + 42),
      };
      zip64Sizes(buf.subarray(at + 46 + nameLength, at + 46 + nameLength + extraLength), part);
      parts.push(part);
      at += 46 + nameLength + extraLength + commentLength;
    }
    return parts;
  } catch (err) {
    if (err instanceof Damaged || err instanceof RangeError) return null;
    throw err;
  }
}

// Counts the bytes part `part` of the archive at `file` expands to, adding them to `counted`
// and stopping as soon as the total passes `bound`.
async function inflated(file, fd, part, counted, bound) {
  const local = readAt(fd, 30, part.offset);
  need(local.length === 30 && local.readUInt32LE(0) === LOCAL);
  const start = part.offset + 30 + local.readUInt16LE(26) + local.readUInt16LE(28);
  if (part.method === 0 || part.compressed === 0) {
    counted.total += part.method === 0 ? part.compressed : 0;
    return;
  }
  need(part.method === 8);
  const source = fs.createReadStream(file, { start, end: start + part.compressed - 1, highWaterMark: 1 << 16 });
  const inflate = zlib.createInflateRaw();
  const stop = new AbortController();
  inflate.on('data', (chunk) => {
    counted.total += chunk.length;
    if (counted.total > bound) stop.abort();
  });
  try {
    await pipeline(source, inflate, { signal: stop.signal });
  } catch (err) {
    if (stop.signal.aborted) return;
    if (err.code?.startsWith('Z_') || err.code === 'ERR_STREAM_PREMATURE_CLOSE') throw new Damaged();
    throw err;
  }
}

// What the parts of the archive expand to, declared and counted: 'damaged' when a part cannot be
// inflated, 'too large' once either total passes `bound`, else the count of bytes.
export async function expansion(file, parts, bound) {
  const declared = parts.reduce((sum, p) => sum + p.size, 0);
  if (declared > bound) return 'too large';
  const fd = fs.openSync(file, 'r');
  const counted = { total: 0 };
  try {
    for (const part of parts) {
      await inflated(file, fd, part, counted, bound);
      if (counted.total > bound) return 'too large';
    }
    return counted.total;
  } catch (err) {
    if (err instanceof Damaged) return 'damaged';
    throw err;
  } finally {
    fs.closeSync(fd);
  }
}
