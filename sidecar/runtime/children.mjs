// Every process the worker starts stays in the worker's own process group, so that the desktop's
// kill of that group reaches it, and is killed here when the worker exits for any other reason;
// the one exception, a group of its own (startGroup), must guard itself against the worker's death.
import fs from 'node:fs';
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

// Live processes from /proc: parent, group and, when asked, command line; zombies have closed
// their files and count as gone.
function liveProcesses(withCommandLine) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const [state, ppid, pgrp] = text.slice(text.lastIndexOf(')') + 2).split(' ');
      if (state === 'Z' || state === 'X') continue;
      const cmdline = withCommandLine ? fs.readFileSync(`/proc/${name}/cmdline`, 'utf8') : '';
      found.push({ pid: Number(name), ppid: Number(ppid), pgrp: Number(pgrp), cmdline });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// `root` and every process below it among `procs`.
function treeOf(root, procs) {
  const below = new Set([root]);
  for (let size = 0; size !== below.size; ) {
    size = below.size;
    for (const p of procs) if (below.has(p.ppid)) below.add(p.pid);
  }
  return below;
}

// A child that no longer answers dies with everything it started (the MCP server with its
// browser), the worker's other children left running. The tree is read before any kill, since
// an orphan leaves it.
export function killTree(pid) {
  for (const p of treeOf(pid, liveProcesses(false))) killPid(p);
  pids.delete(pid);
}

// What may still write in the private folders: every process below the worker (the browsers'
// helpers, the MCP server's browser, which are not registered one by one), its process group
// when it leads one (the desktop's way of running it), and the processes that name a folder on
// their command line (Chromium's crash handler leaves both).
function remaining(folders) {
  const procs = liveProcesses(folders.length > 0);
  const leader = process.pid === procs.find((p) => p.pid === process.pid)?.pgrp;
  const below = treeOf(process.pid, procs);
  const named = (p) => folders.some((f) => p.cmdline.includes(`${f}/`));
  return procs.filter((p) => p.pid !== process.pid && (below.has(p.pid) || (leader && p.pgrp === process.pid) || named(p))).map((p) => p.pid);
}

const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// On the worker's way out: every process it started dies, and the call returns once none is
// left (or after `boundMs`), so that the private folders can be removed with nothing writing in them.
export function killAll(folders = [], boundMs = 3000) {
  for (const pid of pids) killPid(pid);
  pids.clear();
  for (const pgid of groups) killPid(-pgid);
  groups.clear();
  const end = Date.now() + boundMs;
  for (let left = remaining(folders); left.length > 0 && Date.now() < end; left = remaining(folders)) {
    for (const pid of left) killPid(pid);
    pause(20);
  }
}

export const liveCount = () => pids.size;
