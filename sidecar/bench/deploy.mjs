// Deployment of 1,000 small files through "deploy.run" against a bare `tar | ssh tar x` of the same
// folder with the same ssh options, both to the tests' sshd in a network namespace (needs root).
// Each run deploys into a fresh remote folder. Usage: node bench/deploy.mjs [runs]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sshArgs } from '../deploy/ssh.mjs';
import { Worker } from '../test-support/helpers.mjs';
import { ADDRESS, Namespace, keygen, missingNamespaces, startSshd } from '../test-support/sshd.mjs';

const RUNS = Number(process.argv[2] ?? 10);
const PORT = 2222;
const why = missingNamespaces();
if (why) {
  console.log(`banc de déploiement impossible ici : ${why}`);
  process.exit(0);
}

const top = fs.mkdtempSync(path.join(os.tmpdir(), 'zelto-bench-deploy-'));
const keys = path.join(top, 'cles');
const root = path.join(top, 'dossier');
const backups = path.join(top, 'sauvegardes', 'mission');
const remote = path.join(top, 'distant');
fs.mkdirSync(keys, { mode: 0o700 });
fs.mkdirSync(backups, { recursive: true });
fs.mkdirSync(remote);
for (let i = 0; i < 1000; i++) {
  const dir = path.join(root, `d${i % 20}`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `f${i}.txt`), `fichier ${i} `.repeat(40));
}
keygen(path.join(keys, 'hote'));
keygen(path.join(keys, 'client'));
const ns = await Namespace.create();
const sshd = await startSshd(ns, keys, {
  port: PORT,
  hostKey: path.join(keys, 'hote'),
  authorizedKey: path.join(keys, 'client'),
  dockerRecord: path.join(keys, 'docker.log'),
});
const knownHosts = path.join(top, 'sauvegardes', 'deploiement_known_hosts');
const target = { host: ADDRESS, port: PORT, user: 'root', keyPath: path.join(keys, 'client'), remoteDir: '', domain: '' };

const worker = new Worker({ wrap: ns.enter() });
async function workerRun(i) {
  const remoteDir = path.join(remote, `pilote${i}`);
  const t0 = performance.now();
  const reply = await worker.request({ action: 'deploy.run', args: {}, root, backups, deploiement: { ...target, remoteDir } });
  const elapsed = performance.now() - t0;
  if (!reply.ok) throw new Error(reply.error);
  return elapsed;
}

function bareRun(i) {
  const remoteDir = path.join(remote, `nu${i}`);
  const args = sshArgs(target, target.host, { key: target.keyPath, knownHosts }, `mkdir -p '${remoteDir}' && tar -x -f - -C '${remoteDir}'`);
  const ssh = ['ssh', ...args].map((a) => `'${a.replace(/'/g, `'\\''`)}'`).join(' ');
  const argv = ns.enter(['sh', '-c', `tar -c -f - -C '${root}' . | ${ssh}`]);
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const child = spawn(argv[0], argv.slice(1), { stdio: 'inherit' });
    child.on('exit', (code) => (code === 0 ? resolve(performance.now() - t0) : reject(new Error(`tar | ssh : code ${code}`))));
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const timesWorker = [];
const timesBare = [];
try {
  await workerRun('-chauffe');
  for (let i = 0; i < RUNS; i++) {
    timesWorker.push(await workerRun(i));
    timesBare.push(await bareRun(i));
  }
} finally {
  await worker.close();
  await sshd.stop();
  ns.close();
  fs.rmSync(top, { recursive: true, force: true });
}
const w = median(timesWorker);
const b = median(timesBare);
console.log(`1000 fichiers, médiane sur ${RUNS} : deploy.run ${w.toFixed(1)} ms, tar | ssh tar x ${b.toFixed(1)} ms, rapport ${(w / b).toFixed(2)}`);
