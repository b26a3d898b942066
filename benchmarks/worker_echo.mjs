// The floor of a worker round trip: a bare Node loop that answers each line with one line of the
// size of a 1 KiB "files.read" reply, over the same pipes as the worker.
import readline from 'node:readline';

const reply = JSON.stringify({ ok: true, result: { content: 'a'.repeat(1024), size: 1024 } }) + '\n';
for await (const line of readline.createInterface({ input: process.stdin })) {
  if (line.length > 0) process.stdout.write(reply);
}
