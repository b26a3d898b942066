// Every process the worker starts stays in the worker's own process group, so that the desktop's
// kill of that group reaches it, and is killed here when the worker exits for any other reason;
// the one exception, a group of its own (startGroup), must guard itself against the worker's death.
import { createRequire } from 'node:module';
import { exitWork } from './lifetime.mjs';

const require = createRequire(import.meta.url);
// Loaded on the first spawn, so that a worker that starts no process never pays for it.
const spawn = (...args) => require('node:child_process').spawn(...args);

exitWork.killAll = killAll;

const pids = new Set();
const groups = new Set();

function killPid(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // already gone
  }
}

// Spawns a child that dies with the worker; never detached, so it keeps the worker's group.
export function startChild(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: false });
  if (child.pid !== undefined) {
    pids.add(child.pid);
    child.once('exit', () => pids.delete(child.pid));
  }
  return child;
}

// Spawns a child as leader of a process group of its own, for a tree that must be ended whole
// (its grandchildren included); the group is killed when the worker exits. The desktop's kill of
// the worker's group does not reach it: the command must guard itself (see mcp/launcher.mjs).
export function startGroup(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: true });
  if (child.pid !== undefined) groups.add(child.pid);
  return child;
}

// Kills a group started by startGroup; harmless when it is already gone.
export function killGroup(pgid) {
  killPid(-pgid);
  groups.delete(pgid);
}

// A grandchild started by a helper of ours (the office engine under its driver) is killed with it.
export function adopt(pid) {
  pids.add(pid);
  return () => pids.delete(pid);
}

export const killChild = (pid) => {
  killPid(pid);
  pids.delete(pid);
};

export function killAll() {
  for (const pid of pids) killPid(pid);
  pids.clear();
  for (const pgid of groups) killPid(-pgid);
  groups.clear();
}

export const liveCount = () => pids.size;
