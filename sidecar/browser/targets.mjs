// What a reference designates, and the automation library's failures as French sentences.
import { WorkerError, fail, quote } from '../lib/errors.mjs';

const lower = (s) => String(s ?? '').toLowerCase().trim();
const EDITABLE = new Set(['textbox', 'searchbox', 'combobox', 'spinbutton', 'slider']);

const unquote = (s) => {
  const t = String(s ?? '').trim();
  if (t.startsWith('"') && t.endsWith('"')) {
    try {
      return JSON.parse(t);
    } catch {
      return t.slice(1, -1);
    }
  }
  return t;
};

// The role, name and text that the latest snapshot showed for `ref`, or null when it showed none.
export function shownElement(lines, ref) {
  const tag = `[ref=${ref}]`;
  const line = (lines ?? []).find((l) => l.includes(tag));
  if (!line) return null;
  const m = /^\s*- ([\w-]+)(?: ("(?:[^"\\]|\\.)*"))?/.exec(line);
  const after = line.slice(line.indexOf(tag) + tag.length);
  const colon = /^[^:]*: (.*)$/.exec(after);
  return { role: m ? m[1] : '', name: m && m[2] ? unquote(m[2]) : '', text: colon ? unquote(colon[1]) : '' };
}

// A reference the latest snapshot showed; the library would only wait for an unknown one.
export function checkShown(lines, ref) {
  const shown = shownElement(lines, ref);
  if (!shown) fail(unknownRef(ref));
  return shown;
}

// The desktop asks the person before a click whose description ("name" and "element") sounds
// risky; the description must therefore name the element really clicked, as the snapshot showed
// it, or the question would be about another one.
export function checkClickTarget(lines, ref, described) {
  const shown = checkShown(lines, ref);
  const said = lower(described);
  // A field's text is its value, not what it says; other elements' text is what the person reads.
  const words = EDITABLE.has(shown.role) ? [shown.name] : [shown.name, shown.text];
  for (const shownWords of words) {
    if (lower(shownWords) !== '' && !said.includes(lower(shownWords))) {
      fail(
        `La référence ${quote(ref)} désigne ${quote(shownWords)}, que la description ${quote(String(described).trim())} ne nomme pas : ` +
          "donnez dans « element » le nom de l'élément tel que l'instantané le montre.",
      );
    }
  }
}

const unknownRef = (ref) =>
  `Référence inconnue : ${quote(ref)}. Prenez un nouvel instantané (browser.snapshot) et utilisez ses références.`;

export function playwrightFailure(err, ref) {
  if (err instanceof WorkerError) return err;
  const failure = describeFailure(err, ref);
  failure.cause = String(err?.message ?? err);
  return failure;
}

function describeFailure(err, ref) {
  const message = String(err?.message ?? err);
  const first = message.split('\n')[0].replace(/^[a-zA-Z.]+: /, '');
  if (ref !== undefined && /Element is not an <input>/.test(first)) {
    return new WorkerError(`L'élément ${quote(ref)} n'accepte pas de texte : choisissez un champ de saisie dans l'instantané.`);
  }
  if (err?.name === 'TimeoutError' || /Timeout \d+ms exceeded/.test(message)) {
    return new WorkerError(
      ref !== undefined
        ? `Le navigateur n'a pas pu agir sur ${quote(ref)} à temps : l'élément est peut-être caché, désactivé ou recouvert. Prenez un nouvel instantané.`
        : "La page n'a pas fini de se charger à temps.",
    );
  }
  if (/Target page, context or browser has been closed|Browser closed|has been closed/i.test(message)) {
    return new WorkerError('Le navigateur de la mission a été fermé : la prochaine action en ouvrira un nouveau.');
  }
  const net = /net::(ERR_[A-Z_]+) at (\S+)/.exec(first);
  if (net && net[1].startsWith('ERR_CERT_')) {
    return new WorkerError(`Le certificat du site n'est pas reconnu (${net[1]}) : ${quote(net[2])} ne s'ouvre pas.`);
  }
  if (net) return new WorkerError(`La page ${quote(net[2])} ne s'ouvre pas (${net[1]}).`);
  return new WorkerError(`Échec du navigateur : ${first}`);
}
