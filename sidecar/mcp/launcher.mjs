// How a local MCP server is started so that its whole tree can be ended and never outlives the
// worker. It leads a process group of its own (so that stopping it is one SIGKILL to the group,
// npx's children and anything they started included), and since the desktop's kill of the
// worker's group no longer reaches it, its leader is a fixed shell that the kernel signals when
// the worker dies (parent-death signal set by util-linux's setpriv) and that then kills its group.
// The server's own argv is passed as positional parameters, never as shell text.
// A process of the server's that leaves the group (a daemon, anything that calls setsid) is still
// held: the server runs as the first process of a PID namespace of its own (util-linux's
// unshare), and when that process dies, by either kill, the kernel kills everything in the
// namespace. Where namespaces cannot be made, the group alone holds the server.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';

// A worker that died before setpriv armed the signal is seen as a changed parent, so the server
// never starts; the trap is set before it does; the server's standard input is handed over
// through fd 3 because a background job's standard input would otherwise be /dev/null.
const GUARD = '[ "$PPID" = "$1" ] || exit 1; shift; trap "kill -KILL 0" TERM HUP; exec 3<&0; "$@" <&3 3<&- & wait $!';

const SETPRIV = ['/usr/bin/setpriv', '/bin/setpriv'].find((p) => fs.existsSync(p)) ?? 'setpriv';
const UNSHARE = ['/usr/bin/unshare', '/bin/unshare'].find((p) => fs.existsSync(p));

// An ordinary user makes the PID namespace inside a user namespace of its own, where it keeps its
// own identity (--map-current-user); an administrator needs none, and keeps its rights on files.
const NAMESPACE_FLAGS = [...(process.getuid() === 0 ? [] : ['--user', '--map-current-user']), '--pid', '--fork', '--kill-child'];

let namespacePrefix;

// The words that put a command in a PID namespace of its own, or none when this computer does
// not allow one; tried once per worker.
function inOwnNamespace() {
  if (namespacePrefix === undefined) {
    const probe = UNSHARE ? spawnSync(UNSHARE, [...NAMESPACE_FLAGS, '--', 'true'], { stdio: 'ignore', timeout: 5000 }) : null;
    namespacePrefix = probe?.status === 0 ? [UNSHARE, ...NAMESPACE_FLAGS, '--'] : [];
  }
  return namespacePrefix;
}

// `parent` is the process that spawns the guard: the worker itself.
export function guardedArgv(argv, parent = process.pid) {
  return {
    command: SETPRIV,
    args: ['--pdeathsig', 'TERM', '--', '/bin/sh', '-c', GUARD, 'zelto-mcp', String(parent), ...inOwnNamespace(), ...argv],
  };
}
