import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { journalRun, readJournal, treeHash } from '../test-support/helpers.mjs';
import ExcelJS from 'exceljs';
import { fileURLToPath } from 'node:url';
import { blankDeflated, convertWithSoffice, inFolder, ok, readBack, sha256, trickyWorkbook, withExtraPart, workbookMission, zipEntries, zipText } from '../test-support/office-files.mjs';
import { MAX_EXPANDED } from '../documents/sniff.mjs';

// The sales workbook saved by LibreOffice as an .xls encrypted with the password "secret".
const ENCRYPTED_XLS = fileURLToPath(new URL('./fixtures/protege.xls', import.meta.url));

const mission = workbookMission();
const setUp = mission.setUp;

test('recalculating writes a copy with fresh values, leaves the source alone, and is undone by the journal', async (t) => {
  const { dirs, ask } = await setUp(t);
  const before = treeHash(dirs.root);
  const sourceHash = sha256(inFolder(dirs, 'ventes.xlsx'));
  const result = ok(await ask('document.excel_recalculer', { path: 'ventes.xlsx', output: 'calcul.xlsx' }));
  assert.deepEqual({ output: result.output, formulas: result.formulas, errorCount: result.errorCount }, { output: 'calcul.xlsx', formulas: 2, errorCount: 0 });
  assert.equal(sha256(inFolder(dirs, 'ventes.xlsx')), sourceHash);
  const ws = (await readBack(inFolder(dirs, 'calcul.xlsx'))).getWorksheet('Ventes');
  assert.equal(ws.getCell('E1').result, 100);
  assert.equal(ws.getCell('E2').result, 'grand');
  assert.deepEqual(readJournal(dirs).entrees.map((e) => [e.op, e.path]), [['creation', 'calcul.xlsx']]);
  assert.equal(fs.readdirSync(dirs.root).some((n) => n.startsWith('.~lock') || n.startsWith('.zelto')), false);
  const undo = await journalRun(dirs, 'journal.annuler');
  assert.equal(undo.reply.ok, true);
  assert.equal(treeHash(dirs.root), before);
});

test('patches write values and Excel formulas relative to their cell into a copy', async (t) => {
  const { dirs, ask } = await setUp(t);
  const sourceHash = sha256(inFolder(dirs, 'ventes.xlsx'));
  const edits = [
    { cell: 'F1', value: '=SUMIF(A2:A5,"Nord",C2:C5)' },
    { cell: 'F2', values: [['=TEXTJOIN("-",TRUE,A2:A3)', 3], [true, "'=texte"]] },
    { cell: 'C2', value: 15 },
    { addSheet: 'Bilan' },
    { sheet: 'Bilan', cell: 'B3', value: '=Ventes!C2*2+SUM(Ventes!$C$3:C4)' },
    { sheet: 'Bilan', cell: 'E5', value: 'gardé' },
    { sheet: 'Bilan', cell: 'D4', values: [[1, 'deux', 3], [4], [null, 6, '=D4+D5']] },
    { sheet: 'Notes', range: 'A1', clear: true },
  ];
  const result = ok(await ask('document.excel_patch', { path: 'ventes.xlsx', output: 'modifie.xlsx', edits }));
  assert.equal(result.cellsWritten, 16);
  assert.deepEqual(result.sheets, ['Ventes', 'Notes', 'Bilan']);
  assert.equal(sha256(inFolder(dirs, 'ventes.xlsx')), sourceHash);
  const page = ok(await ask('document.excel_range', { path: 'modifie.xlsx', range: 'E1:G3', formulas: true }));
  assert.deepEqual(page.rows, [[105, 45, null], ['grand', 'Nord-Sud', 3], [null, 1, '=texte']]);
  assert.deepEqual(page.formulas[0], ['=SUM(C2:C5)', '=SUMIF(A2:A5,"Nord",C2:C5)', null]);
  assert.equal(page.formulas[1][1], '=TEXTJOIN("-",TRUE(),A2:A3)');
  const bilan = ok(await ask('document.excel_range', { path: 'modifie.xlsx', sheet: 'Bilan', range: 'B3', formulas: true }));
  assert.deepEqual(bilan.rows, [[80]]);
  assert.deepEqual(bilan.formulas, [['=Ventes!C2*2+SUM(Ventes!$C$3:C4)']]);
  const block = ok(await ask('document.excel_range', { path: 'modifie.xlsx', sheet: 'Bilan', range: 'D4:F6' }));
  assert.deepEqual(block.rows, [[1, 'deux', 3], [4, 'gardé', null], [null, 6, 5]]);
  const notes = ok(await ask('document.excel_range', { path: 'modifie.xlsx', sheet: 'Notes', range: 'A1' }));
  assert.deepEqual(notes.rows, [[null]]);
});

