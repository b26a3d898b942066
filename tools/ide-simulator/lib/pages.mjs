// The web pages: the IDE page that a person uses inside the desktop's window (sign-in, then a
// small console of its own API under /ide/api/), the connection page and the download page.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  AUTH_COOKIE, HttpError, authCookie, isObject, readBody, readForm, readJson, redirect, sendJson, sendText,
} from './http.mjs';

const PUBLIC = new URL('../public/', import.meta.url);
const STATIC = {
  '/ide/app.js': ['app.js', 'text/javascript; charset=utf-8'],
  '/ide/format.js': ['format.js', 'text/javascript; charset=utf-8'],
  '/ide/app.css': ['app.css', 'text/css; charset=utf-8'],
  '/ide/examples.json': ['examples.json', 'application/json; charset=utf-8'],
};
const HTML = 'text/html; charset=utf-8';
const RECENT = 30;

// A sign-in lasts 30 days, as an IDE's does, so that a browser keeps it across its restarts.
export const SIGN_IN_MAX_AGE = 30 * 24 * 3600;
export const SIGN_IN_COOKIE = (value) =>
  `${AUTH_COOKIE}=${value}; Path=/; Secure; HttpOnly; Max-Age=${SIGN_IN_MAX_AGE}`;
export const SIGN_OUT_COOKIE = `${AUTH_COOKIE}=; Path=/; Secure; HttpOnly; Max-Age=0`;

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function page(title, body) {
  return `<!doctype html>
<html lang="fr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<link rel="stylesheet" href="/ide/app.css">
</head>
<body>
${body}
</body>
</html>
`;
}

function signInPage(message) {
  return page('zelto — connexion', `<main class="narrow">
<h1>zelto</h1>
<p>IDE local de démonstration. Connectez-vous pour piloter zelto Desktop.</p>
${message ? `<p class="error">${escapeHtml(message)}</p>` : ''}
<form method="post" action="/ide/connexion">
<label>Adresse e-mail <input name="email" type="email" required autofocus autocomplete="username"></label>
<label>Identifiant du compte (facultatif) <input name="userId" maxlength="128"></label>
<button type="submit">Se connecter</button>
</form>
</main>`);
}

function consolePage(account) {
  return page('zelto — IDE', `<header>
<strong>zelto</strong>
<span id="account" data-user-id="${escapeHtml(account.userId)}">${escapeHtml(account.email ?? account.userId)}</span>
<form method="post" action="/ide/deconnexion"><button type="submit">Se déconnecter</button></form>
</header>
<main id="app"><p>Chargement…</p></main>
<script type="module" src="/ide/app.js"></script>`);
}

const connectPage = () => page('Connecter zelto Desktop', `<main class="narrow">
<h1>Connecter zelto Desktop</h1>
<p>Ouvrez zelto Desktop et connectez-vous à l’IDE dans sa fenêtre : le bureau se relie à votre compte
tout seul.</p>
<p><a href="/ide">Ouvrir l’IDE</a> · <a href="/desktop">Télécharger zelto Desktop</a></p>
</main>`);

const downloadPage = () => page('Télécharger zelto Desktop', `<main class="narrow">
<h1>zelto Desktop</h1>
<p>Le compagnon de bureau de l’IDE zelto.</p>
<p>Dernière version publiée : <a href="/desktop/latest.json">manifeste de mise à jour</a>.</p>
<p><a href="/desktop/connecter">Connecter zelto Desktop</a> · <a href="/ide">Ouvrir l’IDE</a></p>
</main>`);

// The same address always names the same account, so remembered folders survive a new sign-in.
function userIdFor(email) {
  return `u-${createHash('sha256').update(email.trim().toLowerCase()).digest('hex').slice(0, 16)}`;
}

function recentFor(store, endpoint, userId) {
  return store.logs[endpoint].items.filter((i) => i.userId === userId).slice(-RECENT);
}

function pageState(store, account) {
  const { userId } = account;
  const heartbeats = recentFor(store, 'control', userId);
  const presence = recentFor(store, 'presence', userId);
  const summary = (i) => ({ seq: i.seq, at: i.at, body: i.body, answer: i.answer, status: i.status, fault: i.fault, problems: i.problems });
  return {
    now: Date.now(),
    testSite: store.siteUrl ?? null,
    account,
    heartbeat: heartbeats.length ? summary(heartbeats.at(-1)) : null,
    heartbeats: heartbeats.slice(-10).reverse().map(summary),
    presence: presence.length ? summary(presence.at(-1)) : null,
    task: store.taskMatches(userId) ? store.task : null,
    commands: store.commands.filter((c) => c.userId === userId || c.userId === null).slice(-RECENT).reverse(),
    results: recentFor(store, 'result', userId).reverse().map(summary),
    cancels: recentFor(store, 'cancel', userId).reverse().map(summary),
  };
}

