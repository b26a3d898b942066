// How the worker reaches a deployment target with OpenSSH: no user or system configuration, only
// the target's key, the server's host key trusted on first use and kept in the application's own
// known-hosts file (never ~/.ssh/known_hosts), and ssh's failures told in French.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fail, frenchText, quote } from '../lib/errors.mjs';

// Kept beside the missions' backups folders (the application's own data), shared by all missions
// so that a host key seen once is checked on every later deployment.
export const KNOWN_HOSTS_NAME = 'deploiement_known_hosts';

export function knownHostsFile(backups) {
  if (typeof backups !== 'string' || !path.isAbsolute(backups)) fail('Dossier des copies de la mission absent de la requête');
  const file = path.join(path.dirname(backups), KNOWN_HOSTS_NAME);
  try {
    fs.closeSync(fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_APPEND, 0o600));
  } catch (err) {
    fail(frenchText(err, file));
  }
  return file;
}

export function keyFile(keyPath) {
  const expanded = keyPath.startsWith('~/') ? path.join(os.homedir(), keyPath.slice(2)) : keyPath;
  if (!path.isAbsolute(expanded)) fail(`Clé SSH introuvable : ${quote(keyPath)} (chemin absolu attendu)`);
  let st;
  try {
    st = fs.statSync(expanded);
  } catch {
    fail(`Clé SSH introuvable : ${quote(keyPath)}`);
  }
  if (!st.isFile()) fail(`Clé SSH introuvable : ${quote(keyPath)} (ce n'est pas un fichier)`);
  return expanded;
}

// ssh reads file names in options with its own expansions (~, %x, ${VAR}) and splits them at
// spaces, so the key and known-hosts files are handed over as links of plain names in a private
// folder of the worker. ssh connects to the address checked, so it resolves nothing itself, and
// its known-hosts entry stays under the name, written as ssh writes it ("[host]:port" unless
// the port is 22).
export function sshArgs(target, address, { key, knownHosts }, remoteCommand) {
  const host = target.host.toLowerCase();
  return [
    '-F', '/dev/null',
    '-T', '-x', '-a',
    '-i', key,
    '-o', 'IdentitiesOnly=yes',
    '-o', 'IdentityAgent=none',
    '-o', 'BatchMode=yes',
    '-o', 'PasswordAuthentication=no',
    '-o', 'KbdInteractiveAuthentication=no',
    '-o', `UserKnownHostsFile=${knownHosts}`,
    '-o', 'GlobalKnownHostsFile=/dev/null',
    '-o', 'StrictHostKeyChecking=accept-new',
    '-o', `HostKeyAlias=${target.port === 22 ? host : `[${host}]:${target.port}`}`,
    '-o', 'CheckHostIP=no',
    '-o', 'UpdateHostKeys=no',
    '-o', 'ConnectTimeout=20',
    '-o', 'ServerAliveInterval=15',
    '-o', 'ServerAliveCountMax=4',
    '-o', 'LogLevel=ERROR',
    '-p', String(target.port),
    '-l', target.user,
    '--', address,
    remoteCommand,
  ];
}

// One line of ssh's own error output turned into the sentence the user reads.
export function sshFailure(target, stderr, keyPath) {
  const where = `${target.user}@${target.host}:${target.port}`;
  const said = stderr.trim().split('\n').filter((l) => l.trim() !== '' && !l.startsWith('@@@')).slice(-3).join(' ');
  if (/REMOTE HOST IDENTIFICATION HAS CHANGED|Host key verification failed/.test(stderr)) {
    return `La clé d'hôte du serveur ${target.host}:${target.port} a changé depuis le dernier déploiement : déploiement refusé (serveur remplacé ou connexion interceptée). Si le changement est voulu, retirez la ligne de ce serveur du fichier des hôtes connus de zelto Desktop.`;
  }
  // ssh goes on without a key it cannot use, so the server's refusal follows the key's own fault.
  if (/UNPROTECTED PRIVATE KEY FILE|bad permissions/.test(stderr)) {
    return `Clé SSH trop ouverte : ${quote(keyPath)} est lisible par d'autres comptes (chmod 600 attendu).`;
  }
  if (/Load key .*(invalid format|error in libcrypto)|incorrect passphrase|passphrase/.test(stderr)) {
    return `Clé SSH illisible : ${quote(keyPath)} (format invalide ou protégée par une phrase secrète).`;
  }
  if (/Permission denied/.test(stderr)) {
    return `Connexion SSH refusée par ${where} : la clé ${quote(keyPath)} n'est pas acceptée pour l'utilisateur ${quote(target.user)}.`;
  }
  if (/Connection refused/.test(stderr)) return `Serveur injoignable : ${target.host} refuse les connexions sur le port ${target.port}.`;
  if (/timed out|Network is unreachable|No route to host|Connection closed|Connection reset/.test(stderr)) {
    return `Serveur injoignable : ${target.host}:${target.port} (${said}).`;
  }
  return `Échec de la connexion SSH à ${where} : ${said || 'aucun message de ssh'}.`;
}
