import { fail } from './errors.mjs';

const has = (args, key) => Object.hasOwn(args, key) && args[key] !== null && args[key] !== undefined;

export function text(args, key, fallback) {
  if (!has(args, key)) {
    if (fallback !== undefined) return fallback;
    fail(`Argument « ${key} » requis (texte)`);
  }
  if (typeof args[key] !== 'string') fail(`Argument « ${key} » invalide : texte attendu`);
  return args[key];
}

export function integer(args, key, fallback, min, max) {
  if (!has(args, key)) return fallback;
  const v = args[key];
  if (!Number.isSafeInteger(v) || v < min || v > max) {
    fail(`Argument « ${key} » invalide : entier de ${min} à ${max} attendu`);
  }
  return v;
}

export function flag(args, key, fallback) {
  if (!has(args, key)) return fallback;
  if (typeof args[key] !== 'boolean') fail(`Argument « ${key} » invalide : true ou false attendu`);
  return args[key];
}

export function choice(args, key, fallback, allowed) {
  if (!has(args, key)) return fallback;
  if (!allowed.includes(args[key])) {
    fail(`Argument « ${key} » invalide : ${allowed.map((a) => `"${a}"`).join(' ou ')} attendu`);
  }
  return args[key];
}
