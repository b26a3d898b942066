// document.inspect: what a document holds, for an agent deciding what to read or change next:
// the sheets of a workbook (with charts, pivot tables, macros), the slides of a presentation,
// the text of a Word document (paged).
import { choice, integer } from '../lib/args.mjs';
import { PAYLOAD_BUDGET, fitUtf8 } from '../lib/reply.mjs';
import { run } from './engine.mjs';
import { fitPage, pageEnd } from './page.mjs';
import { readable } from './reading.mjs';

const KINDS = ['.xlsx', '.xlsm', '.xls', '.docx', '.doc', '.pptx', '.ppt'];
const TEXT_LIMIT = 100000;

// A .docx is read by mammoth, in the worker's heap: larger ones, and .doc, go to the engine,
// which sends only the part asked for.
const MAMMOTH_LIMIT = 10 * 1024 * 1024;

async function wordPart(file, ext, key, format, fileSize, offset, length) {
  if (ext === '.docx' && fileSize <= MAMMOTH_LIMIT) {
    const { default: mammoth } = await import('mammoth');
    const read = format === 'markdown' ? mammoth.convertToMarkdown : mammoth.extractRawText;
    const all = Buffer.from((await read({ path: file })).value, 'utf8');
    return { part: all.subarray(offset, offset + length), size: all.length };
  }
  const { text: part, size } = await run('text_info', { path: file, key, offset, length });
  return { part: Buffer.from(part, 'utf8'), size };
}

function textPage({ part, size }, offset, length) {
  const { bytes } = fitUtf8(part, length, PAYLOAD_BUDGET, offset + part.length >= size);
  const end = offset + bytes;
  return {
    text: part.subarray(0, bytes).toString('utf8'),
    offset,
    length: bytes,
    size,
    truncated: end < size,
    nextOffset: end < size ? end : null,
  };
}

export async function inspect(req) {
  const args = req.args;
  const { source, file, key, ext } = await readable(req, KINDS);
  const base = { path: source.rel, fileSize: Number(source.stat.size) };
  if (ext.startsWith('.xls')) {
    const offset = integer(args, 'offset', 0, 0, 100000);
    const info = await run('workbook_info', { path: file, key });
    const result = { ...base, kind: 'classeur', sheetCount: info.sheets.length, ...info, offset, sheets: info.sheets.slice(offset) };
    const kept = fitPage(result, ['sheets']);
    return { ...result, ...pageEnd(offset, kept, info.sheets.length) };
  }
  if (ext.startsWith('.ppt')) {
    const offset = integer(args, 'offset', 0, 0, 100000);
    const { slides } = await run('presentation_info', { path: file, key });
    const result = { ...base, kind: 'présentation', slideCount: slides.length, offset, slides: slides.slice(offset) };
    const kept = fitPage(result, ['slides']);
    return { ...result, ...pageEnd(offset, kept, slides.length) };
  }
  const offset = integer(args, 'offset', 0, 0, Number.MAX_SAFE_INTEGER);
  const length = integer(args, 'length', TEXT_LIMIT, 0, TEXT_LIMIT);
  const format = choice(args, 'format', 'texte', ['texte', 'markdown']);
  const part = await wordPart(file, ext, key, format, base.fileSize, offset, length);
  return { ...base, kind: 'texte', format, ...textPage(part, offset, length) };
}
