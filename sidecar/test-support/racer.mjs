// A small C program that swaps two names for ever with renameat2(RENAME_EXCHANGE): a folder of the
// authorised folder and a link to a folder outside it trade places a million times a second.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { tempDirs } from './helpers.mjs';

// The racer stops by itself after this many seconds, whatever happens to the test.
const RACER_SECONDS = 300;

const RACER = `#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
  if (argc != 4) return 2;
  time_t end = time(NULL) + atoi(argv[3]);
  for (unsigned long i = 0;; i++) {
    syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], 2);
    if ((i & 0xfff) == 0 && time(NULL) >= end) return 0;
  }
}
`;

// Built in the usual temporary folder: /dev/shm may forbid running programs. Skips the test
// and returns null without a C compiler.
export function compileRacer(t) {
  const top = tempDirs(t).top;
  try {
    fs.writeFileSync(path.join(top, 'racer.c'), RACER);
    execFileSync('cc', ['-O2', '-o', path.join(top, 'racer'), path.join(top, 'racer.c')], { stdio: 'ignore' });
    return path.join(top, 'racer');
  } catch {
    t.skip('no C compiler to build the racer');
    return null;
  }
}

// Starts swapping `a` and `b`; the function returned stops the racer and waits for its end.
export function startRacer(t, racer, a, b) {
  const child = spawn(racer, [a, b, String(RACER_SECONDS)], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  t.after(() => child.kill('SIGKILL'));
  return async () => {
    child.kill('SIGKILL');
    await exited;
  };
}
