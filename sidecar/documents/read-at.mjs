// Bytes of a file open as `fd` from `position`: `length` of them, or fewer where the file ends.
import fs from 'node:fs';

export function readAt(fd, length, position) {
  const buf = Buffer.alloc(length);
  const n = fs.readSync(fd, buf, 0, length, position);
  return buf.subarray(0, n);
}
