// The simulator's TLS material: a private CA and a server certificate for localhost and 127.0.0.1,
// made once with the openssl command in the state folder and reused on later starts.
import { execFileSync } from 'node:child_process';
import { randomBytes, X509Certificate } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';
const RENEW_MARGIN_MS = 24 * 3600 * 1000;

const CA_CONFIG = `[req]
distinguished_name = dn
prompt = no
x509_extensions = v3_ca
[dn]
CN = zelto IDE simulator CA
O = zelto IDE simulator
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
`;

const SERVER_REQUEST_CONFIG = `[req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
O = zelto IDE simulator
`;

const SERVER_EXTENSIONS = `[v3_server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
`;

function openssl(args, cwd) {
  try {
    execFileSync('openssl', args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    const detail = error.stderr ? error.stderr.toString().trim() : error.message;
    throw new Error(`openssl ${args[0]} failed: ${detail}`);
  }
}

function generate(dir) {
  fs.writeFileSync(path.join(dir, 'ca.cnf'), CA_CONFIG);
  fs.writeFileSync(path.join(dir, 'server-req.cnf'), SERVER_REQUEST_CONFIG);
  fs.writeFileSync(path.join(dir, 'server-ext.cnf'), SERVER_EXTENSIONS);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(['req', '-x509', ...ec, '-sha256', '-days', '3650', '-config', 'ca.cnf',
    '-keyout', 'ca.key', '-out', 'ca.pem'], dir);
  openssl(['req', '-new', ...ec, '-sha256', '-config', 'server-req.cnf',
    '-keyout', 'server.key', '-out', 'server.csr'], dir);
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-set_serial', `0x${randomBytes(12).toString('hex')}`, '-sha256', '-days', '825',
    '-extfile', 'server-ext.cnf', '-extensions', 'v3_server', '-out', 'server.pem'], dir);
  fs.chmodSync(path.join(dir, 'ca.key'), 0o600);
  fs.chmodSync(path.join(dir, 'server.key'), 0o600);
}

function files(dir) {
  return {
    dir,
    caPath: path.join(dir, 'ca.pem'),
    certPath: path.join(dir, 'server.pem'),
    keyPath: path.join(dir, 'server.key'),
    caBundlePath: path.join(dir, 'ca-bundle.crt'),
  };
}

function usable(set) {
  try {
    const ca = new X509Certificate(fs.readFileSync(set.caPath));
    const server = new X509Certificate(fs.readFileSync(set.certPath));
    fs.accessSync(set.keyPath, fs.constants.R_OK);
    const soon = Date.now() + RENEW_MARGIN_MS;
    return server.checkIssued(ca) && server.verify(ca.publicKey)
      && Date.parse(server.validTo) > soon && Date.parse(ca.validTo) > soon;
  } catch {
    return false;
  }
}

// Several simulators may start at once on one state folder (parallel test files): each builds its
// set in a private folder and renames it into place; the loser of the race uses the winner's set.
function install(stateDir, target, replace) {
  const scratch = fs.mkdtempSync(path.join(stateDir, 'tls-new-'));
  try {
    generate(scratch);
    if (replace) {
      const old = `${target}-old-${process.pid}-${randomBytes(4).toString('hex')}`;
      try {
        fs.renameSync(target, old);
        fs.rmSync(old, { recursive: true, force: true });
      } catch { /* another process replaced it first */ }
    }
    try {
      fs.renameSync(scratch, target);
    } catch (error) {
      if (error.code !== 'ENOTEMPTY' && error.code !== 'EEXIST') throw error;
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

function writeBundle(set) {
  let system = '';
  try {
    system = fs.readFileSync(SYSTEM_BUNDLE, 'utf8');
  } catch { /* no system store: the bundle holds our CA only */ }
  if (system && !system.endsWith('\n')) system += '\n';
  const temporary = `${set.caBundlePath}.${process.pid}.${randomBytes(4).toString('hex')}`;
  fs.writeFileSync(temporary, system + fs.readFileSync(set.caPath, 'utf8'));
  fs.renameSync(temporary, set.caBundlePath);
}

// Returns the paths of the CA certificate, the server key and certificate, and a bundle of the
// system's trusted CAs plus ours (for tools that only read one trust file).
export function ensureCertificates(stateDir) {
  fs.mkdirSync(stateDir, { recursive: true, mode: 0o700 });
  const target = path.join(stateDir, 'tls');
  let set = files(target);
  if (!usable(set)) {
    install(stateDir, target, fs.existsSync(target));
    set = files(target);
    if (!usable(set)) throw new Error(`no usable certificates in ${target}`);
  }
  writeBundle(set);
  return set;
}
