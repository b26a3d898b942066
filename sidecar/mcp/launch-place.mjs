// Where a local MCP server's launcher runs and with which settings, so that nothing in the
// authorised folder decides what code runs under the confirmed command: npx runs in a private
// place of the worker's (npm's project settings, installed packages and the PATH it gives to
// scripts all come from the folder it runs in), with private user settings, global prefix and
// cache, and npm's script shell (mcp/in-folder.sh) starts the package's program in the folder.
// uvx runs in the folder itself, which it does not read for tools, without any settings file
// and with a private cache and tool folder.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { scratchFolder } from '../runtime/scratch.mjs';

const IN_FOLDER = fileURLToPath(new URL('./in-folder.sh', import.meta.url));

function privatePlace(launcher) {
  const place = path.join(scratchFolder(), `mcp-${launcher}`);
  // An empty node_modules makes this folder npm's project, so npm looks no further up.
  fs.mkdirSync(path.join(place, 'node_modules'), { recursive: true, mode: 0o700 });
  return place;
}

// The settings replace any spelling of the same name the environment already had.
function withSettings(env, settings) {
  const names = new Set(Object.keys(settings).map((name) => name.toLowerCase()));
  const kept = Object.fromEntries(Object.entries(env).filter(([name]) => !names.has(name.toLowerCase())));
  return { ...kept, ...settings };
}

// `root` is the canonical authorised folder, `env` the server's filtered environment.
export function launchPlace(launcher, root, env) {
  const place = privatePlace(launcher);
  if (launcher === 'npx') {
    return {
      cwd: place,
      env: withSettings(env, {
        npm_config_userconfig: path.join(place, 'npmrc'),
        npm_config_prefix: place,
        npm_config_cache: path.join(place, 'cache'),
        npm_config_script_shell: IN_FOLDER,
        ZELTO_MCP_DOSSIER: root,
        ZELTO_MCP_PATH: env.PATH ?? '',
      }),
    };
  }
  return {
    cwd: root,
    env: withSettings(env, {
      UV_NO_CONFIG: '1',
      UV_CACHE_DIR: path.join(place, 'cache'),
      UV_TOOL_DIR: path.join(place, 'tools'),
    }),
  };
}

// Whether `launcher` is an executable file in one of the PATH's folders.
export function launcherFound(launcher, PATH = '') {
  return PATH.split(':').some((dir) => {
    if (!path.isAbsolute(dir)) return false;
    try {
      fs.accessSync(path.join(dir, launcher), fs.constants.X_OK);
      return fs.statSync(path.join(dir, launcher)).isFile();
    } catch {
      return false;
    }
  });
}
