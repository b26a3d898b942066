// What the tests see of processes through /proc: whether one still lives (a zombie does not),
// which live in a process group, which carry a given text in their command line.
import fs from 'node:fs';

function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]), pgrp: Number(fields[2]) };
  } catch {
    return null;
  }
}

export function alive(pid) {
  const s = stat(pid);
  return s !== null && s.state !== 'Z' && s.state !== 'X';
}

const allPids = () => fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);

export const groupMembers = (pgrp) => allPids().filter((pid) => stat(pid)?.pgrp === pgrp && alive(pid));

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
