// deploy.run: sends the authorised folder, or a file or folder inside it, to the request's target
// over one SSH connection (a tar stream into fixed remote commands, with quoted paths), then runs
// "docker compose up" on the server when the deployed folder holds a compose file. Files are
// added or replaced on the server; nothing there is deleted.
import fs from 'node:fs';
import path from 'node:path';
import { text } from '../lib/args.mjs';
import { canonicalRoot, resolveInside } from '../lib/confine.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { startChild } from '../runtime/children.mjs';
import { workFolder } from '../runtime/scratch.mjs';
import { bundle } from './bundle.mjs';
import { keyFile, knownHostsFile, sshArgs, sshFailure } from './ssh.mjs';
import { deploymentTarget } from './target.mjs';

const SENT_MARK = 'zelto-envoi-termine';
const OUTPUT_TAIL = 3000;
const SSH_FAILED = 255;

const shellQuote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;

// The only commands run on the server; the folder is the only value in them, quoted.
export function remoteCommand(remoteDir, compose) {
  const dir = shellQuote(remoteDir);
  const send = `umask 022 && mkdir -p -- ${dir} && tar --no-same-owner -x -f - -C ${dir} && echo ${SENT_MARK}`;
  return compose ? `${send} && cd ${dir} && docker compose up -d --build 2>&1` : send;
}

function finished(child) {
  const out = { stdout: '', stderr: '' };
  child.stdout?.setEncoding('utf8').on('data', (d) => (out.stdout = (out.stdout + d).slice(-OUTPUT_TAIL * 4)));
  child.stderr?.setEncoding('utf8').on('data', (d) => (out.stderr = (out.stderr + d).slice(-OUTPUT_TAIL * 4)));
  return new Promise((resolve) => {
    child.once('error', (err) => resolve({ ...out, code: null, error: err }));
    child.once('close', (code, signal) => resolve({ ...out, code, signal }));
  });
}

const tail = (s) => s.trim().slice(-OUTPUT_TAIL);

// Streams the archive of `content` into ssh; resolves with both programs' outcomes.
async function transfer(content, args) {
  const tar = startChild(
    'tar',
    ['-c', '-f', '-', '--null', '--verbatim-files-from', '--no-recursion', '--owner=0', '--group=0', '--numeric-owner', '-C', content.cwd, '-T', '-'],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  const ssh = startChild('ssh', args, { stdio: [tar.stdout, 'pipe', 'pipe'] });
  // ssh holds the archive's read end now; the worker's copy would keep tar writing to no one.
  tar.stdout.destroy();
  const done = Promise.all([finished(tar), finished(ssh)]);
  tar.stdin.on('error', () => {});
  tar.stdin.end(content.entries.length ? `${content.entries.join('\0')}\0` : '');
  const [tarEnd, sshEnd] = await done;
  return { tarEnd, sshEnd };
}

function outcomeError(target, keyPath, { tarEnd, sshEnd }) {
  if (sshEnd.error) fail(`Programme ssh introuvable sur ce PC (${sshEnd.error.message}) : installez OpenSSH.`);
  if (tarEnd.error) fail(`Programme tar introuvable sur ce PC (${tarEnd.error.message}).`);
  if (sshEnd.code === SSH_FAILED) fail(sshFailure(target, sshEnd.stderr, keyPath));
  if (sshEnd.code !== 0) {
    const said = tail(sshEnd.stdout.replace(SENT_MARK, '')) || tail(sshEnd.stderr) || 'aucun message';
    if (sshEnd.stdout.includes(SENT_MARK)) {
      fail(`Fichiers envoyés dans ${quote(target.remoteDir)}, mais « docker compose up » a échoué sur le serveur (code ${sshEnd.code}) : ${said}`);
    }
    fail(`Le dépôt dans ${quote(target.remoteDir)} a échoué sur le serveur (code ${sshEnd.code ?? sshEnd.signal}) : ${tail(sshEnd.stderr) || said}`);
  }
  if (tarEnd.code !== 0) {
    fail(`Archive incomplète : tar a signalé un problème (${tail(tarEnd.stderr) || `code ${tarEnd.code}`}) ; une partie des fichiers a pu être envoyée.`);
  }
}

export async function run(req) {
  const target = deploymentTarget(req.deploiement);
  const root = canonicalRoot(req.root);
  const { abs, rel, stat } = resolveInside(root, text(req.args, 'path', '.'));
  if (!stat) fail(`Fichier ou dossier introuvable : ${quote(rel)}`);
  if (!stat.isFile() && !stat.isDirectory()) fail(`Ce n'est ni un fichier ni un dossier : ${quote(rel)}`);
  const knownHosts = knownHostsFile(req.backups);
  const key = keyFile(target.keyPath);
  const work = workFolder();
  try {
    const links = { key: path.join(work, 'cle'), knownHosts: path.join(work, 'hotes_connus') };
    fs.symlinkSync(key, links.key);
    fs.symlinkSync(knownHosts, links.knownHosts);
    const hostsBefore = fs.readFileSync(knownHosts, 'utf8');
    const content = bundle(abs, stat.isDirectory());
    const outcome = await transfer(content, sshArgs(target, links, remoteCommand(target.remoteDir, content.compose)));
    outcomeError(target, target.keyPath, outcome);
    const composeOutput = content.compose ? tail(outcome.sshEnd.stdout.split(`${SENT_MARK}\n`).slice(1).join('')) : null;
    return {
      path: rel,
      target: `${target.user}@${target.host}:${target.port}`,
      remoteDir: target.remoteDir,
      files: content.files,
      folders: content.folders,
      bytes: content.bytes,
      sent: content.sent,
      sentCount: content.entries.length,
      skipped: content.skipped,
      skippedCount: content.skippedCount,
      compose: content.compose ? { file: content.compose, command: 'docker compose up -d --build', output: composeOutput } : null,
      hostKey: fs.readFileSync(knownHosts, 'utf8') === hostsBefore ? 'connue' : 'ajoutée',
      knownHosts,
      url: target.domain ? `https://${target.domain}/` : null,
    };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}
