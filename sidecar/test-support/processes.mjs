// Processes seen in /proc: those whose command line names a folder, and their process group.
import fs from 'node:fs';

export function processesNaming(fragment) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let cmdline;
    let stat;
    try {
      cmdline = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ');
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // Zombies keep no command line; a live process keeps its own.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields[0] === 'Z' || !cmdline.includes(fragment)) continue;
    found.push({ pid: Number(name), pgid: Number(fields[2]), cmdline });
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
