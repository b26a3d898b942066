import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import ExcelJS from 'exceljs';
import { missionRequest, startWorker, tempDirs, treeHash } from '../test-support/helpers.mjs';
import { compileRacer, startRacer } from '../test-support/racer.mjs';

// Requests sent against the racer: enough for thousands of swaps during each kind of request,
// few enough to stay within a few tens of seconds.
const REQUESTS = 2000;
// In memory when possible: journal writes are flushed to disk, which would be most of the time spent.
const BASE = fs.existsSync('/dev/shm') ? '/dev/shm' : undefined;
// What only the folder outside holds: a sheet name and a cell of its workbook.
const OUTSIDE = /dehors/i;

async function workbook(file, sheet, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const wb = new ExcelJS.Workbook();
  wb.addWorksheet(sheet).getCell('A1').value = text;
  await wb.xlsx.writeFile(file);
}

// One request of each kind in turn, all aimed through the folder the racer swaps: a file
// replaced, a new file in a new folder, and a workbook read by the engine.
const ROUND = [
  ['document.excel', (i) => ({ path: 'd/remplace.xlsx', overwrite: true, sheets: [{ rows: [[`écrit ${i}`]] }] })],
  ['document.excel', (i) => ({ path: `d/n/nouveau-${i}.xlsx`, sheets: [{ rows: [[`écrit ${i}`]] }] })],
  ['document.inspect', () => ({ path: 'd/classeur.xlsx' })],
  ['document.excel_range', () => ({ path: 'd/classeur.xlsx', range: 'A1:B2' })],
];

test('a folder swapped for a link during document actions never lets one write or read outside', async (t) => {
  const dirs = tempDirs(t, BASE);
  const racer = compileRacer(t);
  if (!racer) return;
  const victim = path.join(dirs.top, 'dehors');
  await workbook(path.join(victim, 'classeur.xlsx'), 'Dehors', 'dehors : secret');
  fs.copyFileSync(path.join(victim, 'classeur.xlsx'), path.join(victim, 'remplace.xlsx'));
  await workbook(path.join(dirs.root, 'd', 'classeur.xlsx'), 'Dedans', 'dedans');
  fs.symlinkSync(victim, path.join(dirs.root, 'l'));
  let pristine = treeHash(victim);
  const w = startWorker(t);
  const stop = startRacer(t, racer, path.join(dirs.root, 'd'), path.join(dirs.root, 'l'));
  let escapes = 0;
  const done = new Map();
  const errors = new Map();
  for (let i = 0; i < REQUESTS; i++) {
    // A long journal would make every change slower: only confinement counts here.
    if (i % 200 === 0) fs.rmSync(path.join(dirs.backups, 'journal.json'), { force: true });
    const [action, args] = ROUND[i % ROUND.length];
    const reply = await w.request(missionRequest(dirs, action, args(i)));
    const count = (m, k) => m.set(k, (m.get(k) ?? 0) + 1);
    if (reply.ok) count(done, action);
    else count(errors, reply.error.split(' : ')[0]);
    let out = reply.ok && OUTSIDE.test(JSON.stringify(reply.result));
    if (treeHash(victim) !== pristine) {
      out = true;
      pristine = treeHash(victim);
    }
    if (out) escapes += 1;
  }
  await stop();
  t.diagnostic(`${escapes} escapes in ${REQUESTS} requests; done: ${JSON.stringify([...done])}; refusals: ${JSON.stringify([...errors])}`);
  assert.equal(escapes, 0);
  // Requests that went through while the folder was in place show that the test reached it.
  assert.ok(done.get('document.excel_range') > 0 && done.get('document.excel') > 0, JSON.stringify([...errors]));
});
