// A real OpenSSH server for the deployment tests, in a network namespace that the test makes:
// the namespace's own loopback carries a 172.16.0.0/12 address (loopback and the other private
// ranges are refused as targets), so no packet ever leaves it. The namespace has a mount
// namespace too, whose /etc/hosts is the tests' own, so that names lead where the tests say.
// Needs root and unshare.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ADDRESS = '172.16.5.1';
// Names of the namespace's hosts file: the server's, and names that lead to refused addresses.
export const NAMES = { server: 'serveur.essai', loopback: 'boucle.essai', loopback6: 'boucle6.essai', mixed: 'mixte.essai' };
const HOSTS = [
  '127.0.0.1 localhost',
  `${ADDRESS} ${NAMES.server} ${NAMES.mixed}`,
  `127.0.0.1 ${NAMES.loopback}`,
  `10.0.0.1 ${NAMES.mixed}`,
  `::1 ${NAMES.loopback6}`,
  '',
].join('\n');
const SSHD = '/usr/sbin/sshd';
const REMOTE_BIN = fileURLToPath(new URL('./remote-bin', import.meta.url));

// Why the deployment tests cannot run here, or null when they can.
export function missingNamespaces() {
  if (!fs.existsSync(SSHD)) return `${SSHD} absent (paquet openssh-server)`;
  const probe = spawnSync('unshare', ['--net', '--mount', 'true']);
  if (probe.status !== 0) return `espaces de noms indisponibles (unshare --net --mount : ${String(probe.stderr).trim()})`;
  return null;
}

function firstLine(stream, pattern) {
  return new Promise((resolve, reject) => {
    let seen = '';
    stream.setEncoding('utf8');
    const onData = (d) => {
      seen += d;
      if (pattern.test(seen)) {
        stream.off('data', onData);
        resolve(seen);
      }
    };
    stream.on('data', onData);
    stream.once('end', () => reject(new Error(`fin de sortie avant ${pattern} : ${seen}`)));
  });
}

export function keygen(file) {
  const r = spawnSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'essai', '-f', file]);
  if (r.status !== 0) throw new Error(String(r.stderr));
  return file;
}

export class Namespace {
  static async create() {
    const ns = new Namespace();
    ns.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelto-espace-'));
    const hosts = path.join(ns.dir, 'hosts');
    fs.writeFileSync(hosts, HOSTS, { mode: 0o644 });
    const setup = `mount --bind ${hosts} /etc/hosts && ip link set lo up && ip addr add ${ADDRESS}/32 dev lo && echo pret && exec sleep 1000000`;
    ns.holder = spawn('unshare', ['--net', '--mount', '--propagation', 'private', '--', 'sh', '-c', setup], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await firstLine(ns.holder.stdout, /pret/);
    return ns;
  }

  // A command line that runs `argv` inside the namespace.
  enter(argv = []) {
    const ns = `/proc/${this.holder.pid}/ns`;
    return ['nsenter', `--net=${ns}/net`, `--mount=${ns}/mnt`, '--', ...argv];
  }

  close() {
    this.holder.kill('SIGKILL');
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// sshd on ADDRESS:port (and the namespace's 127.0.0.1:port) with its own host key and one authorised key; the remote PATH starts with
// the stand-in docker, which records its calls in `dockerRecord`.
export async function startSshd(ns, dir, { port, hostKey, authorizedKey, dockerRecord }) {
  fs.mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
  const config = path.join(dir, `sshd_config_${port}`);
  fs.writeFileSync(path.join(dir, 'authorized_keys'), fs.readFileSync(`${authorizedKey}.pub`));
  fs.writeFileSync(
    config,
    [
      `Port ${port}`,
      `ListenAddress ${ADDRESS}`,
      // The namespace's own loopback, so that a deployment that wrongly reaches it would arrive.
      'ListenAddress 127.0.0.1',
      `HostKey ${hostKey}`,
      'PidFile none',
      `AuthorizedKeysFile ${path.join(dir, 'authorized_keys')}`,
      'StrictModes no',
      'UsePAM no',
      'PasswordAuthentication no',
      'KbdInteractiveAuthentication no',
      'PermitRootLogin prohibit-password',
      `SetEnv PATH=${REMOTE_BIN}:/usr/local/bin:/usr/bin:/bin DOCKER_RECORD=${dockerRecord}`,
      'LogLevel INFO',
      '',
    ].join('\n'),
  );
  const argv = ns.enter([SSHD, '-D', '-e', '-f', config]);
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
  await firstLine(child.stderr, /Server listening on/);
  child.stderr.resume();
  return {
    child,
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.kill('SIGKILL');
      }),
  };
}
