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
  documents: {
    label: 'documents Office',
    actions: {
      'document.word': ['../documents/create-word.mjs', 'word'],
      'document.excel': ['../documents/create-excel.mjs', 'excel'],
      'document.powerpoint': ['../documents/create-powerpoint.mjs', 'powerpoint'],
      'document.inspect': ['../documents/inspect.mjs', 'inspect'],
      'document.excel_range': ['../documents/workbook-read.mjs', 'excelRange'],
      'document.excel_analyze': ['../documents/workbook-read.mjs', 'excelAnalyze'],
      'document.excel_patch': ['../documents/workbook-change.mjs', 'excelPatch'],
      'document.excel_recalculer': ['../documents/workbook-change.mjs', 'excelRecalculer'],
      'document.excel_tcd': ['../documents/workbook-change.mjs', 'excelTcd'],
      'document.excel_graphique': ['../documents/workbook-change.mjs', 'excelGraphique'],
      'document.excel_macro': ['../documents/workbook-macro.mjs', 'excelMacro'],
      'document.access_schema': ['../documents/access.mjs', 'accessSchema'],
      'document.access_requete': ['../documents/access.mjs', 'accessRequete'],
    },
  },
  mcp: {
    label: 'serveurs MCP locaux',
    actions: {
      'mcp.local.start': ['../mcp/local.mjs', 'start'],
      'mcp.local.list': ['../mcp/local.mjs', 'list'],
      'mcp.local.call': ['../mcp/local.mjs', 'call'],
      'mcp.local.stop': ['../mcp/local.mjs', 'stop'],
    },
  },
  deploy: {
    label: 'déploiement',
    actions: {
      'deploy.run': ['../deploy/run.mjs', 'run'],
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

// Functions already found, so that a warm request skips the module loader.
const FOUND = new Map();

async function load(action) {
  const entry = TABLE.get(action);
  if (!entry) return null;
  const mod = await import(entry.module);
  const run = mod[entry.name];
  if (run) FOUND.set(action, run);
  return run;
}

// The function that carries out `action` (or a promise of it), its module loaded on first use;
// null when unknown.
export const actionFor = (action) => FOUND.get(action) ?? load(action);

// Families the desktop may send but this version does not carry out yet.
const LATER = [
  ['document.', 'documents Office'],
  ['office.', 'documents Office'],
];

export function unsupported(action) {
  const family = LATER.find(([prefix]) => action.startsWith(prefix));
  if (family) {
    return `L'action ${quote(action)} (${family[1]}) n'est pas encore disponible dans cette version de zelto Desktop.`;
  }
  return `Action inconnue du pilote : ${quote(action)}.`;
}
