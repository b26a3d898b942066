// browser.navigate, browser.snapshot, browser.click and browser.type: what the agent does in the
// mission's browser. Every address is checked against the mission's origins before the browser is
// asked, and the proxy refuses what the page itself tries to reach elsewhere.
import { integer, text } from '../lib/args.mjs';
import { WorkerError, fail, quote } from '../lib/errors.mjs';
import { PAYLOAD_BUDGET } from '../lib/reply.mjs';
import { withinDeadline } from './deadline.mjs';
import { admittedSet, originKey, originText } from './origins.mjs';
import { echoed, pageOfLines } from './paging.mjs';
import { ACTION_TIMEOUT_MS, applyOrigins, browserFor } from './session.mjs';
import { checkClickTarget, checkShown, playwrightFailure, shownElements } from './targets.mjs';

export const NO_ORIGINS = "Aucune origine web n'est autorisée pour cette mission : le navigateur ne peut rien ouvrir.";

export function refusedOrigin(origin) {
  return `Origine refusée : ${quote(origin)} n'est pas autorisée pour cette mission.`;
}

export function checkAddress(req, url) {
  let u;
  try {
    u = new URL(url);
  } catch {
    fail(`Adresse invalide : ${quote(url)} (adresse absolue http:// ou https:// attendue)`);
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') fail(`Adresse refusée : ${quote(url)} (seules les adresses http:// et https:// s'ouvrent)`);
  const admitted = admittedSet(req.origins);
  if (admitted.size === 0) fail(NO_ORIGINS);
  if (!admitted.has(originKey(u))) fail(refusedOrigin(originText(u)));
  return u.href;
}

// What the proxy refused to the pages since `mark`, leaving out the browser's own background traffic.
const pageRefusals = (browser, proxy, mark) => proxy.refusedSince(mark).filter((o) => browser.requested.has(o));

async function pageState(browser, proxy, mark) {
  const { page } = browser;
  const state = { url: echoed(page.url()), title: echoed(await page.title().catch(() => '')) };
  const refused = pageRefusals(browser, proxy, mark);
  if (refused.length) state.refusedOrigins = refused;
  return state;
}

// After a navigation, the page must stand on an admitted origin; otherwise the proxy refused its
// way there (a redirect), and the first origin it refused is named.
function checkLanding(req, browser, proxy, mark, failure) {
  const { page } = browser;
  const landed = originKey(page.url());
  // A refused frame's error page is reported by the library as interrupting the navigation, while
  // the page itself has loaded.
  const frameOnly = failure && /interrupted by another navigation to "chrome-error:/.test(failure.cause ?? '');
  if ((!failure || frameOnly) && landed && admittedSet(req.origins).has(landed)) return;
  const refused = pageRefusals(browser, proxy, mark);
  if (refused.length) fail(refusedOrigin(refused[0]));
  if (landed && !admittedSet(req.origins).has(landed)) fail(refusedOrigin(originText(page.url())));
  throw failure;
}

export const navigate = withinDeadline(async (req) => {
  applyOrigins(req);
  const url = checkAddress(req, text(req.args, 'url'));
  const { browser, proxy } = await browserFor(req);
  const { page } = browser;
  const mark = proxy.mark;
  let response = null;
  let failure = null;
  try {
    response = await page.goto(url, { waitUntil: 'load' });
  } catch (err) {
    failure = playwrightFailure(err);
    // A refused frame's error page is reported by the library as interrupting the navigation,
    // while the page itself goes on loading.
    if (/interrupted by another navigation to "chrome-error:/.test(failure.cause)) {
      await page.waitForURL(url, { waitUntil: 'load' }).then(() => (failure = null), () => {});
    }
  }
  browser.snapshot = null;
  checkLanding(req, browser, proxy, mark, failure);
  return { ...(await pageState(browser, proxy, mark)), status: response ? response.status() : null };
});

export const snapshot = withinDeadline(async (req) => {
  applyOrigins(req);
  const offset = integer(req.args, 'offset', 0, 0, Number.MAX_SAFE_INTEGER);
  const maxBytes = integer(req.args, 'maxBytes', 100000, 1000, 100000);
  const { browser, proxy } = await browserFor(req);
  const mark = proxy.mark;
  if (offset === 0 || !browser.snapshot) {
    if (offset > 0) fail("Aucun instantané à continuer : demandez d'abord browser.snapshot sans offset.");
    let tree;
    try {
      tree = await browser.page.ariaSnapshot({ mode: 'ai' });
    } catch (err) {
      throw playwrightFailure(err);
    }
    const lines = tree.split('\n');
    browser.snapshot = { lines, elements: shownElements(lines) };
  }
  const { lines } = browser.snapshot;
  if (offset > lines.length) fail(`Argument « offset » invalide : entier de 0 à ${lines.length} attendu`);
  const { text: part, next } = pageOfLines(lines, offset, Math.min(maxBytes, PAYLOAD_BUDGET - 4096));
  return {
    ...(await pageState(browser, proxy, mark)),
    snapshot: part,
    offset,
    lineCount: lines.length,
    truncated: next !== null,
    nextOffset: next,
  };
});

export const click = withinDeadline(async (req) => {
  applyOrigins(req);
  const ref = text(req.args, 'ref');
  const element = text(req.args, 'element');
  const { browser, proxy } = await browserFor(req);
  const mark = proxy.mark;
  checkClickTarget(browser.snapshot?.elements, ref, `${text(req.args, 'name', '')} ${element}`);
  try {
    await browser.page.getByRef(ref).click();
  } catch (err) {
    throw playwrightFailure(err, ref);
  }
  // A page the click opens may still be loading when the reply is due: the reply says where it stands.
  await browser.page.waitForLoadState('load', { timeout: ACTION_TIMEOUT_MS }).catch(() => {});
  return pageState(browser, proxy, mark);
});

export const type = withinDeadline(async (req) => {
  applyOrigins(req);
  const ref = text(req.args, 'ref');
  const value = text(req.args, 'text');
  const { browser, proxy } = await browserFor(req);
  const mark = proxy.mark;
  checkShown(browser.snapshot?.elements, ref);
  try {
    await browser.page.getByRef(ref).fill(value);
  } catch (err) {
    throw playwrightFailure(err, ref);
  }
  return pageState(browser, proxy, mark);
});

export { WorkerError };
