// document.excel_macro: imports a VBA module (when given) into a private .xlsm copy of the
// workbook, runs one macro with its arguments in the engine, and publishes the copy as "output".
// On an error, or past its time, the engine is stopped and the copy never reaches the folder.
import { integer, text } from '../lib/args.mjs';
import { fail, quote } from '../lib/errors.mjs';
import { EngineTimeout, run } from './engine.mjs';
import { changedCopy } from './workbook-pair.mjs';

const SOURCES = ['.xlsx', '.xlsm', '.xlsb', '.xls'];
const NAME = /^[A-Za-z][A-Za-z0-9_]{0,63}$/;
const MAX_SECONDS = 180;

function macroName(args) {
  const macro = text(args, 'macro');
  const parts = macro.split('.');
  if (parts.length > 2 || !parts.every((p) => NAME.test(p))) fail('Nom de macro invalide : « Macro » ou « Module.Macro »');
  return macro;
}

function macroArguments(args) {
  if (args.arguments === undefined) return [];
  const values = args.arguments;
  if (!Array.isArray(values)) fail('arguments : liste attendue');
  if (values.length > 10) fail('arguments : 10 valeurs au plus');
  for (const v of values) {
    const ok = typeof v === 'boolean' || (typeof v === 'number' && Number.isFinite(v)) || (typeof v === 'string' && [...v].length <= 2000);
    if (!ok) fail('Arguments acceptés : texte (≤ 2000), nombre ou booléen');
  }
  return values;
}

// The module's own name (Attribute VB_Name), else the module named in "macro", else Module1.
function moduleName(code, macro) {
  const declared = /^Attribute VB_Name = "([A-Za-z][A-Za-z0-9_]{0,63})"/m.exec(code);
  if (declared) return declared[1];
  return macro.includes('.') ? macro.split('.')[0] : 'Module1';
}

export function excelMacro(req) {
  const args = req.args;
  const macro = macroName(args);
  const values = macroArguments(args);
  const module = text(args, 'module', null);
  if (module !== null && (module.trim() === '' || Buffer.byteLength(module) > 200000)) fail('module : code .bas non vide, 200 000 octets au plus');
  const seconds = integer(args, 'timeout', MAX_SECONDS, 1, MAX_SECONDS);
  return changedCopy(req, { sources: SOURCES, output: '.xlsm' }, async ({ source, output }) => {
    try {
      return await run(
        'macro',
        { source, output, macro, module, moduleName: module === null ? null : moduleName(module, macro), arguments: values },
        seconds * 1000,
      );
    } catch (err) {
      if (err instanceof EngineTimeout) {
        fail(`La macro ${quote(macro)} a dépassé ${seconds} s : elle a été arrêtée et la copie retirée ; le moteur sera relancé à la prochaine action.`);
      }
      throw err;
    }
  });
}
