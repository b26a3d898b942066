// The local MCP server's command line, rebuilt and checked again from the action's arguments with
// the desktop's rules ("npx -y <paquet>@<version>" or "uvx <paquet>==<version>"): the worker runs
// exactly that argv, whatever it was asked.
import { fail } from '../lib/errors.mjs';

const PINNED = /^[0-9][A-Za-z0-9.+-]{0,40}$/;
// npx takes a range as readily as a version, so only a complete semantic version says what runs:
// MAJOR.MINOR.PATCH without leading zeros, an optional pre-release whose numeric identifiers have
// none either, and an optional build part.
const NUMERIC = '(0|[1-9][0-9]*)';
const PRE_ID = '(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)';
const COMPLETE = new RegExp(`^${NUMERIC}\\.${NUMERIC}\\.${NUMERIC}(-${PRE_ID}(\\.${PRE_ID})*)?(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?$`);
const NPM_PART = /^[a-z0-9][a-z0-9._~-]{0,100}$/;
const PYPI = /^[A-Za-z0-9][A-Za-z0-9._-]{0,100}$/;

function npmName(name) {
  if (!name.startsWith('@')) return NPM_PART.test(name);
  const scoped = name.slice(1);
  const slash = scoped.indexOf('/');
  return slash >= 0 && NPM_PART.test(scoped.slice(0, slash)) && NPM_PART.test(scoped.slice(slash + 1));
}

// Returns { line, argv, launcher, paquet, version } or throws the desktop's French refusal.
export function serverCommand(args) {
  const { version, lanceur } = args;
  if (typeof version !== 'string' || !PINNED.test(version) || (lanceur === 'npx' && !COMPLETE.test(version))) {
    fail('Version épinglée requise (ex. 1.2.3) : jamais « latest »');
  }
  if (lanceur !== 'npx' && lanceur !== 'uvx') fail('Lanceur : npx ou uvx');
  const paquet = typeof args.paquet === 'string' ? args.paquet : '';
  if (lanceur === 'npx') {
    if (!npmName(paquet)) fail('Nom de paquet npm invalide');
    const argv = ['npx', '-y', `${paquet}@${version}`];
    return { line: argv.join(' '), argv, launcher: lanceur, paquet, version };
  }
  if (!PYPI.test(paquet)) fail('Nom de paquet PyPI invalide');
  const argv = ['uvx', `${paquet}==${version}`];
  return { line: argv.join(' '), argv, launcher: lanceur, paquet, version };
}
