// What a file really is, told from its own structure before anything opens it, so that a file
// that is not an Office document, an encrypted or damaged one, one of another kind under a
// misleading name, or an archive that expands past what the worker and the engine can hold gets a
// clear French error instead of the engine's silence.
import fs from 'node:fs';
import path from 'node:path';
import { fail, quote } from '../lib/errors.mjs';
import { expansion, zipParts } from './archive.mjs';
import { streamHead } from './cfb.mjs';
import { readAt } from './read-at.mjs';

const ZIP = Buffer.from([0x50, 0x4b, 0x03, 0x04]);
const CFB = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
const ENCRYPTED = Buffer.from('EncryptionInfo', 'utf16le');
const OOXML = new Set(['.xlsx', '.xlsm', '.xlsb', '.docx', '.pptx']);
const LEGACY = new Set(['.xls', '.doc', '.ppt']);
// All the parts of an OOXML file together, once inflated: far beyond any workbook the engine
// reads within an action's deadline, and refused before the engine spends minutes and gigabytes.
export const MAX_EXPANDED = 512 * 1024 * 1024;

// The folder of an OOXML package's main part tells its kind, whatever its name says.
const PACKAGES = [
  { folder: 'xl/', label: 'un classeur', content: "celui d'un classeur", ext: '.xlsx', names: ['.xlsx', '.xlsm', '.xlsb'] },
  { folder: 'word/', label: 'un document texte', content: "celui d'un document texte", ext: '.docx', names: ['.docx'] },
  { folder: 'ppt/', label: 'une présentation', content: "celui d'une présentation", ext: '.pptx', names: ['.pptx'] },
];
// BIFF8 records: a workbook stream begins with BOF, and FILEPASS follows it when it is encrypted.
const BOF = 0x0809;
const FILEPASS = 0x002f;

export const WORKBOOKS = ['.xlsx', '.xlsm', '.xls'];

const encrypted = (rel) => fail(`Fichier protégé par un mot de passe : ${quote(rel)} (retirez la protection dans Office, puis réessayez)`);
const damaged = (rel) => fail(`Fichier Office endommagé : ${quote(rel)} (archive ZIP incomplète ou illisible)`);
const unknown = (rel, ext) => fail(`Ce n'est pas un fichier Office valide : ${quote(rel)} (contenu non reconnu pour un ${ext})`);

// A package laid out otherwise than these three is left to the reader that opens it.
function checkPackageKind(parts, ext) {
  const owner = PACKAGES.find((p) => p.names.includes(ext));
  if (parts.some((p) => p.name.startsWith(owner.folder))) return;
  const actual = PACKAGES.find((p) => parts.some((part) => part.name.startsWith(p.folder)));
  if (actual) fail(`Ce fichier n'est pas ${owner.label} : son contenu est ${actual.content} ; donnez-lui l'extension ${actual.ext}, puis réessayez.`);
}

async function checkPackage(abs, rel, ext, fd, size) {
  const parts = zipParts(fd, size);
  if (!parts) damaged(rel);
  checkPackageKind(parts, ext);
  const expanded = await expansion(abs, parts, MAX_EXPANDED);
  if (expanded === 'damaged') damaged(rel);
  if (expanded === 'too large') {
    fail(`Fichier Office trop volumineux une fois décompressé : ${quote(rel)} (plus de 512 Mo de contenu ; découpez-le en plusieurs fichiers, puis réessayez)`);
  }
}

function isEncryptedWorkbook(fd, size) {
  const head = streamHead(fd, size, 'Workbook');
  if (!head || head.length < 8 || head.readUInt16LE(0) !== BOF) return false;
  const next = 4 + head.readUInt16LE(2);
  return next + 2 <= head.length && head.readUInt16LE(next) === FILEPASS;
}

// Checks the file at `abs` (a private copy) against its extension; `rel` names it in errors.
export async function checkOfficeFile(abs, rel, allowed) {
  const ext = path.extname(rel).toLowerCase();
  if (!allowed.includes(ext)) fail(`Format non pris en charge : ${quote(rel)} (attendu : ${allowed.join(', ')})`);
  const fd = fs.openSync(abs, 'r');
  try {
    const size = fs.fstatSync(fd).size;
    const head = readAt(fd, 8, 0);
    if (OOXML.has(ext)) {
      if (head.subarray(0, 4).equals(ZIP)) {
        await checkPackage(abs, rel, ext, fd, size);
        return ext;
      }
      if (head.equals(CFB) && readAt(fd, Math.min(size, 8 << 20), 0).includes(ENCRYPTED)) encrypted(rel);
      unknown(rel, ext);
    }
    if (LEGACY.has(ext) && !head.equals(CFB)) unknown(rel, ext);
    if (ext === '.xls' && isEncryptedWorkbook(fd, size)) encrypted(rel);
    return ext;
  } finally {
    fs.closeSync(fd);
  }
}
