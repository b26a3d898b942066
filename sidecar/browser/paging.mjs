import { fitUtf8 } from '../lib/reply.mjs';

// A snapshot is sent in parts that fit the reply bound: whole lines, from line `offset`, as many
// as fit in `budget` bytes once escaped for JSON. A single line longer than that is cut.
const escapedBytes = (line) => Buffer.byteLength(JSON.stringify(`${line}\n`)) - 2;

export function pageOfLines(lines, offset, budget) {
  const part = [];
  let used = 0;
  let i = offset;
  for (; i < lines.length; i++) {
    const cost = escapedBytes(lines[i]);
    if (used + cost > budget) {
      if (part.length === 0) {
        part.push(cutLine(lines[i], budget));
        i++;
      }
      break;
    }
    part.push(lines[i]);
    used += cost;
  }
  return { text: part.join('\n'), next: i < lines.length ? i : null };
}

function cutLine(line, budget) {
  let lo = 0;
  let hi = line.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (escapedBytes(`${line.slice(0, mid)}…`) <= budget) lo = mid;
    else hi = mid - 1;
  }
  return `${line.slice(0, lo)}…`;
}

// A title or an address echoed in a reply: the page chooses its length, so it is cut on a whole
// character, with "…", to at most `budget` bytes once escaped for JSON.
export const ECHO_BUDGET = 512;

export function echoed(value, budget = ECHO_BUDGET) {
  const s = String(value ?? '');
  const buf = Buffer.from(s);
  if (fitUtf8(buf, buf.length, budget, true).bytes === buf.length) return s;
  return `${buf.subarray(0, fitUtf8(buf, buf.length, budget - 3, true).bytes).toString()}…`;
}
