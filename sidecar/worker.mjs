import { serve } from './lib/protocol.mjs';
import { installExitHandlers } from './runtime/lifetime.mjs';

installExitHandlers();
// The desktop may close its end of the pipe at any time; the worker then simply ends.
process.stdout.on('error', () => process.exit(0));

await serve(process.stdin, process.stdout);
process.exit(0);
