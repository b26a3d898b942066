// deploy.run: sends the authorised folder, or a file or folder inside it, to the request's target
// over one SSH connection (a tar stream into fixed remote commands, with quoted paths), then runs
// "docker compose up" on the server when the deployed folder holds a compose file. Files are
// added or replaced on the server; nothing there is deleted.
import fs from 'node:fs';
import path from 'node:path';
import { text } from '../lib/args.mjs';
import { LINK_REFUSED, locate, openRoot } from '../lib/confine.mjs';
import { fail, frenchText, quote } from '../lib/errors.mjs';
import { Scope, openForRead } from '../lib/folder.mjs';
import { PAYLOAD_BUDGET } from '../lib/reply.mjs';
import { startChild } from '../runtime/children.mjs';
import { workFolder } from '../runtime/scratch.mjs';
import { checkedAddress } from './address.mjs';
import { Summary, composeFile, fileArchive, folderArchive } from './bundle.mjs';
import { keyFile, knownHostsFile, sshArgs, sshFailure } from './ssh.mjs';
import { deploymentTarget } from './target.mjs';

const SENT_MARK = 'zelto-envoi-termine';
const OUTPUT_TAIL = 3000;
const SSH_FAILED = 255;
// Small entries are gathered into writes of this size, so that ssh is not handed one block at a time.
const BATCH = 1 << 16;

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

// Writes `buf` to ssh's input; false once ssh no longer reads it (it ended or failed).
function write(stream, buf) {
  if (stream.destroyed) return Promise.resolve(false);
  if (stream.write(buf)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const settle = (ok) => () => {
      stream.off('drain', drained);
      stream.off('close', closed);
      resolve(ok);
    };
    const drained = settle(true);
    const closed = settle(false);
    stream.once('drain', drained);
    stream.once('close', closed);
  });
}

// Feeds the archive's blocks into ssh as they are read; stops reading when ssh stops reading.
async function feed(stream, blocks) {
  let batch = [];
  let size = 0;
  for (const block of blocks) {
    batch.push(block);
    size += block.length;
    if (size < BATCH) continue;
    if (!(await write(stream, batch.length === 1 ? batch[0] : Buffer.concat(batch, size)))) return;
    batch = [];
    size = 0;
  }
  if (await write(stream, Buffer.concat(batch, size))) stream.end();
}

// Streams the archive into ssh; resolves with ssh's outcome.
async function transfer(blocks, args) {
  const ssh = startChild('ssh', args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const done = finished(ssh);
  ssh.stdin.on('error', () => {});
  try {
    if (ssh.pid !== undefined) await feed(ssh.stdin, blocks);
  } catch (err) {
    // An archive cut short must not be left for ssh to wait on.
    ssh.kill('SIGKILL');
    await done;
    throw err;
  }
  return done;
}

function outcomeError(target, keyPath, sshEnd, summary) {
  if (sshEnd.error) fail(`Programme ssh introuvable sur ce PC (${sshEnd.error.message}) : installez OpenSSH.`);
  if (sshEnd.code === SSH_FAILED) fail(sshFailure(target, sshEnd.stderr, keyPath));
  if (sshEnd.code !== 0) {
    const said = tail(sshEnd.stdout.replace(SENT_MARK, '')) || tail(sshEnd.stderr) || 'aucun message';
    if (sshEnd.stdout.includes(SENT_MARK)) {
      fail(`Fichiers envoyés dans ${quote(target.remoteDir)}, mais « docker compose up » a échoué sur le serveur (code ${sshEnd.code}) : ${said}`);
    }
    // A shell that refuses the account says why on standard output, after sshd's own warnings.
    const both = [tail(sshEnd.stderr), tail(sshEnd.stdout)].filter((s) => s !== '').join(' ; ') || 'aucun message';
    fail(`Le dépôt dans ${quote(target.remoteDir)} a échoué sur le serveur (code ${sshEnd.code ?? sshEnd.signal}) : ${both}`);
  }
  if (summary.problemCount) {
    const more = summary.problemCount > summary.problems.length ? ` (et ${summary.problemCount - summary.problems.length} autres)` : '';
    fail(`Archive incomplète : ${summary.problems.join(' ; ')}${more} ; une partie des fichiers a pu être envoyée.`);
  }
}

// The result with its lists of paths shortened from the end, those sent before those left out,
// until it fits the reply bound: a finished deployment is never answered as a failure. The counts
// stay whole, and `truncated` says that a list holds fewer paths than its count.
function fitted(result) {
  const cost = (p) => Buffer.byteLength(JSON.stringify(p)) + 1;
  let size = Buffer.byteLength(JSON.stringify(result));
  for (const list of [result.sent, result.skipped]) {
    while (size > PAYLOAD_BUDGET && list.length > 0) size -= cost(list.pop());
  }
  result.truncated = result.sent.length < result.sentCount || result.skipped.length < result.skippedCount;
  return result;
}

// The deployed item read through held folders: its archive, the compose file it holds, and what
// closes the file it opened (its folders close with the request's scope).
function source(place) {
  if (place.stat.isDirectory()) {
    const folder = place.openSelf();
    return { compose: composeFile(folder), archive: (summary) => folderArchive(folder, summary), close: () => {} };
  }
  let opened;
  try {
    opened = openForRead(place.parent, place.name);
  } catch (err) {
    fail(err.code === 'ELOOP' ? LINK_REFUSED : frenchText(err, place.rel));
  }
  return { compose: null, archive: (summary) => fileArchive(opened, place.name, summary), close: () => fs.closeSync(opened.fd) };
}

export async function run(req) {
  const target = deploymentTarget(req.deploiement);
  const scope = new Scope();
  let work = null;
  let content = null;
  try {
    const place = locate(openRoot(req.root, scope), text(req.args, 'path', '.'));
    const { rel, stat } = place;
    if (!stat) fail(`Fichier ou dossier introuvable : ${quote(rel)}`);
    if (!stat.isFile() && !stat.isDirectory()) fail(`Ce n'est ni un fichier ni un dossier : ${quote(rel)}`);
    const knownHosts = knownHostsFile(req.backups);
    const key = keyFile(target.keyPath);
    const address = await checkedAddress(target.host);
    work = workFolder();
    const links = { key: path.join(work, 'cle'), knownHosts: path.join(work, 'hotes_connus') };
    fs.symlinkSync(key, links.key);
    fs.symlinkSync(knownHosts, links.knownHosts);
    const hostsBefore = fs.readFileSync(knownHosts, 'utf8');
    content = source(place);
    const summary = new Summary();
    const sshEnd = await transfer(content.archive(summary), sshArgs(target, address, links, remoteCommand(target.remoteDir, content.compose)));
    outcomeError(target, target.keyPath, sshEnd, summary);
    const composeOutput = content.compose ? tail(sshEnd.stdout.split(`${SENT_MARK}\n`).slice(1).join('')) : null;
    return fitted({
      path: rel,
      target: `${target.user}@${target.host}:${target.port}`,
      remoteDir: target.remoteDir,
      files: summary.files,
      folders: summary.folders,
      bytes: summary.bytes,
      sent: summary.sent,
      sentCount: summary.sentCount,
      skipped: summary.skipped,
      skippedCount: summary.skippedCount,
      compose: content.compose ? { file: content.compose, command: 'docker compose up -d --build', output: composeOutput } : null,
      hostKey: fs.readFileSync(knownHosts, 'utf8') === hostsBefore ? 'connue' : 'ajoutée',
      knownHosts,
      url: target.domain ? `https://${target.domain}/` : null,
      truncated: false,
    });
  } finally {
    content?.close();
    scope.release();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  }
}
