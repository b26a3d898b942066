// The environment a local MCP server gets: what npx and uvx need to find, fetch and cache
// packages, and nothing else of the desktop's (tokens, keys, session variables stay out).
const EXACT = new Set([
  'PATH', 'HOME', 'USER', 'LOGNAME', 'SHELL', 'LANG', 'LANGUAGE', 'TZ', 'TERM', 'TMPDIR',
  'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR',
  'HTTP_PROXY', 'HTTPS_PROXY', 'NO_PROXY', 'http_proxy', 'https_proxy', 'no_proxy',
  'NODE_EXTRA_CA_CERTS', 'SSL_CERT_FILE', 'SSL_CERT_DIR', 'REQUESTS_CA_BUNDLE',
  'PIP_INDEX_URL', 'PIP_EXTRA_INDEX_URL', 'PIP_CERT',
]);
const PREFIXES = ['LC_', 'npm_config_', 'NPM_CONFIG_', 'UV_'];
// Settings whose name says they hold a credential (a one-time password included) are dropped
// even under an allowed prefix.
const SECRET = /token|auth|passw|secret|credential|_key$|apikey|_otp$/i;

export function serverEnvironment(source = process.env) {
  const env = {};
  for (const [name, value] of Object.entries(source)) {
    if (typeof value !== 'string' || value.startsWith('()')) continue;
    const allowed = EXACT.has(name) || PREFIXES.some((p) => name.startsWith(p));
    if (allowed && !SECRET.test(name)) env[name] = value;
  }
  return env;
}
