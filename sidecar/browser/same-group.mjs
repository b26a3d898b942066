// Automation libraries start their browser as the leader of a new session so that they can kill
// its tree; here it must stay in the worker's process group, which the desktop kills on stop or
// deadline. Imported before the library (or preloaded with --import into the MCP server), this
// makes every detached spawn an ordinary child and hands it to `onSpawn`.
import childProcess from 'node:child_process';

let onSpawn = () => {};

export function reportSpawns(callback) {
  onSpawn = callback;
}

if (!childProcess.spawn.keepsGroup) {
  const original = childProcess.spawn;
  const spawn = function spawn(command, args, options) {
    const opts = Array.isArray(args) ? options : args;
    if (opts && opts.detached) {
      const attached = { ...opts, detached: false };
      const child = Array.isArray(args) ? original.call(this, command, args, attached) : original.call(this, command, attached);
      if (child.pid !== undefined) onSpawn(child);
      return child;
    }
    return original.apply(this, arguments);
  };
  spawn.keepsGroup = true;
  childProcess.spawn = spawn;
}
