// document.inspect: what a document holds, for an agent deciding what to read or change next:
// the sheets of a workbook (with charts, pivot tables, macros), the slides of a presentation,
// the text of a Word document (paged).
import { choice, integer } from '../lib/args.mjs';
import { PAYLOAD_BUDGET, fitUtf8 } from '../lib/reply.mjs';
import { run } from './engine.mjs';
import { fitRows } from './page.mjs';
import { readable } from './reading.mjs';

const KINDS = ['.xlsx', '.xlsm', '.xls', '.docx', '.doc', '.pptx', '.ppt'];
const TEXT_LIMIT = 100000;

async function wordText(file, ext, key, format) {
  if (ext === '.docx') {
    const { default: mammoth } = await import('mammoth');
    const read = format === 'markdown' ? mammoth.convertToMarkdown : mammoth.extractRawText;
    const { value } = await read({ path: file });
    return value;
  }
  return (await run('text_info', { path: file, key })).text;
}

function textPage(all, offset, length) {
  const buf = Buffer.from(all, 'utf8');
  const part = buf.subarray(offset, offset + length);
  const { bytes } = fitUtf8(part, length, PAYLOAD_BUDGET, offset + part.length >= buf.length);
  const end = offset + bytes;
  return {
    text: part.subarray(0, bytes).toString('utf8'),
    offset,
    length: bytes,
    size: buf.length,
    truncated: end < buf.length,
    nextOffset: end < buf.length ? end : null,
  };
}

export async function inspect(req) {
  const args = req.args;
  const { source, file, key, ext } = readable(req, KINDS);
  const base = { path: source.rel, fileSize: Number(source.stat.size) };
  if (ext.startsWith('.xls')) {
    return { ...base, kind: 'classeur', ...(await run('workbook_info', { path: file, key })) };
  }
  if (ext.startsWith('.ppt')) {
    const offset = integer(args, 'offset', 0, 0, 100000);
    const { slides } = await run('presentation_info', { path: file, key });
    const result = { ...base, kind: 'présentation', slideCount: slides.length, slides: slides.slice(offset) };
    const kept = fitRows(result, offset, ['slides']);
    const next = offset + kept;
    return { ...result, offset, truncated: next < slides.length, nextOffset: next < slides.length ? next : null };
  }
  const offset = integer(args, 'offset', 0, 0, Number.MAX_SAFE_INTEGER);
  const length = integer(args, 'length', TEXT_LIMIT, 0, TEXT_LIMIT);
  const format = choice(args, 'format', 'texte', ['texte', 'markdown']);
  const all = await wordText(file, ext, key, format);
  return { ...base, kind: 'texte', format, ...textPage(all, offset, length) };
}
