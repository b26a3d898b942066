// The desktop ends the whole worker (and with it the office engine, the local MCP servers and the
// browser) when a browser action has not answered within 30 s. A page that blocks its renderer
// would hold an action that long, so every action answers within its own budget: when it runs
// out of time, or the library gave up waiting and the page no longer answers, the page is closed
// (the whole browser if even that does not end in time) and the action alone fails.
import { WorkerError } from '../lib/errors.mjs';
import { openBrowser } from './session.mjs';

const ACTION_BUDGET_MS = 21000;
const PROBE_MS = 2000;
const CLOSE_MS = 3000;

export const STUCK_PAGE =
  'La page ne répond plus à temps : elle a été fermée. Ouvrez de nouveau une adresse (browser.navigate) pour continuer.';

const OUT_OF_TIME = Symbol('délai');

const within = (promise, ms, late) => {
  let timer;
  const expiry = new Promise((resolve) => {
    timer = setTimeout(() => resolve(late), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
};

const gaveUpWaiting = (err) => err?.name === 'TimeoutError' || /Timeout \d+ms exceeded/.test(String(err?.cause ?? err?.message ?? ''));

const answers = (page) => within(page.evaluate(() => true).catch(() => false), PROBE_MS, false);

async function closeStuck(b) {
  const closed = await within(b.page.close({ runBeforeUnload: false }).then(() => true, () => false), CLOSE_MS, false);
  b.snapshot = null;
  if (closed) return;
  b.closed = true;
  b.context.close().catch(() => {});
}

// `action` as the worker runs it: bounded in time, the stuck page closed when it ran out.
export function withinDeadline(action) {
  return async (req) => {
    const work = action(req);
    // The work may end after the action has failed; its own end no longer matters then.
    work.catch(() => {});
    let failure = null;
    const outcome = await within(
      work.catch((err) => {
        failure = err;
        return OUT_OF_TIME;
      }),
      ACTION_BUDGET_MS,
      OUT_OF_TIME,
    );
    if (outcome !== OUT_OF_TIME) return outcome;
    const b = openBrowser();
    const stuck = !failure || (gaveUpWaiting(failure) && b && !b.page.isClosed() && !(await answers(b.page)));
    if (!stuck) throw failure;
    if (b && !b.page.isClosed()) await closeStuck(b);
    throw new WorkerError(STUCK_PAGE);
  };
}
