// What a file really is, told from its first and last bytes before anything opens it, so that
// a file that is not an Office document, an encrypted one or a damaged archive gets a clear
// French error instead of the engine's silence.
import fs from 'node:fs';
import path from 'node:path';
import { fail, quote } from '../lib/errors.mjs';

const ZIP = Buffer.from([0x50, 0x4b, 0x03, 0x04]);
const ZIP_END = Buffer.from([0x50, 0x4b, 0x05, 0x06]);
const CFB = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
const ENCRYPTED = Buffer.from('EncryptionInfo', 'utf16le');
const OOXML = new Set(['.xlsx', '.xlsm', '.xlsb', '.docx', '.pptx']);
const LEGACY = new Set(['.xls', '.doc', '.ppt']);
const TAIL = 65536 + 22;

export const WORKBOOKS = ['.xlsx', '.xlsm', '.xls'];

function readAt(fd, length, position) {
  const buf = Buffer.alloc(length);
  const n = fs.readSync(fd, buf, 0, length, position);
  return buf.subarray(0, n);
}

// Checks the file at `abs` (a private copy) against its extension; `rel` names it in errors.
export function checkOfficeFile(abs, rel, allowed) {
  const ext = path.extname(rel).toLowerCase();
  if (!allowed.includes(ext)) fail(`Format non pris en charge : ${quote(rel)} (attendu : ${allowed.join(', ')})`);
  const fd = fs.openSync(abs, 'r');
  try {
    const size = fs.fstatSync(fd).size;
    const head = readAt(fd, 8, 0);
    if (OOXML.has(ext)) {
      if (head.subarray(0, 4).equals(ZIP)) {
        const tail = readAt(fd, Math.min(size, TAIL), Math.max(0, size - TAIL));
        if (tail.lastIndexOf(ZIP_END) < 0) fail(`Fichier Office endommagé : ${quote(rel)} (archive ZIP incomplète ou illisible)`);
        return ext;
      }
      if (head.equals(CFB)) {
        const whole = readAt(fd, Math.min(size, 8 << 20), 0);
        if (whole.includes(ENCRYPTED)) {
          fail(`Fichier protégé par un mot de passe : ${quote(rel)} (retirez la protection dans Office, puis réessayez)`);
        }
      }
      fail(`Ce n'est pas un fichier Office valide : ${quote(rel)} (contenu non reconnu pour un ${ext})`);
    }
    if (LEGACY.has(ext) && !head.equals(CFB)) fail(`Ce n'est pas un fichier Office valide : ${quote(rel)} (contenu non reconnu pour un ${ext})`);
    return ext;
  } finally {
    fs.closeSync(fd);
  }
}
