// Every process the worker starts stays in the worker's own process group, so that the desktop's
// kill of that group reaches it, and is killed here when the worker exits for any other reason.
import { spawn } from 'node:child_process';

const pids = new Set();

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
}

export const liveCount = () => pids.size;
