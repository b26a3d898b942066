// Argument readers of the documents family beyond the common ones, with their French errors.
import { fail } from '../lib/errors.mjs';

const has = (args, key) => Object.hasOwn(args, key) && args[key] !== null && args[key] !== undefined;

export function list(args, key, { required = false, max = Infinity } = {}) {
  if (!has(args, key)) {
    if (required) fail(`Argument « ${key} » requis (liste)`);
    return [];
  }
  if (!Array.isArray(args[key])) fail(`Argument « ${key} » invalide : liste attendue`);
  if (args[key].length > max) fail(`Argument « ${key} » invalide : ${max} éléments au plus`);
  return args[key];
}

export function names(args, key) {
  const items = list(args, key);
  for (const n of items) if (typeof n !== 'string' || n === '') fail(`Argument « ${key} » invalide : liste de noms attendue`);
  return items;
}

// A true-or-false option of one item of a list, named in errors by the item's place ("sheets[0]").
export function itemFlag(item, key, where, fallback) {
  if (item[key] === undefined || item[key] === null) return fallback;
  if (typeof item[key] !== 'boolean') fail(`Argument « ${where}.${key} » invalide : true ou false attendu`);
  return item[key];
}

export const isScalar = (v) => v === null || ['string', 'number', 'boolean'].includes(typeof v);

// A table of rows, each a list of texts, numbers, booleans or null.
export function table(value, key, maxCells = 200000) {
  if (!Array.isArray(value) || value.some((row) => !Array.isArray(row))) {
    fail(`Argument « ${key} » invalide : tableau de lignes attendu, par exemple [["Nom", "Montant"], ["A", 12]]`);
  }
  let cells = 0;
  for (const row of value) {
    for (const v of row) {
      if (!isScalar(v) || (typeof v === 'number' && !Number.isFinite(v))) {
        fail(`Argument « ${key} » invalide : chaque cellule est un texte, un nombre, un booléen ou null`);
      }
    }
    cells += row.length;
  }
  if (cells > maxCells) fail(`Argument « ${key} » invalide : ${maxCells} cellules au plus`);
  return value;
}

const SHEET_NAME = /^[^\\/?*[\]:]{1,31}$/;

export function sheetName(value, key) {
  if (typeof value !== 'string' || !SHEET_NAME.test(value) || value.startsWith("'") || value.endsWith("'")) {
    fail(`Argument « ${key} » invalide : nom de feuille de 1 à 31 caractères, sans \\ / ? * [ ] :`);
  }
  return value;
}

// The name of a sheet to be made: Excel keeps "History" for its change history and will not open
// a workbook with a sheet of that name.
export function newSheetName(value, key) {
  sheetName(value, key);
  if (value.toLowerCase() === 'history') fail(`Argument « ${key} » invalide : « ${value} » est un nom réservé par Excel ; choisissez un autre nom de feuille`);
  return value;
}

const A1 = /^\$?[A-Za-z]{1,3}\$?[0-9]{1,7}(?::\$?[A-Za-z]{1,3}\$?[0-9]{1,7})?$/;

export function cellRange(value, key) {
  if (typeof value !== 'string' || !A1.test(value)) fail(`Argument « ${key} » invalide : plage comme « A1 » ou « B2:D20 » attendue`);
  return value.toUpperCase();
}
