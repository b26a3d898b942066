// What the tests see of processes through /proc: whether one still lives (a zombie does not),
// which live in a process group or below a process, which carry a given text in their command line.
import fs from 'node:fs';

function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
    return { pid, name, state: fields[0], ppid: Number(fields[1]), pgrp: Number(fields[2]) };
  } catch {
    return null;
  }
}

const living = (s) => s !== null && s.state !== 'Z' && s.state !== 'X';

export const alive = (pid) => living(stat(pid));

// The parent and the command name of a process, null once it is gone.
export const parentOf = (pid) => stat(pid)?.ppid ?? null;
export const nameOf = (pid) => stat(pid)?.name ?? null;

const allPids = () => fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);

const allLiving = () => allPids().map(stat).filter(living);

export const groupMembers = (pgrp) => allLiving().filter((s) => s.pgrp === pgrp).map((s) => s.pid);

// Every live process below `pid` (children, their children…), with its command name.
export function descendants(pid) {
  const procs = allLiving();
  const found = [];
  const walk = (p) => {
    for (const s of procs) {
      if (s.ppid === p) {
        found.push(s);
        walk(s.pid);
      }
    }
  };
  walk(pid);
  return found;
}

export function withCommandLine(text) {
  return allPids().filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(text) && alive(pid);
    } catch {
      return false;
    }
  });
}

// Waits for a condition that the system reaches by itself (the kernel delivering signals, init
// reaping orphans); the bound only keeps a broken build from hanging the suite.
export async function eventually(condition, what, bound = 20000) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > bound) throw new Error(`jamais atteint : ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Waits until none of `pids` is alive (a killed process takes a moment to go); returns survivors.
export async function survivors(pids, waitMs = 10000) {
  const end = Date.now() + waitMs;
  for (;;) {
    const left = pids.filter(alive);
    if (!left.length || Date.now() > end) return left;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Live processes whose command line names `fragment` (a profile folder, say), with their group.
export function processesNaming(fragment) {
  const found = [];
  for (const pid of allPids()) {
    const s = stat(pid);
    if (!living(s)) continue;
    let cmdline;
    try {
      cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
    } catch {
      continue;
    }
    if (cmdline.includes(fragment)) found.push({ pid, pgid: s.pgrp, cmdline });
  }
  return found;
}

// Waits, a bounded number of times, until no process names `fragment`; returns those left.
export async function survivorsNaming(fragment, rounds = 100) {
  for (let i = 0; i < rounds; i++) {
    const left = processesNaming(fragment);
    if (left.length === 0) return left;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return processesNaming(fragment);
}
