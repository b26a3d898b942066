// document.access_schema and document.access_requete: Access databases (.mdb, .accdb) read with
// mdb-reader; a query runs in an in-memory SQLite (sql.js) holding copies of the tables it names,
// with writes refused, so the file itself is only ever read.
import { integer, text } from '../lib/args.mjs';
import { withRoot } from '../lib/confine.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { existingFile, sourceBytes, stateKey } from './paths.mjs';
import { fitPage, pageEnd } from './page.mjs';

const SIGNATURES = ['Standard Jet DB', 'Standard ACE DB'];
const MAX_FILE = 512 * 1024 * 1024;
const INSERT_BATCH = 500;
const SQL_TYPES = {
  boolean: 'INTEGER', byte: 'INTEGER', integer: 'INTEGER', long: 'INTEGER', bigint: 'INTEGER',
  currency: 'REAL', float: 'REAL', double: 'REAL', numeric: 'REAL',
  text: 'TEXT', memo: 'TEXT', repid: 'TEXT', datetime: 'TEXT', datetimeextended: 'TEXT',
};

let held = null;

// The database as bytes, read under the held authorised folder; null when the one held is current.
function load(req) {
  return withRoot(req.root, (root) => {
    const source = existingFile(root, text(req.args, 'path'));
    const key = stateKey(source);
    if (held?.key === key) return { source, key, bytes: null };
    if (source.stat.size > BigInt(MAX_FILE)) fail(`Base Access trop volumineuse : ${quote(source.rel)} (512 Mo au plus)`);
    return { source, key, bytes: sourceBytes(source) };
  });
}

async function open(req) {
  const { source, key, bytes } = load(req);
  if (!bytes) return { source, ...held };
  held?.db?.close();
  held = null;
  if (!SIGNATURES.includes(bytes.subarray(4, 19).toString('latin1'))) {
    fail(`Ce n'est pas une base Access valide : ${quote(source.rel)} (contenu non reconnu)`);
  }
  const { default: MDBReader } = await import('mdb-reader');
  let reader;
  try {
    reader = new MDBReader(bytes);
    reader.getTableNames();
  } catch (err) {
    fail(`Base Access illisible : ${quote(source.rel)} (${err.message})`);
  }
  held = { key, reader, db: null, loaded: new Set() };
  return { source, ...held };
}

const sqlName = (name) => `"${name.replaceAll('"', '""')}"`;

function describeColumn(c) {
  return { name: c.name, type: c.type, size: c.size, nullable: c.nullable ?? null, autoIncrement: Boolean(c.autoLong || c.autoUUID) };
}

function relations(reader) {
  let table;
  try {
    table = reader.getTable('MSysRelationships');
  } catch {
    return [];
  }
  return table.getData().map((r) => ({
    name: r.szRelationship,
    table: r.szObject,
    column: r.szColumn,
    referencedTable: r.szReferencedObject,
    referencedColumn: r.szReferencedColumn,
  }));
}

export async function accessSchema(req) {
  const offset = integer(req.args, 'offset', 0, 0, 100000);
  const { source, reader } = await open(req);
  const names = reader.getTableNames();
  const tables = names.slice(offset).map((name) => {
    const t = reader.getTable(name);
    return { name, rowCount: t.rowCount, columns: t.getColumns().map(describeColumn) };
  });
  const result = { path: source.rel, tableCount: names.length, relations: relations(reader), offset, tables };
  const kept = fitPage(result, ['tables']);
  return { ...result, ...pageEnd(offset, kept, names.length) };
}

function cell(value, type) {
  if (value === null || value === undefined) return null;
  if (value instanceof Date) return value.toISOString().replace('T00:00:00.000Z', '').replace('.000Z', 'Z');
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'bigint') return Number(value);
  if (Buffer.isBuffer(value) || typeof value === 'object') return null;
  if (SQL_TYPES[type] === 'REAL' && typeof value === 'string') return Number(value);
  return value;
}

// Copies one table of the database into the in-memory SQLite, a batch of rows at a time.
function loadTable(db, reader, name) {
  const t = reader.getTable(name);
  const cols = t.getColumns().filter((c) => SQL_TYPES[c.type]);
  db.run(`CREATE TABLE ${sqlName(name)} (${cols.map((c) => `${sqlName(c.name)} ${SQL_TYPES[c.type]}`).join(', ')})`);
  const insert = db.prepare(`INSERT INTO ${sqlName(name)} VALUES (${cols.map(() => '?').join(', ')})`);
  try {
    for (let at = 0; at < t.rowCount; at += INSERT_BATCH) {
      for (const row of t.getData({ rowOffset: at, rowLimit: INSERT_BATCH, columns: cols.map((c) => c.name) })) {
        insert.run(cols.map((c) => cell(row[c.name], c.type)));
      }
    }
  } finally {
    insert.free();
  }
}

// Only one SELECT or WITH statement; comments and string literals do not count.
function checkStatement(sql) {
  const bare = sql
    .replace(/--[^\n]*/g, ' ')
    .replace(/\/\*[\s\S]*?\*\//g, ' ')
    .replace(/'(?:[^']|'')*'/g, "''")
    .trim()
    .replace(/;\s*$/, '');
  if (!/^(select|with)\b/i.test(bare)) fail('Requête refusée : une seule instruction SELECT ou WITH est acceptée (lecture seule)');
  if (bare.includes(';')) fail('Requête refusée : une seule instruction à la fois');
  return bare;
}

export async function accessRequete(req) {
  const args = req.args;
  const sql = text(args, 'sql');
  const offset = integer(args, 'offset', 0, 0, 100_000_000);
  const limit = integer(args, 'limit', 500, 1, 5000);
  const bare = checkStatement(sql);
  const state = await open(req);
  const { reader } = state;
  if (!held.db) {
    const { default: initSqlJs } = await import('sql.js');
    const SQL = await initSqlJs();
    held.db = new SQL.Database();
  }
  const db = held.db;
  const lower = bare.toLowerCase();
  for (const name of reader.getTableNames()) {
    if (!held.loaded.has(name) && lower.includes(name.toLowerCase())) {
      db.run('PRAGMA query_only = OFF');
      loadTable(db, reader, name);
      held.loaded.add(name);
    }
  }
  db.run('PRAGMA query_only = ON');
  let stmt;
  try {
    stmt = db.prepare(sql);
  } catch (err) {
    fail(`Requête invalide : ${err.message}`);
  }
  const rows = [];
  let more = false;
  let columns;
  try {
    columns = stmt.getColumnNames();
    let index = 0;
    while (stmt.step()) {
      if (index >= offset + limit) {
        more = true;
        break;
      }
      if (index >= offset) rows.push(stmt.get());
      index += 1;
    }
  } catch (err) {
    if (/readonly/.test(err.message)) fail('Requête refusée : la base est lue en lecture seule, rien ne peut y être écrit');
    fail(`Requête refusée par le moteur SQL : ${err.message}`);
  } finally {
    stmt.free();
  }
  const result = { path: state.source.rel, columns, offset, rows };
  const kept = fitPage(result, ['rows']);
  const truncated = more || kept < rows.length;
  return { ...result, count: kept, truncated, nextOffset: truncated ? offset + kept : null };
}
