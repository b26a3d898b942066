// Preloaded into a worker under test (--import) to record every module it loads, one URL a
// line, in the file named by ZELTO_IMPORT_LOG.
import { register } from 'node:module';

register('./import-hooks.mjs', import.meta.url);
