// Paging of what a local MCP server hands back, so that no reply passes the 128000-byte bound:
// tool lists by whole tools, tool results as their JSON text cut into parts.
import { randomUUID } from 'node:crypto';
import { fail } from '../lib/errors.mjs';
import { PAYLOAD_BUDGET } from '../lib/reply.mjs';

const size = (value) => Buffer.byteLength(JSON.stringify(value));

// The items from `offset` on that fit in the budget (at least one, which the reply bound judges).
export function pageItems(items, offset, budget = PAYLOAD_BUDGET) {
  const page = [];
  let used = 0;
  for (let i = offset; i < items.length; i++) {
    const cost = size(items[i]) + 1;
    if (page.length > 0 && used + cost > budget) break;
    page.push(items[i]);
    used += cost;
  }
  const next = offset + page.length;
  return { page, truncated: next < items.length, nextOffset: next < items.length ? next : null };
}

const kept = new Map();
const KEPT_RESULTS = 4;

// A text part starting at `offset` whose JSON form fits the budget, never splitting a surrogate pair.
function textPart(text, offset, budget) {
  let end = Math.min(text.length, offset + budget);
  while (end > offset + 1 && size(text.slice(offset, end)) > budget) {
    end = offset + Math.floor((end - offset) * 0.9);
  }
  if (end < text.length && end > offset && /[\uD800-\uDBFF]/.test(text[end - 1])) end -= 1;
  return text.slice(offset, end);
}

function partOf(entry, resultId, offset) {
  const part = textPart(entry.text, offset, PAYLOAD_BUDGET - 2000);
  const next = offset + part.length;
  return {
    server: entry.server,
    tool: entry.tool,
    resultId,
    encoding: 'json',
    part,
    offset,
    size: entry.text.length,
    truncated: next < entry.text.length,
    nextOffset: next < entry.text.length ? next : null,
  };
}

// The whole result when it fits; otherwise its first part, the rest kept for later requests.
export function pageResult(result) {
  if (size(result) <= PAYLOAD_BUDGET) return result;
  const resultId = randomUUID();
  kept.set(resultId, { server: result.server, tool: result.tool, text: JSON.stringify(result) });
  while (kept.size > KEPT_RESULTS) kept.delete(kept.keys().next().value);
  return partOf(kept.get(resultId), resultId, 0);
}

export function resultPart(resultId, offset) {
  const entry = kept.get(resultId);
  if (!entry) fail(`Résultat introuvable : ${JSON.stringify(resultId)} (seuls les ${KEPT_RESULTS} derniers résultats longs sont gardés)`);
  if (offset > entry.text.length) fail(`Argument « offset » invalide : entier de 0 à ${entry.text.length} attendu`);
  return partOf(entry, resultId, offset);
}
