import { StringDecoder } from 'node:string_decoder';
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

// What readline (crlfDelay Infinity) takes for the end of a line: \r\n, \n or a lone \r.
const LINE_END = /\r\n|\n|\r/;

// Splits a byte stream into lines as readline does, without loading readline: a \r that ends one
// chunk and a \n that starts the next make one break; an unfinished last line counts at the end.
function lineQueue(input) {
  const decoder = new StringDecoder('utf8');
  const lines = [];
  let partial = '';
  let sawReturn = false;
  let ended = false;
  let wake = null;
  const notify = () => {
    const w = wake;
    wake = null;
    w?.();
  };
  const onData = (chunk) => {
    let text = decoder.write(chunk);
    if (sawReturn && text.charCodeAt(0) === 10) text = text.slice(1);
    sawReturn = false;
    if (!LINE_END.test(text)) {
      partial += text;
      return;
    }
    const parts = (partial + text).split(LINE_END);
    sawReturn = text.endsWith('\r');
    partial = parts.pop();
    for (const line of parts) lines.push(line);
    notify();
  };
  const onEnd = () => {
    if (partial.length > 0) lines.push(partial);
    partial = '';
    ended = true;
    notify();
  };
  input.on('data', onData);
  input.on('end', onEnd);
  input.resume();
  return {
    // The next line, or null once the input has ended and every line was taken.
    async next() {
      while (lines.length === 0 && !ended) await new Promise((resolve) => (wake = resolve));
      return lines.length ? lines.shift() : null;
    },
    close() {
      input.off('data', onData);
      input.off('end', onEnd);
      input.pause();
    },
  };
}

// Serves requests strictly in order until the input closes or a "stop" request has been answered.
export async function serve(input, output) {
  const lines = lineQueue(input);
  try {
    for (let line = await lines.next(); line !== null; line = await lines.next()) {
      if (line.trim() === '') continue;
      const { reply, stop } = await handle(line);
      await written(output, encodeReply(reply));
      if (stop) break;
    }
  } finally {
    lines.close();
  }
}
