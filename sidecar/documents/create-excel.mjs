// document.excel: a new .xlsx from sheets of rows; texts beginning with "=" are formulas.
import { fail } from '../lib/errors.mjs';
import { list, sheetName, table } from './args.mjs';
import { newDocument } from './creation.mjs';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function cellValue(v) {
  if (typeof v === 'string' && v.startsWith('=')) return { formula: v.slice(1) };
  if (typeof v === 'string' && v.startsWith("'")) return v.slice(1);
  return v;
}

export function excel(req) {
  return newDocument(req, '.xlsx', async (args) => {
    const sheets = list(args, 'sheets', { required: true, max: 255 });
    if (!sheets.length) fail('Argument « sheets » invalide : au moins une feuille attendue');
    const { default: ExcelJS } = await import('exceljs');
    const wb = new ExcelJS.Workbook();
    wb.creator = 'zelto Desktop';
    const seen = new Set();
    let cells = 0;
    sheets.forEach((s, i) => {
      if (!isObject(s)) fail(`Argument « sheets[${i}] » invalide : {"name": "Feuil1", "rows": [[…]]} attendu`);
      const name = sheetName(s.name ?? `Feuil${i + 1}`, `sheets[${i}].name`);
      if (seen.has(name.toLowerCase())) fail(`Argument « sheets[${i}].name » invalide : deux feuilles portent le nom « ${name} »`);
      seen.add(name.toLowerCase());
      const rows = table(s.rows ?? [], `sheets[${i}].rows`);
      const ws = wb.addWorksheet(name);
      for (const r of rows) {
        ws.addRow(r.map(cellValue));
        cells += r.length;
      }
      if (s.header !== false && rows.length) {
        ws.getRow(1).font = { bold: true };
        ws.views = [{ state: 'frozen', ySplit: 1 }];
      }
      if (s.widths !== undefined) {
        if (!Array.isArray(s.widths) || s.widths.some((w) => typeof w !== 'number' || w < 0 || w > 255)) {
          fail(`Argument « sheets[${i}].widths » invalide : largeurs de colonnes de 0 à 255 attendues`);
        }
        s.widths.forEach((w, c) => (ws.getColumn(c + 1).width = w));
      }
    });
    if (cells > 200000) fail('Argument « sheets » invalide : 200000 cellules au plus');
    return { bytes: Buffer.from(await wb.xlsx.writeBuffer()), counts: { sheets: sheets.length, cells } };
  });
}
