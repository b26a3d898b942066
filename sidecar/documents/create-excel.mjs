// document.excel: a new .xlsx from sheets of rows; texts beginning with "=" are formulas.
// Every sheet is checked first, then the workbook is streamed to its file a row at a time, so
// that the largest workbook allowed fits the worker's heap.
import { fail } from '../lib/errors.mjs';
import { itemFlag, list, newSheetName, table } from './args.mjs';
import { newDocument } from './creation.mjs';

const MAX_CELLS = 200000;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function cellValue(v) {
  if (typeof v === 'string' && v.startsWith('=')) return { formula: v.slice(1) };
  if (typeof v === 'string' && v.startsWith("'")) return v.slice(1);
  return v;
}

function checkedSheets(args) {
  const sheets = list(args, 'sheets', { required: true, max: 255 });
  if (!sheets.length) fail('Argument « sheets » invalide : au moins une feuille attendue');
  const seen = new Set();
  let cells = 0;
  const checked = sheets.map((s, i) => {
    if (!isObject(s)) fail(`Argument « sheets[${i}] » invalide : {"name": "Feuil1", "rows": [[…]]} attendu`);
    const name = newSheetName(s.name ?? `Feuil${i + 1}`, `sheets[${i}].name`);
    if (seen.has(name.toLowerCase())) fail(`Argument « sheets[${i}].name » invalide : deux feuilles portent le nom « ${name} »`);
    seen.add(name.toLowerCase());
    const rows = table(s.rows ?? [], `sheets[${i}].rows`, MAX_CELLS);
    const header = itemFlag(s, 'header', `sheets[${i}]`, true);
    if (s.widths !== undefined && (!Array.isArray(s.widths) || s.widths.some((w) => typeof w !== 'number' || w < 0 || w > 255))) {
      fail(`Argument « sheets[${i}].widths » invalide : largeurs de colonnes de 0 à 255 attendues`);
    }
    for (const r of rows) cells += r.length;
    return { name, rows, header, widths: s.widths ?? [] };
  });
  if (cells > MAX_CELLS) fail(`Argument « sheets » invalide : ${MAX_CELLS} cellules au plus`);
  return { sheets: checked, cells };
}

export function excel(req) {
  return newDocument(req, '.xlsx', async (args, file) => {
    const { sheets, cells } = checkedSheets(args);
    const { default: ExcelJS } = await import('exceljs');
    const wb = new ExcelJS.stream.xlsx.WorkbookWriter({ filename: file, useStyles: true, useSharedStrings: true });
    wb.creator = 'zelto Desktop';
    for (const s of sheets) {
      const bold = s.header && s.rows.length > 0;
      const ws = wb.addWorksheet(s.name, bold ? { views: [{ state: 'frozen', ySplit: 1 }] } : {});
      if (s.widths.length) ws.columns = s.widths.map((width) => ({ width }));
      s.rows.forEach((r, k) => {
        const row = ws.addRow(r.map(cellValue));
        if (bold && k === 0) row.font = { bold: true };
        row.commit();
      });
      await ws.commit();
    }
    await wb.commit();
    return { counts: { sheets: sheets.length, cells } };
  });
}
