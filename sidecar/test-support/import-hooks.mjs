import fs from 'node:fs';

export async function load(url, context, next) {
  if (process.env.ZELTO_IMPORT_LOG) fs.appendFileSync(process.env.ZELTO_IMPORT_LOG, `${url}\n`);
  return next(url, context);
}
