// Cuts a page of items (rows, sheets, slides…) so that the reply fits the protocol's bound;
// callers say where the next page starts from the number kept.
import { fail } from '../lib/errors.mjs';
import { PAYLOAD_BUDGET } from '../lib/reply.mjs';

export const ITEM_TOO_LARGE =
  'Un seul élément dépasse la taille d\'une réponse (128000 octets) : demandez une plage plus étroite ou moins de colonnes.';

// Keeps the first items of `result[keys[0]]` (and the same ones of the other keys) that fit.
export function fitPage(result, keys) {
  const sized = keys.filter((k) => Array.isArray(result[k]));
  const total = sized.length ? result[sized[0]].length : 0;
  let used = Buffer.byteLength(JSON.stringify({ ...result, ...Object.fromEntries(sized.map((k) => [k, []])) }));
  let kept = 0;
  while (kept < total) {
    const cost = sized.reduce((n, k) => n + Buffer.byteLength(JSON.stringify(result[k][kept])) + 1, 0);
    if (used + cost > PAYLOAD_BUDGET) break;
    used += cost;
    kept += 1;
  }
  // A page that can never hold its first item would send the reader round in circles.
  if (kept === 0 && total > 0) fail(ITEM_TOO_LARGE);
  for (const k of sized) result[k] = result[k].slice(0, kept);
  return kept;
}

export function pageEnd(offset, kept, total) {
  const next = offset + kept;
  return { truncated: next < total, nextOffset: next < total ? next : null };
}
