// Cuts a page of rows so that the reply fits the protocol's bound, and says where the next page starts.
import { PAYLOAD_BUDGET } from '../lib/reply.mjs';

export function fitRows(result, offset, keys = ['rows']) {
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
  for (const k of sized) result[k] = result[k].slice(0, kept);
  return kept;
}
