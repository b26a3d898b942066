// Times each engine action on a small workbook, cold (the first of a mission: a fresh worker
// whose engine starts) and warm, beside `soffice --headless --convert-to xlsx` of the same file
// in the same run; each figure is a median. Run: node bench/engine.mjs [runs, default 5]. Prints a
// table; asserts nothing.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Worker, missionRequest } from '../test-support/helpers.mjs';
import { salesWorkbook } from '../test-support/office-files.mjs';

const RUNS = Number(process.argv[2] ?? 5);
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

async function timed(w, dirs, action) {
  const start = process.hrtime.bigint();
  const reply = await w.request(missionRequest(dirs, action, ACTIONS[action]()));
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

const dirs = folders();
try {
  await salesWorkbook(path.join(dirs.root, 'ventes.xlsx'));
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
} finally {
  fs.rmSync(dirs.top, { recursive: true, force: true });
}
