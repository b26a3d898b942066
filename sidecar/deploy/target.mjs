// The request's deployment target ("deploiement"), checked again with the desktop's rules: the
// worker does not rely on the gate having seen the same target.
import { fail } from '../lib/errors.mjs';
import { LOCAL_REFUSED, refusedSpelling } from './address.mjs';

const ALNUM_DOT_DASH = /^[A-Za-z0-9.-]+$/;
const PRIVATE = ['127.', '10.', '192.168.', '169.254.'];

const bytes = (s) => Buffer.byteLength(s);
const textOf = (v) => (typeof v === 'string' ? v : '');

export function deploymentTarget(value) {
  if (value === null || value === undefined) fail('Cible de déploiement absente');
  if (typeof value !== 'object' || Array.isArray(value)) fail('Cible de déploiement absente');
  const host = textOf(value.host);
  const user = textOf(value.user);
  const keyPath = textOf(value.keyPath);
  const remoteDir = textOf(value.remoteDir);
  const domain = textOf(value.domain);
  if (bytes(host) < 1 || bytes(host) > 253 || !ALNUM_DOT_DASH.test(host)) fail('Hôte de déploiement invalide');
  const lower = host.toLowerCase();
  if (lower === 'localhost' || PRIVATE.some((p) => lower.startsWith(p)) || refusedSpelling(lower)) fail(LOCAL_REFUSED);
  const { port } = value;
  if (!Number.isInteger(port) || port < 1 || port > 65535) fail('Port SSH invalide');
  if (bytes(user) < 1 || bytes(user) > 64 || !/^[A-Za-z0-9._-]+$/.test(user)) fail('Utilisateur SSH invalide');
  if (bytes(keyPath) < 1 || bytes(keyPath) > 1024 || keyPath.includes('\0')) fail('Chemin de clé invalide');
  if (
    remoteDir === '' ||
    !remoteDir.startsWith('/') ||
    remoteDir.includes('..') ||
    bytes(remoteDir) > 512 ||
    !/^[A-Za-z0-9./_-]+$/.test(remoteDir)
  ) {
    fail('Dossier distant invalide');
  }
  if (domain !== '' && (bytes(domain) > 253 || !ALNUM_DOT_DASH.test(domain))) fail('Domaine invalide');
  return { host, port, user, keyPath, remoteDir, domain };
}
