// The archive a deployment sends, written by the worker itself: ustar headers (owner 0, no owner
// names) with a pax extended header for what ustar cannot hold, which GNU tar and bsdtar extract.
const BLOCK = 512;
const NAME_BYTES = 100;
// Eleven octal digits: the largest size or time a ustar field holds.
const OCTAL_MAX = 8 ** 11 - 1;
const PAX_NAME = './PaxHeaders/entree';

// Two zero blocks end an archive.
export const END = Buffer.alloc(BLOCK * 2);

// Zero bytes that complete a file's content of `size` bytes to a whole block.
export const padding = (size) => Buffer.alloc((BLOCK - (size % BLOCK)) % BLOCK);

function ustar(name, type, { mode, size, mtime }) {
  const h = Buffer.alloc(BLOCK);
  h.write(name, 0, NAME_BYTES);
  const octal = (value, offset, width) => h.write(`${value.toString(8).padStart(width - 1, '0')}\0`, offset, width, 'latin1');
  octal(mode & 0o7777, 100, 8);
  octal(0, 108, 8);
  octal(0, 116, 8);
  octal(size, 124, 12);
  octal(mtime, 136, 12);
  h.fill(0x20, 148, 156);
  h.write(type, 156, 1, 'latin1');
  h.write('ustar\u000000', 257, 8, 'latin1');
  let sum = 0;
  for (const byte of h) sum += byte;
  h.write(`${sum.toString(8).padStart(6, '0')}\0 `, 148, 8, 'latin1');
  return h;
}

// One "<length> <key>=<value>\n" record, whose length counts its own digits.
function record(key, value) {
  const body = ` ${key}=${value}\n`;
  const n = Buffer.byteLength(body);
  let length = n + String(n).length;
  if (String(length).length !== String(n).length) length = n + String(length).length;
  return `${length}${body}`;
}

// The header blocks of one entry: `name` is the archive path ("./a/b", folders ending in "/"),
// `type` "0" for a file or "5" for a folder. A name longer than ustar's field or not ASCII, a
// size or a time out of its fields go into a pax header first, in UTF-8 as pax wants.
export function header(name, type, { mode, size = 0, mtime }) {
  const records = [];
  if (Buffer.byteLength(name) > NAME_BYTES || !/^[\x20-\x7e]*$/.test(name)) records.push(record('path', name));
  if (size > OCTAL_MAX) records.push(record('size', size));
  if (mtime < 0 || mtime > OCTAL_MAX) records.push(record('mtime', mtime));
  const own = ustar(name, type, { mode, size: size > OCTAL_MAX ? 0 : size, mtime: Math.min(Math.max(mtime, 0), OCTAL_MAX) });
  if (!records.length) return own;
  const pax = Buffer.from(records.join(''));
  return Buffer.concat([ustar(PAX_NAME, 'x', { mode: 0o644, size: pax.length, mtime: 0 }), pax, padding(pax.length), own]);
}
