// Real Office files for the tests, written with exceljs into a test's folder.
import fs from 'node:fs';
import path from 'node:path';
import { createHash } from 'node:crypto';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import ExcelJS from 'exceljs';
import { missionRequest, tempDirs, Worker } from './helpers.mjs';

export const SALES = [
  ['Région', 'Produit', 'Montant'],
  ['Nord', 'A', 10],
  ['Sud', 'B', 20],
  ['Nord', 'B', 30],
  ['Est', 'A', 40],
];

// A workbook whose formulas carry stale cached results (999, "périmé"), as a program that does
// not compute would leave them.
export async function salesWorkbook(file) {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Ventes');
  for (const row of SALES) ws.addRow(row);
  ws.getCell('E1').value = { formula: 'SUM(C2:C5)', result: 999 };
  ws.getCell('E2').value = { formula: 'IF(C2>5,"grand","petit")', result: 'périmé' };
  wb.addWorksheet('Notes').getCell('A1').value = 'à lire';
  await wb.xlsx.writeFile(file);
  return file;
}

// Values that are easy to misread: constant booleans and a formula counting them, errors, a
// time whose serial a .xlsx keeps a hair short of its second, a text that looks like a formula
// and a formula that is an error constant.
export async function trickyWorkbook(file) {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Valeurs');
  ws.addRow(['Actif', 'Erreur', 'Heure', 'Texte']);
  const errors = [['NA()', '#N/A'], ['1/0', '#DIV/0!'], ['NA()', '#N/A'], ['1/0', '#DIV/0!']];
  errors.forEach(([formula, error], i) => {
    ws.getCell(i + 2, 1).value = i % 2 === 0;
    ws.getCell(i + 2, 2).value = { formula, result: { error } };
  });
  ws.getCell('A6').value = { formula: 'COUNTIF(A2:A5,TRUE)', result: 2 };
  // 2026-01-31T23:59:59 with fifteen significant digits, as Excel writes it.
  ws.getCell('C2').value = 46053.9999884259;
  ws.getCell('C2').numFmt = 'yyyy-mm-dd hh:mm:ss';
  ws.getCell('D2').value = '=texte';
  ws.getCell('D3').value = { formula: '#REF!', result: { error: '#REF!' } };
  await wb.xlsx.writeFile(file);
  return file;
}

// `rows` rows of four columns written in a stream, so the test process never holds them.
export async function bigWorkbook(file, rows) {
  const wb = new ExcelJS.stream.xlsx.WorkbookWriter({ filename: file, useSharedStrings: false });
  const ws = wb.addWorksheet('Données');
  ws.addRow(['Numéro', 'Libellé', 'Valeur', 'Catégorie']).commit();
  for (let i = 1; i <= rows; i++) ws.addRow([i, `ligne ${i}`, i * 2, `c${i % 7}`]).commit();
  await ws.commit();
  await wb.commit();
  return file;
}

export const sha256 = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');

export async function readBack(file) {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.readFile(file);
  return wb;
}

// The parts inside an OOXML (zip) file, read from its central directory: name, method, sizes
// and where each local header lies.
function zipDirectory(buf) {
  const end = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const parts = [];
  for (let i = 0; i < count; i++) {
    const nameLen = buf.readUInt16LE(at + 28);
    const extra = buf.readUInt16LE(at + 30);
    const comment = buf.readUInt16LE(at + 32);
    parts.push({
      name: buf.subarray(at + 46, at + 46 + nameLen).toString('utf8'),
      method: buf.readUInt16LE(at + 10),
      size: buf.readUInt32LE(at + 20),
      header: buf.readUInt32LE(at + 42),
    });
    at += 46 + nameLen + extra + comment;
  }
  return parts;
}

export const zipEntries = (file) => zipDirectory(fs.readFileSync(file)).map((p) => p.name);

