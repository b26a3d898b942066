// Times each engine action on a small workbook, cold (the first of a mission: a fresh worker
// whose engine starts) and warm, beside `soffice --headless --convert-to xlsx` of the same file
// in the same run; each figure is a median. Then, warm, large blocks of cells: 200,000 cells
// patched and a 2 × 16,384 range read, each beside document.excel writing the same cells. Run:
// node bench/engine.mjs [runs, default 5] [--blocs: the large blocks only]. Prints tables;
// asserts nothing.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import ExcelJS from 'exceljs';
import { Worker, missionRequest } from '../test-support/helpers.mjs';
import { salesWorkbook } from '../test-support/office-files.mjs';

const BLOCKS_ONLY = process.argv.includes('--blocs');
const RUNS = Number(process.argv.slice(2).find((a) => !a.startsWith('--')) ?? 5);
const COLD_RUNS = Math.max(1, Math.ceil(RUNS / 2));
const MODULE = 'Attribute VB_Name = "Outils"\nFunction Doubler(x)\n  Doubler = x * 2\nEnd Function\n';

let n = 0;
const ACTIONS = {
  'document.inspect': () => ({ path: 'ventes.xlsx' }),
  'document.excel_range': () => ({ path: 'ventes.xlsx', formulas: true }),
  'document.excel_analyze': () => ({ path: 'ventes.xlsx' }),
  'document.excel_patch': () => ({ path: 'ventes.xlsx', output: `p${++n}.xlsx`, edits: [{ cell: 'F1', value: '=SUM(C2:C5)' }] }),
  'document.excel_recalculer': () => ({ path: 'ventes.xlsx', output: `r${++n}.xlsx` }),
  'document.excel_tcd': () => ({ path: 'ventes.xlsx', output: `t${++n}.xlsx`, range: 'A1:C5', rows: ['Région'], values: ['Montant'] }),
  'document.excel_graphique': () => ({ path: 'ventes.xlsx', output: `g${++n}.xlsx`, range: 'A1:C5' }),
  'document.excel_macro': () => ({ path: 'ventes.xlsx', output: `m${++n}.xlsm`, module: MODULE, macro: 'Doubler', arguments: [2] }),
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function folders() {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'zelto-bench-'));
  const dirs = { top, root: path.join(top, 'dossier'), backups: path.join(top, 'sauvegardes') };
  fs.mkdirSync(dirs.root);
  fs.mkdirSync(dirs.backups);
  return dirs;
}

async function timed(w, dirs, action, args = ACTIONS[action]()) {
  const start = process.hrtime.bigint();
  const gone = w.exited.then(({ code, signal }) => ({ ok: false, error: `worker ended (${code ?? signal}): ${w.stderr.trim().split('\n').at(-1)}` }));
  const reply = await Promise.race([w.request(missionRequest(dirs, action, args)), gone]);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (!reply.ok) throw new Error(`${action}: ${reply.error}`);
  return ms;
}

