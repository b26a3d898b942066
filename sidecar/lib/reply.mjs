import { isUtf8 } from 'node:buffer';

export const MAX_REPLY_BYTES = 128000;

// Room left for the variable part of a reply (file content, listing entries) once the
// fixed keys and echoed paths (at most 512 bytes each, escaped) are counted.
export const PAYLOAD_BUDGET = 118000;

export const TOO_LARGE =
  'Réponse du pilote trop volumineuse (plus de 128000 octets) : demandez une partie plus petite.';

// One line, newline included, never above the bound the desktop accepts.
export function encodeReply(reply) {
  const line = `${JSON.stringify(reply)}\n`;
  // A UTF-16 unit never takes more than 3 bytes, so a short line needs no count.
  if (line.length * 3 <= MAX_REPLY_BYTES || Buffer.byteLength(line) <= MAX_REPLY_BYTES) return line;
  return `${JSON.stringify({ ok: false, error: TOO_LARGE })}\n`;
}

// Bytes that one character takes inside a JSON string as JSON.stringify writes it.
function escapedSize(byte) {
  if (byte === 0x22 || byte === 0x5c) return 2;
  if (byte === 0x08 || byte === 0x09 || byte === 0x0a || byte === 0x0c || byte === 0x0d) return 2;
  return byte < 0x20 ? 6 : 1;
}

function sequenceLength(buf, i) {
  const b = buf[i];
  let len;
  let lo = 0x80;
  let hi = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) len = 2;
  else if (b >= 0xe0 && b <= 0xef) {
    len = 3;
    if (b === 0xe0) lo = 0xa0;
    if (b === 0xed) hi = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    len = 4;
    if (b === 0xf0) lo = 0x90;
    if (b === 0xf4) hi = 0x8f;
  } else return { len: -1 };
  if (i + len > buf.length) return { len, incomplete: true };
  if (buf[i + 1] < lo || buf[i + 1] > hi) return { len: -1 };
  for (let k = 2; k < len; k++) if (buf[i + k] < 0x80 || buf[i + k] > 0xbf) return { len: -1 };
  return { len };
}

// How many bytes of `buf` (at most `maxBytes`, but never less than one whole character) can be
// sent as a JSON string within `budget` bytes; the cut falls on a character boundary. Bytes
// that are not UTF-8 count as the replacement character they become. `atEnd` says whether
// the file ends with `buf`, so that a character cut by the read itself is not invalid.
export function fitUtf8(buf, maxBytes, budget, atEnd) {
  if (maxBytes === 0) return { bytes: 0, lossy: false };
  // Whole valid characters that cannot exceed the budget even escaped are all taken, as the
  // walk below would take them, without visiting each byte in JavaScript; like the walk, the
  // character that stops it counts for `lossy`.
  const whole = Math.min(maxBytes, buf.length);
  if (2 + 6 * whole <= budget && isUtf8(buf.subarray(0, whole))) {
    if (whole === buf.length || buf[whole] < 0x80) return { bytes: whole, lossy: false };
    const next = sequenceLength(buf, whole);
    return { bytes: whole, lossy: next.len < 0 || (next.incomplete === true && atEnd) };
  }
  let i = 0;
  let cost = 2;
  let lossy = false;
  while (i < buf.length) {
    let len;
    let c;
    if (buf[i] < 0x80) {
      len = 1;
      c = escapedSize(buf[i]);
    } else {
      const s = sequenceLength(buf, i);
      if (s.incomplete && !atEnd) break;
      if (s.len < 0 || s.incomplete) {
        len = 1;
        c = 3;
        lossy = true;
      } else {
        len = s.len;
        c = len;
      }
    }
    if (i > 0 && (i + len > maxBytes || cost + c > budget)) break;
    cost += c;
    i += len;
  }
  return { bytes: i, lossy };
}
