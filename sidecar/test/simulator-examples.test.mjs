import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { missionRequest, startWorker, tempDirs } from '../test-support/helpers.mjs';
import { inFolder } from '../test-support/office-files.mjs';

const EXAMPLES_FILE = new URL('../../tools/ide-simulator/public/examples.json', import.meta.url);

// The local MCP examples fetch their servers' packages, so only the file and document ones run here.
const runsOffline = ({ action }) => action.startsWith('files.') || action.startsWith('document.');

test('every ready-made file and document example of the IDE simulator works, in order, from an empty folder', async (t) => {
  const examples = JSON.parse(fs.readFileSync(EXAMPLES_FILE, 'utf8')).filter(runsOffline);
  assert.ok(examples.some(({ action }) => action.startsWith('document.')));
  const dirs = tempDirs(t);
  fs.copyFileSync(new URL('./fixtures/node-adodb.mdb', import.meta.url), inFolder(dirs, 'base.mdb'));
  const w = startWorker(t);
  for (const { label, action, args } of examples) {
    const reply = await w.request(missionRequest(dirs, action, JSON.parse(JSON.stringify(args))));
    assert.equal(reply.ok, true, `${label}: ${reply.error}`);
  }
});
