import { quote } from './errors.mjs';
import { copy, mkdir, move, remove, write } from './change.mjs';
import { annuler, garder } from './finalize.mjs';
import { list, read } from './read.mjs';

export const ACTIONS = {
  'files.list': list,
  'files.read': read,
  'files.write': write,
  'files.mkdir': mkdir,
  'files.copy': copy,
  'files.move': move,
  'files.delete': remove,
  'journal.garder': garder,
  'journal.annuler': annuler,
};

// Families the desktop may send but this version does not carry out yet.
const LATER = [
  ['document.', 'documents Office'],
  ['office.', 'documents Office'],
  ['browser.', 'navigateur'],
  ['mcp.local.', 'serveurs MCP locaux'],
  ['deploy.', 'déploiement'],
];

export function unsupported(action) {
  const family = LATER.find(([prefix]) => action.startsWith(prefix));
  if (family) {
    return `L'action ${quote(action)} (${family[1]}) n'est pas encore disponible dans cette version de zelto Desktop.`;
  }
  return `Action inconnue du pilote : ${quote(action)}.`;
}
