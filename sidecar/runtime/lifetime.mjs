// What the worker does on its way out, however it ends: its children die, then its private
// folders go. A kill of the whole group by the desktop needs nothing from here.
// children.mjs and scratch.mjs register their part when they are loaded, so that a worker that
// never starts a process nor makes a folder does not load them at start.
export const exitWork = { killAll: null, removeScratch: null, scratchFolders: null };

function cleanUp() {
  exitWork.killAll?.(exitWork.scratchFolders?.() ?? []);
  try {
    exitWork.removeScratch?.();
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
