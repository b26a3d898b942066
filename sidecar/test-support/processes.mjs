import fs from 'node:fs';

function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
    return { pid, name, state: rest[0], ppid: Number(rest[1]), pgid: Number(rest[2]) };
  } catch {
    return null;
  }
}

const all = () =>
  fs
    .readdirSync('/proc')
    .filter((n) => /^\d+$/.test(n))
    .map((n) => stat(Number(n)))
    .filter((s) => s && s.state !== 'Z');

// Every live process below `pid` (children, their children…), with its command name.
export function descendants(pid) {
  const procs = all();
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

export const groupMembers = (pgid) => all().filter((s) => s.pgid === pgid);

export const isAlive = (pid) => {
  const s = stat(pid);
  return Boolean(s && s.state !== 'Z');
};

// Waits until none of `pids` is alive (a killed process takes a moment to go); returns survivors.
export async function survivors(pids, waitMs = 10000) {
  const end = Date.now() + waitMs;
  for (;;) {
    const left = pids.filter(isAlive);
    if (!left.length || Date.now() > end) return left;
    await new Promise((r) => setTimeout(r, 50));
  }
}