function convertOnce(dirs, profile) {
  const out = path.join(dirs.top, 'converti');
  const start = process.hrtime.bigint();
  execFileSync('soffice', [`-env:UserInstallation=${pathToFileURL(profile)}`, '--headless', '--convert-to', 'xlsx', '--outdir', out, path.join(dirs.root, 'ventes.xlsx')], { stdio: 'ignore' });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// A block of `rows` × `columns` cells of numbers and short texts.
const block = (rows, columns) => Array.from({ length: rows }, (_, r) => Array.from({ length: columns }, (_, c) => (c % 2 ? `t${r}` : r * columns + c)));

// Warm figures, each a median of `runs`: document.excel writing a block (in a worker of its own,
// with a 1 GB heap so that it gives a time whatever its own memory bound), then the engine action
// on the same cells in the warm worker.
async function blocks(dirs, runs) {
  const wide = block(2, 16384);
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Feuil1');
  for (const row of wide) ws.addRow(row);
  await wb.xlsx.writeFile(path.join(dirs.root, 'large.xlsx'));
  const w = new Worker();
  await timed(w, dirs, 'document.inspect', { path: 'ventes.xlsx' });
  const cases = [
    {
      label: 'excel_patch 200,000 cells (20,000 × 10)',
      cells: block(20000, 10),
      engine: (i) => ['document.excel_patch', { path: 'ventes.xlsx', output: `bloc${i}.xlsx`, edits: [{ sheet: 'Notes', cell: 'A1', values: block(20000, 10) }] }],
    },
    { label: 'excel_range 2 × 16,384 cells', cells: wide, engine: () => ['document.excel_range', { path: 'large.xlsx', limit: 2 }] },
  ];
  const rows = [];
  for (const c of cases) {
    const made = [];
    const took = [];
    for (let i = 0; i < runs; i++) {
      const maker = new Worker({ nodeArgs: ['--max-old-space-size=1024'] });
      try {
        made.push(await timed(maker, dirs, 'document.excel', { path: `cree${++n}.xlsx`, sheets: [{ name: 'Feuil1', rows: c.cells, header: false }] }));
      } catch (err) {
        made.push(NaN);
        console.log(`document.excel, ${c.label}: ${err.message}`);
      }
      maker.child.kill('SIGKILL');
      const [action, args] = c.engine(i);
      took.push(await timed(w, dirs, action, args));
    }
    rows.push({ label: c.label, excel: median(made), engine: median(took) });
  }
  w.child.stdin.end();
  await w.exited;
  console.log(`\nlarge blocks, warm engine, median of ${runs} runs\n`);
  console.log('case                                        document.excel ms (1 GB heap)  action ms  action/excel');
  for (const r of rows) {
    console.log(`${r.label.padEnd(43)} ${r.excel.toFixed(0).padStart(29)}  ${r.engine.toFixed(0).padStart(9)}  ${(r.engine / r.excel).toFixed(2).padStart(12)}`);
  }
}

const dirs = folders();
try {
  await salesWorkbook(path.join(dirs.root, 'ventes.xlsx'));
  if (!BLOCKS_ONLY) await smallWorkbook(dirs);
  await blocks(dirs, Math.max(1, Math.ceil(RUNS / 2)));
} finally {
  fs.rmSync(dirs.top, { recursive: true, force: true });
}

async function smallWorkbook(dirs) {
  const profile = path.join(dirs.top, 'profil-conversion');
  convertOnce(dirs, profile);
  const conversion = median(Array.from({ length: RUNS }, () => convertOnce(dirs, profile)));

  const rows = [];
  const warmWorker = new Worker();
  await timed(warmWorker, dirs, 'document.inspect');
  for (const action of Object.keys(ACTIONS)) {
    const coldRuns = [];
    for (let i = 0; i < COLD_RUNS; i++) {
      const cold = new Worker();
      coldRuns.push(await timed(cold, dirs, action));
      cold.child.stdin.end();
      await cold.exited;
    }
    const coldMs = median(coldRuns);
    await timed(warmWorker, dirs, action);
    const warm = [];
    for (let i = 0; i < RUNS; i++) warm.push(await timed(warmWorker, dirs, action));
    rows.push({ action, cold: coldMs, warm: median(warm) });
  }
  warmWorker.child.stdin.end();
  await warmWorker.exited;

  console.log(`soffice --headless --convert-to xlsx (profile ready), median of ${RUNS}: ${conversion.toFixed(0)} ms\n`);
  console.log(`cold: median of ${COLD_RUNS} fresh workers; warm: median of ${RUNS} runs\n`);
  console.log('action                      cold ms  cold/conv   warm ms  conv/warm');
  for (const r of rows) {
    console.log(
      `${r.action.padEnd(27)} ${r.cold.toFixed(0).padStart(7)}  ${(r.cold / conversion).toFixed(2).padStart(9)}  ${r.warm.toFixed(0).padStart(8)}  ${(conversion / r.warm).toFixed(1).padStart(9)}`,
    );
  }
}
