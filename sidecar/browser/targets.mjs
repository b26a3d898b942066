// What a reference designates, and the automation library's failures as French sentences.
import { WorkerError, fail, quote } from '../lib/errors.mjs';
import { echoed } from './paging.mjs';

const lower = (s) => String(s ?? '').toLowerCase().trim();
const EDITABLE = new Set(['textbox', 'searchbox', 'combobox', 'spinbutton', 'slider']);

// A double-quoted YAML value or name is written as JSON by the snapshot.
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

// An element's header: its role, its name as a JSON string, then its attributes, the reference
// among them. A YAML key that needs quoting is written whole in single quotes.
const HEADER = /^([A-Za-z-]+)(?: ("(?:[^"\\]|\\.)*"))?((?: \[[^\]\s]+\])*)$/;

function splitItem(item) {
  if (!item.startsWith("'")) {
    const colon = /:(?: |$)/.exec(item);
    return colon ? { key: item.slice(0, colon.index), rest: item.slice(colon.index) } : { key: item, rest: '' };
  }
  let key = '';
  let i = 1;
  for (; i < item.length; i++) {
    if (item[i] !== "'") key += item[i];
    else if (item[i + 1] === "'") key += item[++i];
    else break;
  }
  return i < item.length ? { key, rest: item.slice(i + 1) } : null;
}

// The elements a snapshot shows, by reference: read from each element's header only, never from
// the text after it, which the page writes and which may itself look like "[ref=e4]".
export function shownElements(lines) {
  const shown = new Map();
  for (const line of lines ?? []) {
    const item = /^\s*- (.*)$/.exec(line);
    const parts = item && splitItem(item[1]);
    const header = parts && HEADER.exec(parts.key);
    if (!header || (parts.rest !== '' && !parts.rest.startsWith(':'))) continue;
    const ref = /\[ref=([^\]]+)\]/.exec(header[3]);
    if (!ref || shown.has(ref[1])) continue;
    const value = parts.rest.replace(/^: ?/, '');
    shown.set(ref[1], { role: header[1], name: header[2] ? unquote(header[2]) : '', text: unquote(value) });
  }
  return shown;
}

// A reference the latest snapshot showed; the library would only wait for an unknown one.
export function checkShown(shown, ref) {
  const element = shown?.get(ref);
  if (!element) fail(unknownRef(ref));
  return element;
}

// The desktop asks the person before a click whose description ("name" and "element") sounds
// risky; the description must therefore name the element really clicked, as the snapshot showed
// it, or the question would be about another one.
export function checkClickTarget(elements, ref, described) {
  const shown = checkShown(elements, ref);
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
    return new WorkerError(`Le certificat du site n'est pas reconnu (${net[1]}) : ${quote(echoed(net[2]))} ne s'ouvre pas.`);
  }
  if (net) return new WorkerError(`La page ${quote(echoed(net[2]))} ne s'ouvre pas (${net[1]}).`);
  return new WorkerError(`Échec du navigateur : ${echoed(first)}`);
}