// The text of one part, read without the engine, as another program would read the file.
export function zipText(file, name) {
  const buf = fs.readFileSync(file);
  const part = zipDirectory(buf).find((p) => p.name === name);
  assert.ok(part, `${name} absent de ${file}`);
  const start = part.header + 30 + buf.readUInt16LE(part.header + 26) + buf.readUInt16LE(part.header + 28);
  const data = buf.subarray(start, start + part.size);
  return (part.method === 8 ? zlib.inflateRawSync(data) : data).toString('utf8');
}

// `size` spaces deflated, as an archive's part holds them: a few hundred kilobytes for hundreds of megabytes.
export async function blankDeflated(size) {
  const deflate = zlib.createDeflateRaw({ level: 9 });
  const chunks = [];
  deflate.on('data', (c) => chunks.push(c));
  const done = new Promise((resolve, reject) => deflate.on('end', resolve).on('error', reject));
  const block = Buffer.alloc(1 << 20, 0x20);
  let crc = 0;
  for (let left = size; left > 0; left -= block.length) {
    const piece = block.subarray(0, Math.min(left, block.length));
    crc = zlib.crc32(piece, crc);
    if (!deflate.write(piece)) await new Promise((resolve) => deflate.once('drain', resolve));
  }
  deflate.end();
  await done;
  return { data: Buffer.concat(chunks), crc, size };
}

// Writes `file` as the archive `from` with one more part `name` holding `part` (see blankDeflated),
// whose sizes the archive declares as `declared` (an archive may lie about them).
export function withExtraPart(from, file, name, part, declared = part.size) {
  const buf = fs.readFileSync(from);
  const end = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = buf.readUInt16LE(end + 10);
  const directorySize = buf.readUInt32LE(end + 12);
  const directoryAt = buf.readUInt32LE(end + 16);
  const nameBytes = Buffer.from(name, 'utf8');
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(part.crc, 14);
  local.writeUInt32LE(part.data.length, 18);
  local.writeUInt32LE(declared, 22);
  local.writeUInt16LE(nameBytes.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(part.crc, 16);
  central.writeUInt32LE(part.data.length, 20);
  central.writeUInt32LE(declared, 24);
  central.writeUInt16LE(nameBytes.length, 28);
  central.writeUInt32LE(directoryAt, 42);
  const tail = Buffer.from(buf.subarray(end, end + 22));
  const added = 30 + nameBytes.length + part.data.length;
  tail.writeUInt16LE(count + 1, 8);
  tail.writeUInt16LE(count + 1, 10);
  tail.writeUInt32LE(directorySize + 46 + nameBytes.length, 12);
  tail.writeUInt32LE(directoryAt + added, 16);
  const directory = buf.subarray(directoryAt, directoryAt + directorySize);
  fs.writeFileSync(file, Buffer.concat([buf.subarray(0, directoryAt), local, nameBytes, part.data, directory, central, nameBytes, tail]));
  return file;
}

export const inFolder = (dirs, rel) => path.join(dirs.root, rel);

// Converts `file` with LibreOffice's own command line (a private profile in `work`), for formats
// the worker does not write, such as .doc.
export function convertWithSoffice(file, extension, work) {
  execFileSync(
    'soffice',
    [`-env:UserInstallation=${pathToFileURL(path.join(work, 'profil-conversion'))}`, '--headless', '--convert-to', extension, '--outdir', path.dirname(file), file],
    { stdio: 'ignore' },
  );
  return file.replace(/\.[^.]+$/, `.${extension}`);
}

// One worker for a whole test file, as one mission: the engine starts on the first request and
// stays warm. `setUp(t)` gives a fresh folder holding the sales workbook and a way to ask in it.
export function workbookMission() {
  const mission = { worker: null };
  before(() => {
    mission.worker = new Worker();
  });
  after(() => mission.worker.finish());
  mission.setUp = async (t) => {
    const dirs = tempDirs(t);
    await salesWorkbook(inFolder(dirs, 'ventes.xlsx'));
    return { dirs, ask: (action, args) => mission.worker.request(missionRequest(dirs, action, args)) };
  };
  return mission;
}

// The result of a reply that must have succeeded.
export function ok(reply) {
  assert.equal(reply.ok, true, reply.error);
  return reply.result;
}
