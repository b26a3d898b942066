// A package registry on loopback for tests that run the real npm: it serves the packages that
// `npm pack` made from folders the test wrote, and answers 404 for anything else.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// Packs `files` (name to text; a text starting with "#!" is made executable) as package
// `name`@`version`; returns its tarball's file and integrity.
export function packPackage(dir, name, version, files, extra = {}) {
  const source = path.join(dir, 'source');
  fs.mkdirSync(source, { recursive: true });
  const manifest = { name, version, ...extra };
  fs.writeFileSync(path.join(source, 'package.json'), JSON.stringify(manifest));
  for (const [file, text] of Object.entries(files)) {
    fs.writeFileSync(path.join(source, file), text, { mode: text.startsWith('#!') ? 0o755 : 0o644 });
  }
  const env = { ...process.env, HOME: dir, npm_config_cache: path.join(dir, 'cache'), npm_config_update_notifier: 'false' };
  const run = spawnSync('npm', ['pack', '--json', '--pack-destination', dir], { cwd: source, env, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`npm pack : ${run.stderr}`);
  const [packed] = JSON.parse(run.stdout);
  return { manifest, tarball: path.join(dir, packed.filename), integrity: packed.integrity, shasum: packed.shasum };
}

// Serves each packed package's document and tarball; resolves with the registry's address.
export async function startRegistry(t, packages) {
  const server = http.createServer((req, res) => {
    const wanted = decodeURIComponent(req.url.split('?')[0].slice(1));
    for (const pkg of packages) {
      const file = `${pkg.manifest.name}/-/${path.basename(pkg.tarball)}`;
      if (wanted === file) {
        res.writeHead(200, { 'content-type': 'application/octet-stream' });
        res.end(fs.readFileSync(pkg.tarball));
        return;
      }
      if (wanted === pkg.manifest.name) {
        const version = pkg.manifest.version;
        const dist = { tarball: `http://${req.headers.host}/${file}`, integrity: pkg.integrity, shasum: pkg.shasum };
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ name: pkg.manifest.name, 'dist-tags': { latest: version }, versions: { [version]: { ...pkg.manifest, dist } } }));
        return;
      }
    }
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end('{"error":"not found"}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}/`;
}
