// document.excel_range and document.excel_analyze: pages of cells and column statistics of a
// workbook, read by the engine from a private copy (the worker's heap never holds the workbook).
import { integer, flag, text } from '../lib/args.mjs';
import { run } from './engine.mjs';
import { cellRange } from './args.mjs';
import { fitPage, pageEnd } from './page.mjs';
import { readable } from './reading.mjs';
import { WORKBOOKS } from './sniff.mjs';

function where(args) {
  const sheet = text(args, 'sheet', null);
  const range = args.range === undefined || args.range === null ? null : cellRange(args.range, 'range');
  return { sheet, range };
}

export async function excelRange(req) {
  const args = req.args;
  const offset = integer(args, 'offset', 0, 0, 10_000_000);
  const limit = integer(args, 'limit', 500, 1, 5000);
  const formulas = flag(args, 'formulas', false);
  const { sheet, range } = where(args);
  const { source, file, key } = await readable(req, WORKBOOKS);
  const page = await run('range', { path: file, key, sheet, range, offset, limit, formulas });
  const result = { path: source.rel, ...page, offset };
  const kept = fitPage(result, formulas ? ['rows', 'formulas'] : ['rows']);
  return { ...result, count: kept, ...pageEnd(offset, kept, page.totalRows) };
}

export async function excelAnalyze(req) {
  const args = req.args;
  const header = flag(args, 'header', true);
  const offset = integer(args, 'offset', 0, 0, 20000);
  const { sheet, range } = where(args);
  const { source, file, key } = await readable(req, WORKBOOKS);
  const analysis = await run('analyze', { path: file, key, sheet, range, header });
  const total = analysis.columns.length;
  const result = { path: source.rel, ...analysis, offset, columns: analysis.columns.slice(offset) };
  const kept = fitPage(result, ['columns']);
  return { ...result, ...pageEnd(offset, kept, total) };
}
