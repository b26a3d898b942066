// document.excel_patch, _recalculer, _tcd and _graphique: the engine changes a private copy of
// the workbook and the result is published as a new file "output"; the source never changes.
import { choice, flag, integer, text } from '../lib/args.mjs';
import { fail } from '../lib/errors.mjs';
import { run } from './engine.mjs';
import { cellRange, isScalar, list, names, sheetName, table } from './args.mjs';
import { changedCopy } from './workbook-pair.mjs';

const XLSX = { sources: ['.xlsx'], output: '.xlsx' };
const FUNCTIONS = ['sum', 'count', 'average', 'max', 'min', 'product'];
const CHART_TYPES = ['colonnes', 'barres', 'lignes', 'secteurs', 'aires', 'nuage'];
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
// The engine parses each formula in Excel's syntax cell by cell (about 6 ms each), while plain
// values go a block at a time: this many formulas keep a patch well within its deadline.
const MAX_FORMULAS = 1000;

// The name of a pivot table or chart, which the engine cannot make empty.
function objectName(args, fallback) {
  const name = text(args, 'name', fallback);
  if (!name.trim()) fail(`Argument « name » invalide : nom non vide attendu, par exemple « ${fallback} »`);
  return name;
}

function edit(e, i) {
  const key = `edits[${i}]`;
  if (!isObject(e)) fail(`Argument « ${key} » invalide : objet attendu`);
  if (e.addSheet !== undefined) return { addSheet: sheetName(e.addSheet, `${key}.addSheet`) };
  const sheet = e.sheet === undefined ? null : sheetName(e.sheet, `${key}.sheet`);
  if (e.clear === true) return { sheet, range: cellRange(e.range, `${key}.range`), clear: true };
  const start = cellRange(e.cell ?? e.range, `${key}.cell`).split(':')[0];
  if (Object.hasOwn(e, 'value')) {
    if (!isScalar(e.value)) fail(`Argument « ${key}.value » invalide : texte, nombre, booléen ou null attendu`);
    return { sheet, range: start, values: [[e.value]] };
  }
  if (Object.hasOwn(e, 'values')) return { sheet, range: start, values: table(e.values, `${key}.values`) };
  return fail(`Argument « ${key} » invalide : "value", "values", "clear" ou "addSheet" attendu`);
}

export function excelPatch(req) {
  const edits = list(req.args, 'edits', { required: true, max: 1000 }).map(edit);
  if (!edits.length) fail('Argument « edits » invalide : au moins une modification attendue');
  let formulas = 0;
  for (const e of edits) for (const row of e.values ?? []) for (const v of row) if (typeof v === 'string' && v.startsWith('=')) formulas += 1;
  if (formulas > MAX_FORMULAS) {
    fail(`Argument « edits » invalide : ${formulas} formules, ${MAX_FORMULAS} au plus par modification ; écrivez les autres dans une modification suivante de la copie`);
  }
  return changedCopy(req, XLSX, ({ source, output }) => run('patch', { source, output, edits }));
}

export function excelRecalculer(req) {
  return changedCopy(req, XLSX, ({ source, output }) => run('recalc', { source, output }));
}

function valueField(v, i) {
  if (typeof v === 'string' && v !== '') return { field: v, function: 'sum' };
  if (!isObject(v) || typeof v.field !== 'string') fail(`Argument « values[${i}] » invalide : {"field": "Montant", "function": "sum"} attendu`);
  const fn = choice(v, 'function', 'sum', FUNCTIONS);
  return { field: v.field, function: fn };
}

export function excelTcd(req) {
  const args = req.args;
  const spec = {
    sheet: args.sheet === undefined ? null : sheetName(args.sheet, 'sheet'),
    range: args.range === undefined ? null : cellRange(args.range, 'range'),
    rows: names(args, 'rows'),
    columns: names(args, 'columns'),
    filters: names(args, 'filters'),
    values: list(args, 'values', { required: true, max: 20 }).map(valueField),
    targetSheet: sheetName(text(args, 'targetSheet', 'TCD'), 'targetSheet'),
    targetCell: cellRange(text(args, 'targetCell', 'A1'), 'targetCell'),
    name: objectName(args, 'TCD1'),
  };
  if (!spec.values.length) fail('Argument « values » invalide : au moins un champ à agréger');
  if (!spec.rows.length && !spec.columns.length) fail('Arguments « rows » ou « columns » requis : au moins un champ de regroupement');
  return changedCopy(req, XLSX, ({ source, output }) => run('pivot', { source, output, ...spec }));
}

export function excelGraphique(req) {
  const args = req.args;
  const spec = {
    sheet: args.sheet === undefined ? null : sheetName(args.sheet, 'sheet'),
    range: cellRange(text(args, 'range'), 'range'),
    type: choice(args, 'type', 'colonnes', CHART_TYPES),
    title: text(args, 'title', ''),
    targetSheet: args.targetSheet === undefined ? null : sheetName(args.targetSheet, 'targetSheet'),
    targetCell: cellRange(text(args, 'targetCell', 'H2'), 'targetCell'),
    width: integer(args, 'width', 160, 20, 500),
    height: integer(args, 'height', 90, 20, 500),
    headers: flag(args, 'headers', true),
    labels: flag(args, 'labels', true),
    name: objectName(args, 'Graphique1'),
  };
  return changedCopy(req, XLSX, ({ source, output }) => run('chart', { source, output, ...spec }));
}
