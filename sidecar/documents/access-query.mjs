// The thread that runs document.access_requete's statements: it holds the database read with
// mdb-reader and an in-memory SQLite (sql.js) holding copies of the tables a statement names.
// It runs apart from the worker so that a statement without end can be stopped, and one that
// asks for too much memory fails here rather than in the worker's heap.
import { parentPort } from 'node:worker_threads';
import { WorkerError, fail } from '../lib/errors.mjs';
import { PAYLOAD_BUDGET } from '../lib/reply.mjs';

const INSERT_BATCH = 500;
// SQLite's own memory: the copied tables and whatever a statement builds.
export const SQL_MEMORY_BYTES = 512 * 1024 * 1024;
// Also the worker's text when the thread itself runs out of its heap.
export const TOO_MUCH_MEMORY =
  'Requête refusée : elle demande plus de mémoire que permis (512 Mo) ; restreignez-la (WHERE, LIMIT) ou sélectionnez moins de colonnes.';
const SQL_TYPES = {
  boolean: 'INTEGER', byte: 'INTEGER', integer: 'INTEGER', long: 'INTEGER', bigint: 'INTEGER',
  currency: 'REAL', float: 'REAL', double: 'REAL', numeric: 'REAL',
  text: 'TEXT', memo: 'TEXT', repid: 'TEXT', datetime: 'TEXT', datetimeextended: 'TEXT',
};

let held = null;

const sqlName = (name) => `"${name.replaceAll('"', '""')}"`;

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

async function open(job) {
  if (held?.key === job.key) return held;
  held?.db.close();
  held = null;
  const { default: MDBReader } = await import('mdb-reader');
  let reader;
  try {
    reader = new MDBReader(Buffer.from(job.bytes));
    reader.getTableNames();
  } catch (err) {
    fail(`Base Access illisible : ${job.rel} (${err.message})`);
  }
  const { default: initSqlJs } = await import('sql.js');
  const db = new (await initSqlJs()).Database();
  db.run(`PRAGMA hard_heap_limit = ${SQL_MEMORY_BYTES}`);
  held = { key: job.key, reader, db, loaded: new Set() };
  return held;
}

// A value as the reply carries it: a blob as Base64 text. One that no reply could carry is
// refused before it is converted.
function replyValue(v) {
  const blob = v instanceof Uint8Array;
  const length = blob ? Math.ceil(v.byteLength / 3) * 4 : typeof v === 'string' ? v.length : 0;
  if (length > PAYLOAD_BUDGET) {
    fail(`${TOO_LARGE_VALUE} la taille d'une réponse (${PAYLOAD_BUDGET} octets) ; n'en sélectionnez qu'une partie, par exemple avec substr()`);
  }
  return blob ? Buffer.from(v.buffer, v.byteOffset, v.byteLength).toString('base64') : v;
}

const TOO_LARGE_VALUE = 'Requête refusée : une valeur du résultat dépasse';
const SIZE_REFUSALS = [TOO_MUCH_MEMORY, TOO_LARGE_VALUE];

function sqlError(err) {
  if (err instanceof WorkerError) return err;
  if (/readonly/.test(err.message)) return new WorkerError('Requête refusée : la base est lue en lecture seule, rien ne peut y être écrit');
  if (/out of memory|too big/.test(err.message)) return new WorkerError(TOO_MUCH_MEMORY);
  return new WorkerError(`Requête refusée par le moteur SQL : ${err.message}`);
}

// Rows `offset` onwards, `limit` at most and no more than one reply can carry.
async function query(job) {
  const { reader, db, loaded } = await open(job);
  const lower = job.bare.toLowerCase();
  try {
    for (const name of reader.getTableNames()) {
      if (!loaded.has(name) && lower.includes(name.toLowerCase())) {
        db.run('PRAGMA query_only = OFF');
        loadTable(db, reader, name);
        loaded.add(name);
      }
    }
  } catch (err) {
    throw sqlError(err);
  }
  db.run('PRAGMA query_only = ON');
  parentPort.postMessage({ running: true });
  let stmt;
  try {
    stmt = db.prepare(job.sql);
  } catch (err) {
    if (/out of memory/.test(err.message)) fail(TOO_MUCH_MEMORY);
    fail(`Requête invalide : ${err.message}`);
  }
  const rows = [];
  let more = false;
  let bytes = 0;
  try {
    const columns = stmt.getColumnNames();
    let index = 0;
    while (stmt.step()) {
      if (index >= job.offset + job.limit || bytes > PAYLOAD_BUDGET) {
        more = true;
        break;
      }
      if (index >= job.offset) {
        const row = stmt.get().map(replyValue);
        bytes += Buffer.byteLength(JSON.stringify(row));
        rows.push(row);
      }
      index += 1;
    }
    return { columns, rows, more };
  } catch (err) {
    throw sqlError(err);
  } finally {
    stmt.free();
  }
}

parentPort?.on('message', async (job) => {
  try {
    parentPort.postMessage({ result: await query(job) });
  } catch (err) {
    // After a refusal for size the thread is let go, and with it the memory SQLite grew to.
    const error = err instanceof WorkerError ? err.message : null;
    parentPort.postMessage({ error, release: error === null || SIZE_REFUSALS.some((r) => error.startsWith(r)), detail: String(err?.stack ?? err) });
  }
});
