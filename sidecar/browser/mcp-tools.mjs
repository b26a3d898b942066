// Which tools of the browser MCP server an agent may call, and how a call must describe itself:
// no tool that runs code or reads local files, and every tool that activates something on the
// page says "op": "click" and names the element, so that the desktop's risky-click question
// (it looks at "op", "name" and "element") is about what is really clicked.
import fs from 'node:fs';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { locate, withRoot } from '../lib/confine.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { copyFileOutTo } from '../lib/tree.mjs';

export const REFUSED_TOOLS = new Map([
  ['browser_evaluate', 'il exécute du code arbitraire dans la page'],
  ['browser_run_code', 'il exécute du code arbitraire'],
  ['browser_run_code_unsafe', 'il exécute du code arbitraire'],
  ['browser_install', 'il télécharge un navigateur'],
  ['browser_set_storage_state', 'il lit un fichier local'],
  ['browser_storage_state', 'il écrit un fichier local'],
  ['browser_route', 'il remplace les réponses des sites'],
]);

// Tools whose call may send, submit or confirm something on the page.
const CLICKS = new Set(['browser_click', 'browser_drag', 'browser_mouse_click_xy', 'browser_handle_dialog', 'browser_press_key']);
// Tools that read local files, given as paths relative to the authorised folder.
const FILE_TOOLS = new Set(['browser_file_upload', 'browser_drop']);

// Typing a line break presses Enter, which sends a form as surely as "submit" does.
const typesEnter = (toolArgs) => toolArgs.submit === true || /[\r\n]/.test(String(toolArgs.text ?? ''));
export const isClick = (tool, toolArgs) => CLICKS.has(tool) || (tool === 'browser_type' && typesEnter(toolArgs));

export function checkTool(tool) {
  if (REFUSED_TOOLS.has(tool)) fail(`Outil refusé : ${quote(tool)} (${REFUSED_TOOLS.get(tool)}).`);
}

// The click's description as the desktop read it; the tool gets the same words.
export function checkClickDescription(req, tool, toolArgs) {
  if (!isClick(tool, toolArgs)) return null;
  const element = typeof req.args.element === 'string' ? req.args.element.trim() : '';
  if (req.args.op !== 'click' || element === '') {
    fail(
      `L'outil ${quote(tool)} agit sur la page : ajoutez à browser.mcp "op": "click" et "element" (le nom de l'élément tel que l'instantané le montre).`,
    );
  }
  return `${typeof req.args.name === 'string' ? req.args.name : ''} ${element}`;
}

// Files handed to the page come only from the authorised folder: each is copied into the MCP
// server's private workspace, the only place it may read, through the held folder that holds it.
export function confineFiles(req, tool, toolArgs, workspace) {
  if (!FILE_TOOLS.has(tool) || !Array.isArray(toolArgs.paths)) return toolArgs;
  return withRoot(req.root, (root) => {
    const dir = path.join(workspace, `envoi-${randomUUID()}`);
    fs.mkdirSync(dir, { mode: 0o700 });
    const paths = toolArgs.paths.map((rel) => {
      const place = locate(root, rel);
      if (!place.stat || !place.stat.isFile()) fail(`Seuls les fichiers du dossier autorisé peuvent être envoyés : ${quote(rel)}`);
      const copy = path.join(dir, place.name);
      copyFileOutTo(place.parent, place.name, copy, 'w');
      return copy;
    });
    return { ...toolArgs, paths };
  });
}
