// The release manifest and the update packages. The manifest comes from a JSON value set through
// the control API, else from a file (or a directory's latest.json); packages are the files that sit
// next to it, served under /desktop/files/.
import fs from 'node:fs';
import path from 'node:path';
import { answerWithFaults } from './api.mjs';
import { sendJson, sendText } from './http.mjs';

function locate(manifestPath) {
  if (!manifestPath) return null;
  if (fs.statSync(manifestPath, { throwIfNoEntry: false })?.isDirectory()) {
    return { file: path.join(manifestPath, 'latest.json'), dir: manifestPath };
  }
  return { file: manifestPath, dir: path.dirname(manifestPath) };
}

export function packageDirectory(store) {
  return locate(store.manifest.path)?.dir ?? null;
}

export async function handleManifest(store, req, res) {
  const item = store.record('latest', { method: req.method, path: req.url });
  await answerWithFaults(store, 'latest', res, item, () => {
    if (store.manifest.value !== undefined) {
      return [200, sendJson(res, 200, store.manifest.value)];
    }
    const where = locate(store.manifest.path);
    let text = null;
    try {
      if (where) text = fs.readFileSync(where.file, 'utf8');
    } catch { /* answered as missing below */ }
    // The release server's own answer when nothing is published: no update, not an error.
    if (text === null) {
      res.writeHead(204, { 'Cache-Control': 'no-store' });
      res.end();
      return [204, ''];
    }
    sendText(res, 200, text, 'application/json; charset=utf-8');
    return [200, text];
  });
}

export async function handlePackage(store, req, res, name) {
  const item = store.record('package', { method: req.method, path: req.url });
  const dir = packageDirectory(store);
  // Only plain names inside the package directory are served.
  const file = dir && name && name === path.basename(name) && !name.startsWith('.') ? path.join(dir, name) : null;
  let stat = null;
  try {
    if (file) stat = fs.statSync(file);
  } catch { /* answered as missing below */ }
  if (!stat?.isFile()) {
    await answerWithFaults(store, 'package', res, item, () => [404, sendJson(res, 404, { error: 'Introuvable' })]);
    return;
  }
  await answerWithFaults(store, 'package', res, item, (fault) => {
    const headers = { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' };
    // Without a length Node sends the body in chunks, as a server streaming a package would.
    if (fault?.kind !== 'noLength') headers['Content-Length'] = stat.size;
    res.writeHead(200, headers);
    if (req.method === 'HEAD') res.end();
    else fs.createReadStream(file).pipe(res);
    return [200, `${stat.size} bytes from ${file}`];
  });
}
