import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { MAX_REPLY_BYTES } from '../lib/reply.mjs';
import { missionRequest, startWorker, tempDirs, treeHash } from '../test-support/helpers.mjs';
import { inFolder } from '../test-support/office-files.mjs';

// The sample database shipped by the node-adodb package (MIT licence, see fixtures/).
const FIXTURE = fileURLToPath(new URL('./fixtures/node-adodb.mdb', import.meta.url));

function setUp(t) {
  const dirs = tempDirs(t);
  fs.copyFileSync(FIXTURE, inFolder(dirs, 'base.mdb'));
  fs.writeFileSync(inFolder(dirs, 'faux.accdb'), 'pas une base');
  const w = startWorker(t);
  return { dirs, w, ask: (action, args) => w.request(missionRequest(dirs, action, args)) };
}

function ok(reply) {
  assert.equal(reply.ok, true, reply.error);
  return reply.result;
}

test('the schema lists tables with their columns and types, and relations', async (t) => {
  const { ask } = setUp(t);
  const schema = ok(await ask('document.access_schema', { path: 'base.mdb' }));
  assert.equal(schema.tableCount, 1);
  assert.deepEqual(schema.relations, []);
  const [users] = schema.tables;
  assert.deepEqual([users.name, users.rowCount], ['Users', 3]);
  assert.deepEqual(
    users.columns.map((c) => [c.name, c.type, c.autoIncrement, c.nullable]),
    // As mdb-schema shows it: UserName is required, and a Yes/No column is never null.
    [['UserId', 'long', true, true], ['UserName', 'text', false, false], ['UserSex', 'text', false, true], ['UserBirthday', 'datetime', false, true], ['UserMarried', 'boolean', false, false]],
  );
});

test('one read-only SELECT or WITH statement runs, paged, and nothing is ever written', async (t) => {
  const { dirs, ask, w } = setUp(t);
  const before = treeHash(dirs.root);
  const married = ok(await ask('document.access_requete', { path: 'base.mdb', sql: 'SELECT UserName, UserBirthday FROM [Users] WHERE UserMarried = 1 ORDER BY UserId' }));
  assert.deepEqual(married.columns, ['UserName', 'UserBirthday']);
  assert.deepEqual(married.rows, [['Nuintun', '1989-01-25'], ['张三', '1986-12-18']]);
  assert.equal(married.truncated, false);
  const grouped = ok(await ask('document.access_requete', { path: 'base.mdb', sql: 'select UserSex, count(*) as n from Users group by UserSex order by UserSex -- ; commentaire' }));
  assert.deepEqual(grouped.rows, [['Female', 1], ['Male', 1], ['男', 1]]);

  const pages = [];
  let offset = 0;
  for (;;) {
    const sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) SELECT i, printf('%0200d', i) FROM n";
    const { bytes, reply } = await w.send(JSON.stringify(missionRequest(dirs, 'document.access_requete', { path: 'base.mdb', sql, offset, limit: 5000 })));
    assert.ok(bytes <= MAX_REPLY_BYTES, `${bytes} bytes`);
    pages.push(...reply.result.rows.map((r) => r[0]));
    if (!reply.result.truncated) break;
    offset = reply.result.nextOffset;
  }
  assert.deepEqual(pages, Array.from({ length: 20000 }, (_, i) => i + 1));

  // Each statement gives its rows or its error, and the worker keeps serving after each.
  const answers = [
    ['DELETE FROM Users', /^Requête refusée : une seule instruction SELECT ou WITH est acceptée \(lecture seule\)$/],
    ['WITH x AS (SELECT 1) DELETE FROM Users', /^Requête refusée : la base est lue en lecture seule, rien ne peut y être écrit$/],
    ['SELECT 1; DROP TABLE Users', /^Requête refusée : une seule instruction à la fois$/],
    ["SELECT ';' AS x; ", [[';']]],
    ['SELECT nope FROM Users', /^Requête invalide : no such column: nope$/],
    ["SELECT X'C1FF00' AS b, NULL AS n", [['wf8A', null]]],
    ['SELECT zeroblob(100000000)', /^Requête refusée : une valeur du résultat dépasse la taille d'une réponse \(118000 octets\) ; n'en sélectionnez qu'une partie, par exemple avec substr\(\)$/],
    ['SELECT randomblob(200000000)', /^Requête refusée : une valeur du résultat dépasse la taille d'une réponse/],
    ["SELECT length(zeroblob(900000000) || 'x')", /^Requête refusée : elle demande plus de mémoire que permis \(512 Mo\) ; restreignez-la \(WHERE, LIMIT\) ou sélectionnez moins de colonnes\.$/],
    ['WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c', /^Requête arrêtée au bout de 30 s : restreignez-la \(WHERE, LIMIT\), ou donnez une condition d'arrêt à une requête récursive\.$/],
  ];
  for (const [sql, expected] of answers) {
    const reply = await Promise.race([ask('document.access_requete', { path: 'base.mdb', sql }), w.exited.then((end) => ({ error: `worker ended: ${JSON.stringify(end)}` }))]);
    if (Array.isArray(expected)) assert.deepEqual(reply.result?.rows, expected, sql);
    else assert.match(reply.error ?? '', expected, sql);
  }
  assert.deepEqual(ok(await ask('document.access_requete', { path: 'base.mdb', sql: 'SELECT count(*) FROM Users' })).rows, [[3]]);
  assert.equal(treeHash(dirs.root), before);
});

test('a file that is not an Access database gets a French error', async (t) => {
  const { ask } = setUp(t);
  for (const action of ['document.access_schema', 'document.access_requete']) {
    const reply = await ask(action, { path: 'faux.accdb', sql: 'SELECT 1' });
    assert.equal(reply.error, "Ce n'est pas une base Access valide : « faux.accdb » (contenu non reconnu)");
  }
});
