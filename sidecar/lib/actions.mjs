import { quote } from './errors.mjs';

// Each family's actions: the module that carries each out (imported on the family's first
// request, so a files-only mission loads nothing else) and the function it exports.
export const FAMILIES = {
  files: {
    label: 'fichiers',
    actions: {
      'files.list': ['./read.mjs', 'list'],
      'files.read': ['./read.mjs', 'read'],
      'files.write': ['./change.mjs', 'write'],
      'files.mkdir': ['./change.mjs', 'mkdir'],
      'files.copy': ['./change.mjs', 'copy'],
      'files.move': ['./change.mjs', 'move'],
      'files.delete': ['./change.mjs', 'remove'],
      'journal.garder': ['./finalize.mjs', 'garder'],
      'journal.annuler': ['./finalize.mjs', 'annuler'],
    },
  },
  browser: {
    label: 'navigateur',
    actions: {
      'browser.navigate': ['../browser/navigation.mjs', 'navigate'],
      'browser.snapshot': ['../browser/navigation.mjs', 'snapshot'],
      'browser.click': ['../browser/navigation.mjs', 'click'],
      'browser.type': ['../browser/navigation.mjs', 'type'],
      'browser.mcp': ['../browser/mcp.mjs', 'mcp'],
    },
  },
};

const TABLE = new Map();
for (const [family, { actions }] of Object.entries(FAMILIES)) {
  for (const [action, [module, name]] of Object.entries(actions)) TABLE.set(action, { family, module, name });
}

// The function that carries out `action`, its module loaded on first use; null when unknown.
export async function actionFor(action) {
  const entry = TABLE.get(action);
  if (!entry) return null;
  const mod = await import(entry.module);
  return mod[entry.name];
}

// Families the desktop may send but this version does not carry out yet.
const LATER = [
  ['document.', 'documents Office'],
  ['office.', 'documents Office'],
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
