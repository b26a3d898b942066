import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { journalRun, missionRequest, readJournal, tempDirs, treeHash, Worker } from '../test-support/helpers.mjs';
import { convertWithSoffice, inFolder, readBack } from '../test-support/office-files.mjs';

let w;
before(() => {
  w = new Worker();
});
after(() => w.finish());

function setUp(t) {
  const dirs = tempDirs(t);
  return { dirs, ask: (action, args) => w.request(missionRequest(dirs, action, args)) };
}

function ok(reply) {
  assert.equal(reply.ok, true, reply.error);
  return reply.result;
}

test('new Word, Excel and PowerPoint files read back as written, and undo removes them', async (t) => {
  const { dirs, ask } = setUp(t);
  const before = treeHash(dirs.root);
  const word = ok(
    await ask('document.word', {
      path: 'rapports/synthese.docx',
      title: 'Synthèse',
      blocks: [
        { heading: 'Résultats', level: 1 },
        'Premier paragraphe.\nSecond paragraphe.',
        { paragraph: 'Important', bold: true, align: 'centre' },
        { bullets: ['un', 'deux'] },
        { numbered: ['premier', 'second'] },
        { table: [['Nom', 'Montant'], ['A', 12]] },
        { pageBreak: true },
        'Fin',
      ],
    }),
  );
  assert.deepEqual([word.path, word.replaced, word.blocks], ['rapports/synthese.docx', false, 8]);
  const text = ok(await ask('document.inspect', { path: 'rapports/synthese.docx' }));
  assert.equal(text.kind, 'texte');
  for (const part of ['Résultats', 'Premier paragraphe.\n\nSecond paragraphe.', 'Important', 'deux', 'second', 'Montant', '12', 'Fin']) {
    assert.ok(text.text.includes(part), part);
  }
  const md = ok(await ask('document.inspect', { path: 'rapports/synthese.docx', format: 'markdown' }));
  assert.match(md.text, /^# Résultats/);
  assert.match(md.text, /^- un$/m);

  const excel = ok(
    await ask('document.excel', {
      path: 'rapports/calcul.xlsx',
      sheets: [
        { name: 'Données', rows: [['A', 'B', 'Somme'], [1, 2, '=A2+B2'], [3, 4, '=SUM(A3:B3)'], ["'=pas une formule", true, null]], widths: [12, 12, 20] },
        { name: 'Vide', rows: [] },
      ],
    }),
  );
  assert.deepEqual([excel.sheets, excel.cells], [2, 12]);
  const wb = await readBack(inFolder(dirs, 'rapports/calcul.xlsx'));
  assert.deepEqual(wb.worksheets.map((s) => s.name), ['Données', 'Vide']);
  assert.equal(wb.getWorksheet('Données').getCell('C2').formula, 'A2+B2');
  assert.equal(wb.getWorksheet('Données').getRow(1).font.bold, true);
  const computed = ok(await ask('document.excel_range', { path: 'rapports/calcul.xlsx', range: 'A2:C4' }));
  assert.deepEqual(computed.rows, [[1, 2, 3], [3, 4, 7], ['=pas une formule', 1, null]]);

  const deck = ok(
    await ask('document.powerpoint', {
      path: 'rapports/presentation.pptx',
      title: 'Bilan',
      slides: [
        { title: 'Bilan', subtitle: 'Premier trimestre', bullets: ['Ventes en hausse', 'Coûts stables'], notes: 'Parler des ventes' },
        { title: 'Chiffres', table: [['Mois', 'Montant'], ['Janvier', 10]] },
      ],
    }),
  );
  assert.equal(deck.slides, 2);
  const slides = ok(await ask('document.inspect', { path: 'rapports/presentation.pptx' }));
  assert.equal(slides.slideCount, 2);
  assert.deepEqual(slides.slides[0].texts, ['Bilan', 'Premier trimestre', 'Ventes en hausse\nCoûts stables']);
  assert.equal(slides.slides[0].notes, 'Parler des ventes');
  assert.deepEqual(slides.slides[1].texts, ['Chiffres', 'Mois\tMontant\nJanvier\t10']);
  convertWithSoffice(inFolder(dirs, 'rapports/presentation.pptx'), 'ppt', dirs.top);
  const legacy = ok(await ask('document.inspect', { path: 'rapports/presentation.ppt' }));
  assert.deepEqual(legacy.slides[1].texts, ['Chiffres', 'Mois\tMontant\nJanvier\t10']);
  fs.rmSync(inFolder(dirs, 'rapports/presentation.ppt'));

  assert.deepEqual(
    readJournal(dirs).entrees.map((e) => [e.op, e.path]),
    [['mkdir', 'rapports'], ['creation', 'rapports/synthese.docx'], ['creation', 'rapports/calcul.xlsx'], ['creation', 'rapports/presentation.pptx']],
  );
  assert.equal((await journalRun(dirs, 'journal.annuler')).reply.ok, true);
  assert.equal(treeHash(dirs.root), before);
});

test('creation arguments are checked and an existing file is replaced only when asked', async (t) => {
  const { dirs, ask } = setUp(t);
  ok(await ask('document.excel', { path: 'a.xlsx', sheets: [{ rows: [[1]] }] }));
  const before = treeHash(dirs.root);
  const cases = [
    ['document.excel', { path: 'a.xlsx', sheets: [{ rows: [[2]] }] }, /^Un fichier porte déjà ce nom : « a\.xlsx » \(ajoutez "overwrite": true pour le remplacer\)$/],
    ['document.word', { path: 'a.txt', blocks: [] }, /^Fichier \.docx requis : « a\.txt »$/],
    ['document.word', { path: 'b.docx', blocks: [{ titre: 'x' }] }, /^Argument « blocks\[0\] » invalide/],
    ['document.word', { path: 'b.docx' }, /^Argument « blocks » requis \(liste\)$/],
    ['document.excel', { path: 'b.xlsx', sheets: [{ name: 'a/b', rows: [] }] }, /^Argument « sheets\[0\]\.name » invalide/],
    ['document.excel', { path: 'b.xlsx', sheets: [{ rows: [[{}]] }] }, /^Argument « sheets\[0\]\.rows » invalide/],
    ['document.excel', { path: 'b.xlsx', sheets: [{ header: 'oui', rows: [[1]] }] }, /^Argument « sheets\[0\]\.header » invalide : true ou false attendu$/],
    ['document.excel', { path: 'b.xlsx', sheets: [{ name: 'History', rows: [[1]] }] }, /^Argument « sheets\[0\]\.name » invalide : « History » est un nom réservé par Excel ; choisissez un autre nom de feuille$/],
    ['document.word', { path: 'b.docx', blocks: [{ table: [['a']], header: 'oui' }] }, /^Argument « blocks\[0\]\.header » invalide : true ou false attendu$/],
    ['document.word', { path: 'b.docx', blocks: [{ paragraph: 'a', bold: 1 }] }, /^Argument « blocks\[0\]\.bold » invalide : true ou false attendu$/],
    ['document.powerpoint', { path: 'b.pptx', slides: [] }, /^Argument « slides » invalide : au moins une diapositive attendue$/],
    ['document.powerpoint', { path: '../b.pptx', slides: [{}] }, /^Chemin interdit$/],
  ];
  for (const [action, args, error] of cases) {
    const reply = await ask(action, args);
    assert.equal(reply.ok, false, JSON.stringify(args));
    assert.match(reply.error, error);
  }
  assert.equal(treeHash(dirs.root), before);
  const replaced = ok(await ask('document.excel', { path: 'a.xlsx', overwrite: true, sheets: [{ rows: [[2]] }] }));
  assert.equal(replaced.replaced, true);
  assert.deepEqual(readJournal(dirs).entrees.map((e) => e.op), ['creation', 'modification']);
  assert.equal((await journalRun(dirs, 'journal.annuler')).reply.ok, true);
});

test('a .doc is read through the engine, in pages that add up to its text', async (t) => {
  const { dirs, ask } = setUp(t);
  const lines = Array.from({ length: 40 }, (_, i) => `Ligne ${i} : données accentuées €`);
  ok(await ask('document.word', { path: 'ancien.docx', blocks: [lines.join('\n')] }));
  convertWithSoffice(inFolder(dirs, 'ancien.docx'), 'doc', dirs.top);
  const parts = [];
  let offset = 0;
  for (;;) {
    const page = ok(await ask('document.inspect', { path: 'ancien.doc', offset, length: 100 }));
    assert.ok(page.length <= 100);
    parts.push(page.text);
    if (!page.truncated) break;
    offset = page.nextOffset;
  }
  assert.ok(parts.length > 5);
  assert.deepEqual(parts.join('').split('\n').filter(Boolean), lines);
});
