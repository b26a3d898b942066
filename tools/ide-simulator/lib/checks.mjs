// Shape checks on what the desktop posts. The simulator answers anyway; the problems found are
// kept with each received message so that tests can insist on an empty list.
import { isObject } from './http.mjs';

const isString = (v) => typeof v === 'string';
const isBoolean = (v) => typeof v === 'boolean';
const isCount = (v) => Number.isSafeInteger(v) && v >= 0;
const constant = (c) => (v) => v === c;
const oneOf = (...values) => (v) => values.includes(v);
const isStringArray = (v) => Array.isArray(v) && v.every(isString);
const isStringOrNull = (v) => v === null || isString(v);

const RESUME_AUTORISATION = {
  browser: isBoolean,
  browserMcp: isBoolean,
  documents: isBoolean,
  files: isBoolean,
  label: isString,
  perimetre: oneOf('poste', 'dossier'),
  terminal: isBoolean,
  terminalAuto: isBoolean,
};

const AVAILABILITY = {
  activeMinutes: isCount,
  days: (v) => Array.isArray(v) && v.every(isCount),
  end: isCount,
  from: Number.isSafeInteger,
  idleMinutes: isCount,
  mode: isString,
  start: isCount,
  until: Number.isSafeInteger,
};

const APERCU = { from: () => true, op: () => true, path: () => true, to: () => true };

const RESUME_JOURNAL = {
  apercu: (v, problems, where) => Array.isArray(v)
    && v.every((e, i) => checkObject(e, APERCU, problems, `${where}[${i}]`)),
  creations: isCount,
  deplacements: isCount,
  dossier: () => true,
  mission: isString,
  modifications: isCount,
  suppressions: isCount,
  total: isCount,
};

export const BATTEMENT = {
  accessVersion: constant(1),
  ackId: isString,
  autorisations: (v, problems, where) => Array.isArray(v)
    && v.every((e, i) => checkObject(e, RESUME_AUTORISATION, problems, `${where}[${i}]`)),
  availability: (v, problems, where) => checkObject(v, AVAILABILITY, problems, where),
  browser: isBoolean,
  browserMcp: isBoolean,
  browserVersion: constant(2),
  channel: constant('companion'),
  connectionId: isString,
  desktopClientVersion: constant(5),
  documents: isBoolean,
  error: isStringOrNull,
  excelLargeVersion: constant(2),
  files: isBoolean,
  folderLabel: isString,
  grantId: isString,
  journals: (v, problems, where) => Array.isArray(v)
    && v.every((e, i) => checkObject(e, RESUME_JOURNAL, problems, `${where}[${i}]`)),
  macroVersion: constant(1),
  mcpLocalVersion: constant(1),
  officeExpertVersion: constant(1),
  officeVersion: constant(1),
  origins: isStringArray,
  perimetre: oneOf('poste', 'dossier'),
  scheduled: isBoolean,
  terminal: isBoolean,
  terminalAuto: isBoolean,
  terminalCommands: isCount,
  terminalLimit: constant(200),
  terminalVersion: constant(2),
};

export const RAPPORT_PRESENCE = {
  connectionId: isString,
  folderLabel: isString,
  missionActive: isBoolean,
};

const RESULTAT_OK = { data: () => true, ok: constant(true) };
const RESULTAT_ERREUR = { error: isString, ok: constant(false) };

export const RESULT_BODY = {
  requestId: isString,
  result: (v, problems, where) => {
    if (!isObject(v)) return false;
    return checkObject(v, v.ok === true ? RESULTAT_OK : RESULTAT_ERREUR, problems, where);
  },
  sessionId: isString,
};

export const CANCEL_BODY = { sessionId: isString };

// Checks that value is an object with exactly the keys of shape, each passing its test.
// Returns whether it did; every mismatch is appended to problems.
export function checkObject(value, shape, problems, where = '') {
  const at = (key) => (where ? `${where}.${key}` : key);
  if (!isObject(value)) {
    problems.push(`${where || 'body'}: not an object`);
    return false;
  }
  const before = problems.length;
  for (const key of Object.keys(shape)) {
    if (!Object.hasOwn(value, key)) problems.push(`${at(key)}: missing`);
    else if (!shape[key](value[key], problems, at(key))) {
      problems.push(`${at(key)}: unexpected value ${JSON.stringify(value[key])}`);
    }
  }
  for (const key of Object.keys(value)) {
    if (!Object.hasOwn(shape, key)) problems.push(`${at(key)}: unexpected key`);
  }
  return problems.length === before;
}

// Bodies must be compact JSON whose object keys are sorted byte-wise at every level. The raw text
// is scanned rather than the parsed value because JavaScript objects reorder integer-like keys.
export function checkEncoding(text, problems) {
  const scanner = { text, at: 0, compact: true, unsorted: null };
  try {
    scanValue(scanner, 'body');
    skipBlanks(scanner);
  } catch {
    return;
  }
  if (!scanner.compact) problems.push('body: not compact JSON');
  if (scanner.unsorted) problems.push(scanner.unsorted);
}

function skipBlanks(s) {
  while (s.at < s.text.length && ' \t\r\n'.includes(s.text[s.at])) {
    s.compact = false;
    s.at += 1;
  }
}

function scanString(s) {
  const start = s.at;
  s.at += 1;
  while (s.text[s.at] !== '"') {
    if (s.at >= s.text.length) throw new Error('unterminated string');
    s.at += s.text[s.at] === '\\' ? 2 : 1;
  }
  s.at += 1;
  return JSON.parse(s.text.slice(start, s.at));
}

function scanValue(s, where) {
  skipBlanks(s);
  const ch = s.text[s.at];
  if (ch === '{') {
    s.at += 1;
    let previous = null;
    skipBlanks(s);
    if (s.text[s.at] === '}') {
      s.at += 1;
      return;
    }
    for (;;) {
      skipBlanks(s);
      const key = scanString(s);
      if (previous !== null && !s.unsorted
        && Buffer.compare(Buffer.from(previous), Buffer.from(key)) > 0) {
        s.unsorted = `${where}: keys not sorted ("${previous}" before "${key}")`;
      }
      previous = key;
      skipBlanks(s);
      s.at += 1;
      scanValue(s, `${where}.${key}`);
      skipBlanks(s);
      if (s.text[s.at++] === '}') return;
    }
  }
  if (ch === '[') {
    s.at += 1;
    skipBlanks(s);
    if (s.text[s.at] === ']') {
      s.at += 1;
      return;
    }
    for (let i = 0; ; i += 1) {
      scanValue(s, `${where}[${i}]`);
      skipBlanks(s);
      if (s.text[s.at++] === ']') return;
    }
  }
  if (ch === '"') {
    scanString(s);
    return;
  }
  while (s.at < s.text.length && !',]} \t\r\n'.includes(s.text[s.at])) s.at += 1;
}
