import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MAX_REPLY_BYTES } from '../lib/reply.mjs';
import { missionRequest, startWorker, tempDirs } from '../test-support/helpers.mjs';
import { bigWorkbook, inFolder } from '../test-support/office-files.mjs';

const ROWS = 200000;

test('a 200,000-row workbook is read in pages within the bound, under the 128 MB heap', async (t) => {
  const dirs = tempDirs(t);
  await bigWorkbook(inFolder(dirs, 'grand.xlsx'), ROWS);
  const w = startWorker(t);
  const ask = async (action, args) => w.send(JSON.stringify(missionRequest(dirs, action, args)));

  const first = await ask('document.excel_range', { path: 'grand.xlsx', limit: 5000 });
  assert.ok(first.bytes <= MAX_REPLY_BYTES, `${first.bytes} bytes`);
  assert.equal(first.reply.ok, true, first.reply.error);
  const page = first.reply.result;
  assert.equal(page.totalRows, ROWS + 1);
  assert.deepEqual(page.rows[0], ['Numéro', 'Libellé', 'Valeur', 'Catégorie']);
  assert.equal(page.truncated, true);
  assert.equal(page.nextOffset, page.count);
  assert.deepEqual(page.rows.at(-1), [page.count - 1, `ligne ${page.count - 1}`, (page.count - 1) * 2, `c${(page.count - 1) % 7}`]);

  const next = (await ask('document.excel_range', { path: 'grand.xlsx', offset: page.nextOffset, limit: 3 })).reply.result;
  assert.deepEqual(next.rows[0][0], page.count);
  const last = (await ask('document.excel_range', { path: 'grand.xlsx', offset: ROWS - 1 })).reply.result;
  assert.deepEqual(last.rows, [[ROWS - 1, `ligne ${ROWS - 1}`, (ROWS - 1) * 2, `c${(ROWS - 1) % 7}`], [ROWS, `ligne ${ROWS}`, ROWS * 2, `c${ROWS % 7}`]]);
  assert.equal(last.truncated, false);
  assert.equal(last.nextOffset, null);

  const analysis = (await ask('document.excel_analyze', { path: 'grand.xlsx' })).reply.result;
  assert.equal(analysis.rows, ROWS);
  assert.equal(analysis.columns[2].sum, ROWS * (ROWS + 1));
  assert.equal(analysis.columns[3].distinct, 7);
  assert.equal(w.stderr, '');
});

test('document.excel writes its largest workbook, 200,000 cells, under the 128 MB heap', async (t) => {
  const dirs = tempDirs(t);
  const w = startWorker(t);
  const rows = Array.from({ length: 20000 }, (_, i) => Array.from({ length: 10 }, (_, j) => (j % 2 ? `texte ${i}-${j}` : i * 10 + j)));
  const request = missionRequest(dirs, 'document.excel', { path: 'cree.xlsx', sheets: [{ name: 'Grand', rows }] });
  const reply = await Promise.race([w.request(request), w.exited.then((end) => ({ ok: false, error: `worker ended: ${JSON.stringify(end)}` }))]);
  assert.equal(reply.ok, true, reply.error);
  assert.equal(reply.result.cells, 200000);
  const last = await w.request(missionRequest(dirs, 'document.excel_range', { path: 'cree.xlsx', range: 'A20000:J20000' }));
  assert.deepEqual(last.result.rows[0], rows[19999]);
  assert.equal(w.stderr, '');
});
