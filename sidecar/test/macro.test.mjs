import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { journalRun, missionRequest, readJournal, tempDirs, treeHash, Worker } from '../test-support/helpers.mjs';
import { inFolder, ok, salesWorkbook, sha256, workbookMission, zipEntries } from '../test-support/office-files.mjs';
import { descendants, groupMembers, survivors } from '../test-support/processes.mjs';

const MODULE = `Attribute VB_Name = "Outils"
Function Doubler(x)
  Doubler = x * 2
End Function
Sub Ecrire(texte, n)
  Worksheets("Ventes").Range("G1").Value = texte & "/" & n
  Worksheets("Ventes").Range("G2").Value = n + 1
End Sub
Function Diviser(x)
  Diviser = 1 / x
End Function
Sub Auto_Open()
  Worksheets("Ventes").Range("H1").Value = "ouvert"
End Sub
Sub Boucle()
  Do While True
  Loop
End Sub
`;

const mission = workbookMission();
const setUp = mission.setUp;

test('a module imported into a copy runs with its arguments; the VBA project is kept in the .xlsm', async (t) => {
  const { dirs, ask } = await setUp(t);
  const sourceHash = sha256(inFolder(dirs, 'ventes.xlsx'));
  const run = ok(await ask('document.excel_macro', { path: 'ventes.xlsx', output: 'macro.xlsm', module: MODULE, macro: 'Outils.Ecrire', arguments: ['abc', 4] }));
  assert.deepEqual([run.output, run.macro, run.returned], ['macro.xlsm', 'Outils.Ecrire', null]);
  assert.equal(sha256(inFolder(dirs, 'ventes.xlsx')), sourceHash);
  assert.ok(zipEntries(inFolder(dirs, 'macro.xlsm')).includes('xl/vbaProject.bin'));
  const cells = ok(await ask('document.excel_range', { path: 'macro.xlsm', range: 'G1:H2' }));
  assert.deepEqual(cells.rows, [['abc/4', null], [5, null]]);
  assert.deepEqual(ok(await ask('document.inspect', { path: 'macro.xlsm' })).macroModules, ['VBAProject.Outils']);

  // The macro is already in the .xlsm: no module; nothing of the workbook runs on opening it.
  const doubled = ok(await ask('document.excel_macro', { path: 'macro.xlsm', output: 'double.xlsm', macro: 'Doubler', arguments: [21] }));
  assert.deepEqual([doubled.macro, doubled.returned], ['Outils.Doubler', 42]);
  const opened = ok(await ask('document.excel_range', { path: 'double.xlsm', range: 'H1' }));
  assert.deepEqual(opened.rows, [[null]]);
  assert.deepEqual(readJournal(dirs).entrees.map((e) => [e.op, e.path]), [['creation', 'macro.xlsm'], ['creation', 'double.xlsm']]);
});

test('a failing macro, code that does not compile, a missing macro or a bad argument leave no copy', async (t) => {
  const { dirs, ask } = await setUp(t);
  const before = treeHash(dirs.root);
  const cases = [
    [{ macro: 'Diviser', arguments: [0] }, /^La macro « Diviser » a échoué : erreur 11 \(Division by zero\)\.$/],
    [{ module: 'Sub X()\n  y = (\nEnd Sub', macro: 'X' }, /^Le code VBA ne se compile pas : la macro n'a pas été exécutée/],
    [{ macro: 'Absente' }, /^Macro introuvable dans le classeur : « Absente »$/],
    [{ macro: 'Outils.Sous.Macro' }, /^Nom de macro invalide : « Macro » ou « Module\.Macro »$/],
    [{ macro: 'Doubler', arguments: [null] }, /^Arguments acceptés : texte \(≤ 2000\), nombre ou booléen$/],
    [{ macro: 'Doubler', output: 'copie.xlsx' }, /^La sortie doit être un fichier \.xlsm : « copie\.xlsx »$/],
  ];
  for (const [args, error] of cases) {
    const reply = await ask('document.excel_macro', { path: 'ventes.xlsx', output: 'copie.xlsm', module: MODULE, ...args });
    assert.equal(reply.ok, false, JSON.stringify(args));
    assert.match(reply.error, error);
  }
  assert.equal(treeHash(dirs.root), before);
});

test('a macro past its time is stopped with the engine, its copy removed; the next action gets a new engine', async (t) => {
  const { dirs, ask } = await setUp(t);
  const before = treeHash(dirs.root);
  ok(await ask('document.excel_range', { path: 'ventes.xlsx', range: 'A1' }));
  const engine = descendants(mission.worker.child.pid).map((p) => p.pid);
  const reply = await ask('document.excel_macro', { path: 'ventes.xlsx', output: 'boucle.xlsm', module: MODULE, macro: 'Boucle', timeout: 2 });
  assert.equal(reply.ok, false);
  assert.match(reply.error, /^La macro « Boucle » a dépassé 2 s : elle a été arrêtée et la copie retirée/);
  assert.deepEqual(await survivors(engine), []);
  const [scratch] = fs.readdirSync(os.tmpdir()).filter((n) => n.startsWith(`zelto-pilote-${mission.worker.child.pid}-`));
  const sockets = fs.readFileSync(path.join(os.tmpdir(), scratch, 'sockets-externes'), 'utf8').split('\n').filter(Boolean);
  assert.ok(sockets.length >= 2);
  assert.deepEqual(sockets.filter((s) => fs.existsSync(s)), []);
  assert.equal(treeHash(dirs.root), before);
  assert.deepEqual(ok(await ask('document.excel_range', { path: 'ventes.xlsx', range: 'A2' })).rows, [['Nord']]);
});

test('the desktop killing the group during an endless macro leaves no process and no copy', async (t) => {
  const dirs = tempDirs(t);
  await salesWorkbook(inFolder(dirs, 'ventes.xlsx'));
  const g = new Worker({ detached: true });
  t.after(() => g.finish());
  const before = treeHash(dirs.root);
  g.child.stdin.write(`${JSON.stringify(missionRequest(dirs, 'document.excel_macro', { path: 'ventes.xlsx', output: 'boucle.xlsm', module: MODULE, macro: 'Boucle' }))}\n`);
  let running = [];
  while (!running.some((p) => p.name === 'soffice.bin')) {
    await new Promise((r) => setTimeout(r, 100));
    running = descendants(g.child.pid);
  }
  await new Promise((r) => setTimeout(r, 1500));
  process.kill(-g.child.pid, 'SIGKILL');
  assert.deepEqual(await survivors([g.child.pid, ...running.map((p) => p.pid)]), []);
  assert.deepEqual(groupMembers(g.child.pid), []);
  assert.equal(treeHash(dirs.root), before);
  assert.equal(fs.existsSync(inFolder(dirs, 'boucle.xlsm')), false);
  assert.equal((await journalRun(dirs, 'journal.annuler')).reply.ok, true);
});
