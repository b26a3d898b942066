// document.access_schema and document.access_requete: Access databases (.mdb, .accdb) read with
// mdb-reader; a query runs in an in-memory SQLite (sql.js) holding copies of the tables it names,
// with writes refused, so the file itself is only ever read.
import { Worker } from 'node:worker_threads';
import { integer, text } from '../lib/args.mjs';
import { withRoot } from '../lib/confine.mjs';
import { WorkerError, fail, quote } from '../lib/errors.mjs';
import { TOO_MUCH_MEMORY } from './access-query.mjs';
import { requiredColumns } from './access-required.mjs';
import { existingFile, sourceBytes, stateKey } from './paths.mjs';
import { fitPage, pageEnd } from './page.mjs';

const SIGNATURES = ['Standard Jet DB', 'Standard ACE DB'];
const MAX_FILE = 512 * 1024 * 1024;
const QUERY_SECONDS = 30;
let held = null;

// The database as bytes, read under the held authorised folder and checked to be one; null when
// the one already read (`current`) is this state of the file.
function load(req, current) {
  return withRoot(req.root, (root) => {
    const source = existingFile(root, text(req.args, 'path'));
    const key = stateKey(source);
    if (current === key) return { source, key, bytes: null };
    if (source.stat.size > BigInt(MAX_FILE)) fail(`Base Access trop volumineuse : ${quote(source.rel)} (512 Mo au plus)`);
    const bytes = sourceBytes(source);
    if (!SIGNATURES.includes(bytes.subarray(4, 19).toString('latin1'))) {
      fail(`Ce n'est pas une base Access valide : ${quote(source.rel)} (contenu non reconnu)`);
    }
    return { source, key, bytes };
  });
}

async function open(req) {
  const { source, key, bytes } = load(req, held?.key);
  if (!bytes) return { source, ...held };
  held = null;
  const { default: MDBReader } = await import('mdb-reader');
  let reader;
  try {
    reader = new MDBReader(bytes);
    reader.getTableNames();
  } catch (err) {
    fail(`Base Access illisible : ${quote(source.rel)} (${err.message})`);
  }
  held = { key, reader };
  return { source, ...held };
}

// A Yes/No column never holds null in Access; others only when not required.
function describeColumn(c, required) {
  const nullable = c.type !== 'boolean' && !required.has(c.name);
  return { name: c.name, type: c.type, size: c.size, nullable, autoIncrement: Boolean(c.autoLong || c.autoUUID) };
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
  const required = requiredColumns(reader);
  const tables = names.slice(offset).map((name) => {
    const t = reader.getTable(name);
    const own = required.get(name) ?? new Set();
    return { name, rowCount: t.rowCount, columns: t.getColumns().map((c) => describeColumn(c, own)) };
  });
  const result = { path: source.rel, tableCount: names.length, relations: relations(reader), offset, tables };
  const kept = fitPage(result, ['tables']);
  return { ...result, ...pageEnd(offset, kept, names.length) };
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

// The thread that runs statements, made on first need and kept with the database it holds; one
// stopped, or ended by its memory bound, is replaced by a new one at the next statement.
let runner = null;

function stopRunner() {
  runner?.thread.terminate();
  runner = null;
}

function startRunner() {
  const thread = new Worker(new URL('./access-query.mjs', import.meta.url), {
    resourceLimits: { maxOldGenerationSizeMb: 128, maxYoungGenerationSizeMb: 16 },
  });
  thread.unref();
  runner = { thread, key: null };
  return runner;
}

// Runs `job` in the thread; the statement itself may run QUERY_SECONDS at most.
function runInThread(job, transfer) {
  const { thread } = runner ?? startRunner();
  return new Promise((resolve, reject) => {
    let timer = null;
    const end = (settle, value) => {
      clearTimeout(timer);
      thread.off('message', onMessage).off('error', onError).off('exit', onExit);
      settle(value);
    };
    const onMessage = (m) => {
      if (m.running) {
        timer = setTimeout(() => {
          stopRunner();
          end(reject, new WorkerError(`Requête arrêtée au bout de ${QUERY_SECONDS} s : restreignez-la (WHERE, LIMIT), ou donnez une condition d'arrêt à une requête récursive.`));
        }, QUERY_SECONDS * 1000);
        return;
      }
      if (m.error !== undefined) {
        if (m.release) stopRunner();
        end(reject, m.error === null ? new Error(m.detail) : new WorkerError(m.error));
        return;
      }
      end(resolve, m.result);
    };
    const onError = (err) => {
      runner = null;
      end(reject, err.code === 'ERR_WORKER_OUT_OF_MEMORY' ? new WorkerError(TOO_MUCH_MEMORY) : err);
    };
    const onExit = () => {
      runner = null;
      end(reject, new Error('le fil des requêtes Access s’est arrêté'));
    };
    thread.on('message', onMessage).on('error', onError).on('exit', onExit);
    thread.postMessage(job, transfer);
  });
}

export async function accessRequete(req) {
  const args = req.args;
  const sql = text(args, 'sql');
  const offset = integer(args, 'offset', 0, 0, 100_000_000);
  const limit = integer(args, 'limit', 500, 1, 5000);
  const bare = checkStatement(sql);
  const { source, key, bytes } = load(req, runner?.key);
  if (bytes) (runner ?? startRunner()).key = null;
  // The bytes are moved to the thread, not copied, when they fill a memory block of their own.
  const whole = bytes && bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  const moved = bytes ? (whole ? bytes.buffer : new Uint8Array(bytes).buffer) : undefined;
  const job = { key, rel: quote(source.rel), bytes: moved, sql, bare, offset, limit };
  const page = await runInThread(job, moved ? [moved] : []);
  runner.key = key;
  const result = { path: source.rel, columns: page.columns, offset, rows: page.rows };
  const kept = fitPage(result, ['rows']);
  const truncated = page.more || kept < page.rows.length;
  return { ...result, count: kept, truncated, nextOffset: truncated ? offset + kept : null };
}
