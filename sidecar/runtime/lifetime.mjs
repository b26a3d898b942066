// What the worker does on its way out, however it ends: its children die and its private
// folder goes. A kill of the whole group by the desktop needs nothing from here.
import { killAll } from './children.mjs';
import { removeScratch } from './scratch.mjs';

function cleanUp() {
  killAll();
  try {
    removeScratch();
  } catch {
    // best effort on the way out
  }
}

export function installExitHandlers() {
  process.on('exit', cleanUp);
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.on(signal, () => process.exit(0));
  }
}