function ensureRunningTask(store, userId) {
  if (!store.taskMatches(userId) || store.task.status !== 'running') store.setTask({ userId });
  return store.task;
}

async function pageApi(store, req, name, account) {
  if (req.method === 'GET' && name === 'etat') return pageState(store, account);
  if (req.method !== 'POST') throw new HttpError(404, 'Introuvable');
  const body = await readJson(req);
  if (!isObject(body)) throw new HttpError(400, 'Objet JSON attendu');
  switch (name) {
    case 'commande': {
      if (typeof body.action !== 'string') throw new HttpError(400, 'Action attendue');
      const command = { id: store.newCommandId(), action: body.action };
      if (body.args !== undefined) command.args = body.args;
      return store.queueCommand(command, account.userId);
    }
    case 'tache':
      if (typeof body.status !== 'string' || body.status === '') throw new HttpError(400, 'Statut attendu');
      if (body.status === 'running') return ensureRunningTask(store, account.userId);
      if (!store.taskMatches(account.userId)) throw new HttpError(409, 'Aucune tâche');
      return store.updateTask({ status: body.status });
    case 'action': {
      if (typeof body.action !== 'string' || body.action === '') throw new HttpError(400, 'Action attendue');
      ensureRunningTask(store, account.userId);
      const request = { requestId: store.newRequestId(), action: body.action, args: body.args ?? null };
      return store.queueRequest(request);
    }
    case 'compte':
      if (typeof body.desktop !== 'boolean') throw new HttpError(400, 'Booléen attendu');
      return store.upsertAccount({ userId: account.userId, desktop: body.desktop });
    default:
      throw new HttpError(404, 'Introuvable');
  }
}

// Returns false when the path is not one of the pages.
export async function handlePage(store, req, res, url) {
  const { pathname } = url;
  const account = store.accountFor(authCookie(req.headers.cookie));

  if (req.method === 'GET' && Object.hasOwn(STATIC, pathname)) {
    const [file, type] = STATIC[pathname];
    sendText(res, 200, fs.readFileSync(fileURLToPath(new URL(file, PUBLIC)), 'utf8'), type);
    return true;
  }
  if (req.method === 'GET' && pathname === '/') {
    redirect(res, 302, '/ide');
    return true;
  }
  if (req.method === 'GET' && pathname === '/ide') {
    sendText(res, 200, account ? consolePage(account) : signInPage(), HTML);
    return true;
  }
  if (req.method === 'POST' && pathname === '/ide/connexion') {
    const form = readForm(await readBody(req));
    const email = (form.email ?? '').trim();
    const userId = (form.userId ?? '').trim() || (email && userIdFor(email));
    if (!email || userId.length > 128) {
      sendText(res, 400, signInPage('Adresse e-mail ou identifiant invalide.'), HTML);
      return true;
    }
    store.upsertAccount({ userId, email });
    const session = store.issueSession(userId);
    redirect(res, 303, '/ide', { 'Set-Cookie': SIGN_IN_COOKIE(session.value) });
    return true;
  }
  if (req.method === 'POST' && pathname === '/ide/deconnexion') {
    const cookie = authCookie(req.headers.cookie);
    if (cookie !== null && store.sessions.has(cookie)) store.revokeSession(cookie);
    redirect(res, 303, '/ide', { 'Set-Cookie': SIGN_OUT_COOKIE });
    return true;
  }
  if (pathname.startsWith('/ide/api/')) {
    try {
      if (!account) throw new HttpError(401, 'Non authentifié');
      sendJson(res, 200, await pageApi(store, req, pathname.slice('/ide/api/'.length), account));
    } catch (error) {
      if (!(error instanceof HttpError)) throw error;
      sendJson(res, error.status, { error: error.message });
    }
    return true;
  }
  if (req.method === 'GET' && pathname === '/desktop/connecter') {
    sendText(res, 200, connectPage(), HTML);
    return true;
  }
  if (req.method === 'GET' && pathname === '/desktop') {
    sendText(res, 200, downloadPage(), HTML);
    return true;
  }
  return false;
}
