import readline from 'node:readline';
import { actionFor, unsupported } from './actions.mjs';
import { WorkerError, frenchText } from './errors.mjs';
import { encodeReply } from './reply.mjs';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const failure = (error) => ({ ok: false, error });

// One request line in, one reply object out; never rejects. `stop` says the worker must end.
// An action may wait (on a helper process); the caller still serves one request at a time.
export async function handle(line) {
  let req;
  try {
    req = JSON.parse(line);
  } catch {
    req = undefined;
  }
  if (!isObject(req)) return { reply: failure('Requête illisible : un objet JSON par ligne est attendu.') };
  if (typeof req.action !== 'string') return { reply: failure('Requête sans action.') };
  if (req.action === 'stop') return { reply: { ok: true, result: null }, stop: true };
  try {
    const run = await actionFor(req.action);
    if (!run) return { reply: failure(unsupported(req.action)) };
    if (!isObject(req.args)) return { reply: failure('Arguments objet requis') };
    return { reply: { ok: true, result: await run(req) } };
  } catch (err) {
    // A fault of the worker itself: its trace goes to standard error, whose tail the desktop keeps.
    if (!(err instanceof WorkerError) && typeof err?.code !== 'string') console.error(err);
    return { reply: failure(frenchText(err)) };
  }
}

const written = (output, text) => new Promise((resolve) => output.write(text, () => resolve()));

// Serves requests strictly in order until the input closes or a "stop" request has been answered.
export async function serve(input, output) {
  const lines = readline.createInterface({ input, crlfDelay: Infinity });
  for await (const line of lines) {
    if (line.trim() === '') continue;
    const { reply, stop } = await handle(line);
    await written(output, encodeReply(reply));
    if (stop) break;
  }
  lines.close();
}