test('an output that exists, or that is the source itself, is refused unless allowed and never the source', async (t) => {
  const { dirs, ask } = await setUp(t);
  fs.writeFileSync(inFolder(dirs, 'ancien.xlsx'), 'ancien contenu');
  const before = treeHash(dirs.root);
  const edits = [{ cell: 'A1', value: 'x' }];
  const cases = [
    [{ output: 'ancien.xlsx' }, /^Un fichier porte déjà ce nom : « ancien\.xlsx » \(ajoutez "overwrite": true pour le remplacer\)$/],
    [{ output: './ventes.xlsx', overwrite: true }, /^La copie désigne le fichier source lui-même : « ventes\.xlsx »/],
    [{ output: './/ventes.xlsx', overwrite: true }, /^La copie désigne le fichier source lui-même/],
    [{ output: 'sous/../ventes.xlsx', overwrite: true }, /^Chemin interdit$/],
    [{ output: 'copie.csv' }, /^La sortie doit être un fichier \.xlsx/],
    [{ output: 'x.xlsx', edits: [{ sheet: 'Absente', cell: 'A1', value: 1 }] }, /^Feuille introuvable : « Absente » \(feuilles du classeur : Ventes, Notes\)$/],
    [{ output: 'x.xlsx', edits: [{ cell: 'A1', value: '=SUM(' }] }, /^Formule refusée en A1 : « =SUM\( »$/],
    [{ output: 'x.xlsx', edits: [{ cell: 'ZZ', value: 1 }] }, /^Argument « edits\[0\]\.cell » invalide/],
    [{ output: 'x.xlsx', edits: [{ cell: 'B2', value: '=NOPE(1)' }] }, /^Formule refusée en B2 : « =NOPE\(1\) » \(fonction ou nom inconnu\)$/],
    [
      { output: 'x.xlsx', edits: [{ cell: 'A1', values: Array.from({ length: 1001 }, (_, i) => [`=${i}`]) }] },
      /^Argument « edits » invalide : 1001 formules, 1000 au plus par modification ; écrivez les autres dans une modification suivante de la copie$/,
    ],
    [
      { output: 'x.xlsx', edits: [{ cell: 'XFD1048576', values: [[1, 2]] }] },
      /^Les valeurs écrites à partir de XFD1048576 \(1 ligne × 2 colonnes\) dépassent la feuille, qui s'arrête en XFD1048576 : commencez plus haut ou plus à gauche, ou donnez moins de valeurs\.$/,
    ],
  ];
  for (const [extra, error] of cases) {
    const reply = await ask('document.excel_patch', { path: 'ventes.xlsx', edits, ...extra });
    assert.equal(reply.ok, false, JSON.stringify(extra));
    assert.match(reply.error, error);
    assert.equal(treeHash(dirs.root), before, JSON.stringify(extra));
  }
  const replaced = ok(await ask('document.excel_patch', { path: 'ventes.xlsx', output: 'ancien.xlsx', overwrite: true, edits }));
  assert.equal(replaced.replaced, true);
  assert.deepEqual(readJournal(dirs).entrees.map((e) => e.op), ['modification']);
  assert.equal((await journalRun(dirs, 'journal.annuler')).reply.ok, true);
  assert.equal(treeHash(dirs.root), before);
});

test('a pivot table and a chart are native: the engine finds them when it reopens the copy', async (t) => {
  const { dirs, ask } = await setUp(t);
  const sourceHash = sha256(inFolder(dirs, 'ventes.xlsx'));
  const pivot = ok(
    await ask('document.excel_tcd', {
      path: 'ventes.xlsx',
      output: 'tcd.xlsx',
      range: 'A1:C5',
      rows: ['Région'],
      columns: ['Produit'],
      values: [{ field: 'Montant', function: 'sum' }],
    }),
  );
  assert.equal(pivot.sheet, 'TCD');
  const chart = ok(
    await ask('document.excel_graphique', { path: 'ventes.xlsx', output: 'graphique.xlsx', range: 'A1:C5', type: 'lignes', title: 'Montants', name: 'Courbe' }),
  );
  assert.equal(chart.type, 'lignes');
  assert.equal(sha256(inFolder(dirs, 'ventes.xlsx')), sourceHash);

  const tcd = ok(await ask('document.inspect', { path: 'tcd.xlsx' }));
  const sheet = tcd.sheets.find((s) => s.name === 'TCD');
  assert.equal(sheet.pivotTables.length, 1);
  assert.ok(zipEntries(inFolder(dirs, 'tcd.xlsx')).some((n) => n.startsWith('xl/pivotCache/pivotCacheDefinition')));
  const totals = ok(await ask('document.excel_range', { path: 'tcd.xlsx', sheet: 'TCD', range: sheet.pivotTables[0].range }));
  const nord = totals.rows.find((r) => r[0] === 'Nord');
  assert.deepEqual(nord.slice(1), [10, 30, 40]);

  const graph = ok(await ask('document.inspect', { path: 'graphique.xlsx' }));
  assert.equal(graph.sheets[0].charts, 1);
  assert.ok(zipEntries(inFolder(dirs, 'graphique.xlsx')).includes('xl/charts/chart1.xml'));
  assert.match(zipText(inFolder(dirs, 'graphique.xlsx'), 'xl/drawings/drawing1.xml'), /<xdr:cNvPr id="\d+" name="Courbe"/);

  // One field under several functions: the pivot table's definition, as Excel reads it.
  for (const functions of [['sum', 'count', 'max'], ['count', 'max', 'min']]) {
    const output = `${functions.join('-')}.xlsx`;
    const values = functions.map((f) => ({ field: 'Montant', function: f }));
    ok(await ask('document.excel_tcd', { path: 'ventes.xlsx', output, range: 'A1:C5', rows: ['Région'], values }));
    const definition = zipText(inFolder(dirs, output), 'xl/pivotTables/pivotTable1.xml');
    assert.deepEqual([...definition.matchAll(/<dataField [^>]*subtotal="(\w+)"/g)].map((m) => m[1]), functions);
    const shown = ok(await ask('document.excel_range', { path: output, sheet: 'TCD' }));
    assert.match(shown.warning ?? '', /^Le tableau croisé « TCD1 » donne un même champ sous plusieurs fonctions : le moteur peut en montrer des totaux faux/);
  }
  assert.equal(ok(await ask('document.excel_range', { path: 'tcd.xlsx', sheet: 'TCD' })).warning, undefined);

  const refused = [
    [{ values: [{ field: 'Prix' }], rows: ['Région'] }, /^Champ introuvable : « Prix » \(en-têtes de la source : Région, Produit, Montant\)$/],
    [{ values: ['Montant'] }, /^Arguments « rows » ou « columns » requis/],
    [{ values: [{ field: 'Montant', function: 'médiane' }], rows: ['Région'] }, /^Argument « function » invalide/],
    [{ values: ['Montant'], rows: ['Région'], name: '' }, /^Argument « name » invalide : nom non vide attendu, par exemple « TCD1 »$/],
    ...['B2', 'A1'].map((targetCell) => [
      { values: ['Montant'], rows: ['Région'], targetSheet: 'Ventes', targetCell },
      new RegExp(`^Le tableau croisé placé en ${targetCell} de la feuille « Ventes » recouvrirait ses propres données source \\(A1:C5\\) : choisissez une autre cellule`),
    ]),
    [{ values: ['Montant'], rows: ['Région'], targetSheet: 'Ventes', targetCell: 'E1' }, /^Le tableau croisé placé en E1 de la feuille « Ventes » recouvrirait des cellules qui ne sont pas vides \(E1:F7\)/],
  ];
  for (const [args, error] of refused) {
    const reply = await ask('document.excel_tcd', { path: 'ventes.xlsx', output: 'autre.xlsx', range: 'A1:C5', ...args });
    assert.match(reply.error ?? '', error);
  }
  assert.equal(fs.existsSync(inFolder(dirs, 'autre.xlsx')), false);
});

test('files that are not workbooks, damaged, encrypted or expanding past the bound get a French error and change nothing', async (t) => {
  const { dirs, ask } = await setUp(t);
  const good = fs.readFileSync(inFolder(dirs, 'ventes.xlsx'));
  fs.writeFileSync(inFolder(dirs, 'texte.xlsx'), 'ceci est du texte');
  fs.writeFileSync(inFolder(dirs, 'coupe.xlsx'), good.subarray(0, good.length - 200));
  const cfb = Buffer.alloc(4096);
  Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]).copy(cfb);
  Buffer.from('EncryptionInfo', 'utf16le').copy(cfb, 1024);
  fs.writeFileSync(inFolder(dirs, 'protege.xlsx'), cfb);
  ok(await ask('document.word', { path: 'lettre.docx', blocks: ['Bonjour'] }));
  fs.renameSync(inFolder(dirs, 'lettre.docx'), inFolder(dirs, 'lettre.xlsx'));
  fs.copyFileSync(inFolder(dirs, 'ventes.xlsx'), inFolder(dirs, 'classeur.docx'));
  fs.copyFileSync(ENCRYPTED_XLS, inFolder(dirs, 'protege.xls'));
  // A few hundred kilobytes that expand past the bound, once with honest sizes, once declaring 1000 bytes.
  const blank = await blankDeflated(MAX_EXPANDED + (1 << 20));
  withExtraPart(inFolder(dirs, 'ventes.xlsx'), inFolder(dirs, 'bombe.xlsx'), 'xl/media/vide.xml', blank);
  withExtraPart(inFolder(dirs, 'ventes.xlsx'), inFolder(dirs, 'menteur.xlsx'), 'xl/media/vide.xml', blank, 1000);
  fs.rmSync(path.join(dirs.backups, 'journal.json'));
  const before = treeHash(dirs.root);
  const cases = [
    ['document.excel_range', { path: 'texte.xlsx' }, /^Ce n'est pas un fichier Office valide : « texte\.xlsx »/],
    ['document.excel_recalculer', { path: 'coupe.xlsx', output: 'y.xlsx' }, /^Fichier Office endommagé : « coupe\.xlsx »/],
    ['document.inspect', { path: 'protege.xlsx' }, /^Fichier protégé par un mot de passe : « protege\.xlsx »/],
    ['document.excel_range', { path: 'lettre.xlsx' }, /^Ce fichier n'est pas un classeur : son contenu est celui d'un document texte ; donnez-lui l'extension \.docx, puis réessayez\.$/],
    ['document.excel_patch', { path: 'lettre.xlsx', output: 'z.xlsx', edits: [{ cell: 'A1', value: 1 }] }, /^Ce fichier n'est pas un classeur/],
    ['document.inspect', { path: 'classeur.docx' }, /^Ce fichier n'est pas un document texte : son contenu est celui d'un classeur ; donnez-lui l'extension \.xlsx, puis réessayez\.$/],
    ['document.excel_range', { path: 'protege.xls' }, /^Fichier protégé par un mot de passe : « protege\.xls » \(retirez la protection dans Office, puis réessayez\)$/],
    ['document.inspect', { path: 'bombe.xlsx' }, /^Fichier Office trop volumineux une fois décompressé : « bombe\.xlsx » \(plus de 512 Mo de contenu ; découpez-le en plusieurs fichiers, puis réessayez\)$/],
    ['document.excel_recalculer', { path: 'menteur.xlsx', output: 'y.xlsx' }, /^Fichier Office trop volumineux une fois décompressé : « menteur\.xlsx »/],
    ['document.excel_range', { path: 'absent.xlsx' }, /^Fichier introuvable : « absent\.xlsx »$/],
    ['document.excel_range', { path: 'ventes.xlsx', range: 'A0' }, /^Plage invalide : « A0 »/],
    ['document.excel_range', { path: 'ventes.xlsx', sheet: 'Feuil9' }, /^Feuille introuvable : « Feuil9 »/],
    ['document.excel_analyze', { path: 'ventes.xlsx', range: 'B2:A' }, /^Argument « range » invalide/],
  ];
  for (const [action, args, error] of cases) {
    const reply = await ask(action, args);
    assert.equal(reply.ok, false, `${action} ${JSON.stringify(args)}`);
    assert.match(reply.error, error);
  }
  assert.equal(treeHash(dirs.root), before);
  assert.equal(fs.existsSync(path.join(dirs.backups, 'journal.json')), false);
});

test('analysis gives each column its kind of values and statistics, within the used area', { timeout: 120000 }, async (t) => {
  const { ask } = await setUp(t);
  const a = ok(await ask('document.excel_analyze', { path: 'ventes.xlsx', range: 'A1:C5' }));
  assert.equal(a.rows, 4);
  const [region, , montant] = a.columns;
  assert.deepEqual([region.name, region.texts, region.distinct, region.top[0]], ['Région', 4, 3, { value: 'Nord', count: 2 }]);
  assert.deepEqual([montant.numbers, montant.min, montant.max, montant.sum, montant.mean], [4, 10, 40, 100, 25]);
  const whole = ok(await ask('document.excel_analyze', { path: 'ventes.xlsx', range: 'A1:XFD1048576' }));
  assert.deepEqual([whole.range, whole.rows, whole.columns.length], ['A1:E5', 4, 5]);
});

test('values are read and copied as another reader of the file sees them', async (t) => {
  const { dirs, ask } = await setUp(t);
  await trickyWorkbook(inFolder(dirs, 'valeurs.xlsx'));
  convertWithSoffice(inFolder(dirs, 'valeurs.xlsx'), 'xls', dirs.top);
  for (const file of ['valeurs.xlsx', 'valeurs.xls']) {
    const page = ok(await ask('document.excel_range', { path: file, formulas: true }));
    assert.deepEqual(page.rows.map((r) => r[1]), ['Erreur', '#N/A', '#DIV/0!', '#N/A', '#DIV/0!', null], file);
    assert.deepEqual([page.rows[1][2], page.rows[1][3], page.formulas[1][3]], ['2026-01-31T23:59:59', '=texte', null], file);
    assert.deepEqual(page.formulas.slice(0, 5).map((r) => r[0]), [null, null, null, null, null], file);
    const errors = ok(await ask('document.excel_analyze', { path: file, range: 'B1:B5' })).columns[0];
    assert.deepEqual([errors.distinct, errors.top], [2, [{ value: '#DIV/0!', count: 2 }, { value: '#N/A', count: 2 }]], file);
  }
  const reference = ok(await ask('document.excel_range', { path: 'valeurs.xlsx', range: 'D3', formulas: true }));
  assert.deepEqual([reference.rows, reference.formulas], [[['#REF!']], [['=#REF!']]]);

  const recalc = ok(await ask('document.excel_recalculer', { path: 'valeurs.xlsx', output: 'calcul.xlsx' }));
  assert.equal(recalc.formulas, 6);
  const edits = [{ cell: 'E1', value: '=COUNTIF(A2:A5,TRUE)' }, { cell: 'E2', values: [[true, false]] }];
  ok(await ask('document.excel_patch', { path: 'valeurs.xlsx', output: 'modifie.xlsx', edits }));
  const sheet = zipText(inFolder(dirs, 'modifie.xlsx'), 'xl/worksheets/sheet1.xml');
  const cell = (ref) => sheet.match(new RegExp(`<c r="${ref}"[^>]*>.*?</c>`))?.[0] ?? '';
  assert.match(cell('A2'), /^<c r="A2"[^>]* t="b"><v>1<\/v><\/c>$/);
  assert.match(cell('E1'), /<f[^>]*>COUNTIF\(A2:A5,TRUE\(\)\)<\/f><v>2<\/v>/);
  assert.match(cell('E2'), /^<c r="E2"[^>]* t="b"><v>1<\/v><\/c>$/);
  assert.match(cell('F2'), /^<c r="F2"[^>]* t="b"><v>0<\/v><\/c>$/);
});

test('a lock file left in the folder by an office program does not stop the engine, and stays untouched', async (t) => {
  const { dirs, ask } = await setUp(t);
  fs.writeFileSync(inFolder(dirs, '.~lock.ventes.xlsx#'), 'Quelqu’un,poste,01.01.2026 10:00,');
  const before = treeHash(dirs.root);
  assert.deepEqual(ok(await ask('document.excel_range', { path: 'ventes.xlsx', range: 'A2:C2' })).rows, [['Nord', 'A', 10]]);
  assert.equal(treeHash(dirs.root), before);
});

test('a row too large for one reply is refused rather than paged forever', async (t) => {
  const { dirs, ask } = await setUp(t);
  const wb = new ExcelJS.Workbook();
  wb.addWorksheet('Large').addRow(Array.from({ length: 10 }, (_, i) => `${i}`.repeat(20000)));
  await wb.xlsx.writeFile(inFolder(dirs, 'large.xlsx'));
  const reply = await ask('document.excel_range', { path: 'large.xlsx' });
  assert.match(reply.error ?? '', /^Un seul élément dépasse la taille d'une réponse \(128000 octets\)/);
  const narrow = ok(await ask('document.excel_range', { path: 'large.xlsx', range: 'A1:B1' }));
  assert.equal(narrow.rows[0][1], '1'.repeat(20000));
});

test('a legacy .xls workbook is read through the engine like a .xlsx', async (t) => {
  const { dirs, ask } = await setUp(t);
  convertWithSoffice(inFolder(dirs, 'ventes.xlsx'), 'xls', dirs.top);
  const page = ok(await ask('document.excel_range', { path: 'ventes.xls', range: 'A1:C3', formulas: true }));
  assert.deepEqual(page.rows, [['Région', 'Produit', 'Montant'], ['Nord', 'A', 10], ['Sud', 'B', 20]]);
  const info = ok(await ask('document.inspect', { path: 'ventes.xls' }));
  assert.deepEqual(info.sheets.map((s) => s.name), ['Ventes', 'Notes']);
  const refused = await ask('document.excel_recalculer', { path: 'ventes.xls', output: 'x.xlsx' });
  assert.match(refused.error ?? '', /^Format non pris en charge : « ventes\.xls » \(attendu : \.xlsx\)$/);
});
