// How a local MCP server is started so that its whole tree can be ended and never outlives the
// worker. It leads a process group of its own (so that stopping it is one SIGKILL to the group,
// npx's children and anything they started included), and since the desktop's kill of the
// worker's group no longer reaches it, its leader is a fixed shell that the kernel signals when
// the worker dies (parent-death signal set by util-linux's setpriv) and that then kills its group.
// The server's own argv is passed as positional parameters, never as shell text.
import fs from 'node:fs';

// A worker that died before setpriv armed the signal is seen as a changed parent, so the server
// never starts; the trap is set before it does; the server's standard input is handed over
// through fd 3 because a background job's standard input would otherwise be /dev/null.
const GUARD = '[ "$PPID" = "$1" ] || exit 1; shift; trap "kill -KILL 0" TERM HUP; exec 3<&0; "$@" <&3 3<&- & wait $!';

const SETPRIV = ['/usr/bin/setpriv', '/bin/setpriv'].find((p) => fs.existsSync(p)) ?? 'setpriv';

// `parent` is the process that spawns the guard: the worker itself.
export function guardedArgv(argv, parent = process.pid) {
  return {
    command: SETPRIV,
    args: ['--pdeathsig', 'TERM', '--', '/bin/sh', '-c', GUARD, 'zelto-mcp', String(parent), ...argv],
  };
}
