// Ready-made worker actions for the console's action form, in an order that works from an empty
// folder authorised with « Documents »: the first example makes the workbook the others use.
'use strict';

const MODULE_BAS = 'Attribute VB_Name = "Outils"\nFunction Doubler(x)\n  Doubler = x * 2\nEnd Function\n'
  + 'Sub Marquer(texte)\n  Worksheets("Ventes").Range("F1").Value = texte\nEnd Sub\n';

const EXAMPLES = [
  ['Créer un classeur (document.excel)', 'document.excel', {
    path: 'ventes.xlsx',
    sheets: [{ name: 'Ventes', rows: [['Région', 'Produit', 'Montant'], ['Nord', 'A', 10], ['Sud', 'B', 20], ['Nord', 'B', 30], ['Est', 'A', 40], ['Total', null, '=SUM(C2:C5)']] }],
  }],
  ['Créer un document Word (document.word)', 'document.word', {
    path: 'rapport.docx',
    title: 'Rapport',
    blocks: [{ heading: 'Synthèse', level: 1 }, 'Les ventes progressent.', { bullets: ['Nord : 40', 'Sud : 20'] }, { table: [['Région', 'Montant'], ['Nord', 40]] }],
  }],
  ['Créer une présentation (document.powerpoint)', 'document.powerpoint', {
    path: 'bilan.pptx',
    slides: [{ title: 'Bilan', subtitle: 'Premier trimestre', bullets: ['Ventes en hausse', 'Coûts stables'], notes: 'Parler des ventes' }],
  }],
  ['Inspecter le classeur (document.inspect)', 'document.inspect', { path: 'ventes.xlsx' }],
  ['Lire une plage avec ses formules (document.excel_range)', 'document.excel_range', { path: 'ventes.xlsx', range: 'A1:C6', formulas: true }],
  ['Analyser les colonnes (document.excel_analyze)', 'document.excel_analyze', { path: 'ventes.xlsx', range: 'A1:C5' }],
  ['Modifier une copie (document.excel_patch)', 'document.excel_patch', {
    path: 'ventes.xlsx', output: 'ventes-modifie.xlsx',
    edits: [{ cell: 'D1', value: 'Part' }, { cell: 'D2', values: [['=C2/SUM($C$2:$C$5)'], ['=C3/SUM($C$2:$C$5)']] }, { addSheet: 'Bilan' }],
  }],
  ['Recalculer dans une copie (document.excel_recalculer)', 'document.excel_recalculer', { path: 'ventes.xlsx', output: 'ventes-calcule.xlsx' }],
  ['Tableau croisé dynamique (document.excel_tcd)', 'document.excel_tcd', {
    path: 'ventes.xlsx', output: 'ventes-tcd.xlsx', range: 'A1:C5', rows: ['Région'], columns: ['Produit'], values: [{ field: 'Montant', function: 'sum' }],
  }],
  ['Graphique (document.excel_graphique)', 'document.excel_graphique', {
    path: 'ventes.xlsx', output: 'ventes-graphique.xlsx', range: 'A1:C5', type: 'colonnes', title: 'Montants par région',
  }],
  ['Macro VBA sur une copie .xlsm (document.excel_macro)', 'document.excel_macro', {
    path: 'ventes.xlsx', output: 'ventes-macro.xlsm', module: MODULE_BAS, macro: 'Outils.Doubler', arguments: [21],
  }],
  ['Schéma d’une base Access (document.access_schema)', 'document.access_schema', { path: 'base.mdb' }],
  ['Requête sur une base Access (document.access_requete)', 'document.access_requete', { path: 'base.mdb', sql: 'SELECT * FROM [Users]', limit: 50 }],
  ['Lister le dossier (files.list)', 'files.list', { path: '.', depth: 2 }],
];
