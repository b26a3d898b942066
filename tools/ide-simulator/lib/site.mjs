// The test site: pages on a second, separate origin (its own port) for trying the desktop's
// browser actions from the IDE page: a form to fill and send, a page that redirects to the IDE's
// origin, and a page that asks the IDE's origin for an image and a frame. Every request it
// receives is logged as "site", so tests can tell what reached it.
const HTML = 'text/html; charset=utf-8';

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const page = (title, body) => `<!doctype html>
<html lang="fr">
<head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>
<body>
${body}
</body>
</html>
`;

const PAGES = {
  '/': () => page('Site de test', `<h1>Site de test</h1>
<p>Pages pour essayer le navigateur de zelto Desktop.</p>
<ul>
<li><a href="/formulaire">Formulaire</a></li>
<li><a href="/vers-ide">Redirection vers l’IDE (une autre origine)</a></li>
<li><a href="/autre-origine">Image et cadre de l’IDE (une autre origine)</a></li>
</ul>`),
  '/formulaire': () => page('Formulaire', `<h1>Nous écrire</h1>
<form method="post" action="/merci">
<label>Nom <input name="nom"></label>
<label>Message <textarea name="message"></textarea></label>
<button type="submit">Envoyer</button>
</form>
<p><a href="/">Retour</a></p>`),
  '/autre-origine': ({ ideUrl }) => page('Autre origine', `<h1>Contenus d’une autre origine</h1>
<p>L’image et le cadre ci-dessous viennent de l’IDE : une mission qui n’autorise que ce site ne les charge pas.</p>
<img alt="Image de l’IDE" src="${escapeHtml(ideUrl)}/ide/app.css">
<iframe title="Cadre de l’IDE" src="${escapeHtml(ideUrl)}/desktop"></iframe>`),
};

function readForm(req) {
  return new Promise((resolve, reject) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => {
      text += chunk;
      if (text.length > 65536) req.destroy();
    });
    req.on('end', () => resolve(Object.fromEntries(new URLSearchParams(text))));
    req.on('error', reject);
  });
}

// Serves one request of the test site; `ideUrl` is the IDE's own origin.
export async function handleSite(store, req, res, ideUrl) {
  const url = new URL(req.url, 'https://localhost');
  store.record('site', { method: req.method, path: url.pathname, query: url.search });
  store.publish('site');
  const send = (status, html, headers = {}) => {
    res.writeHead(status, { 'Content-Type': HTML, 'Cache-Control': 'no-store', ...headers });
    res.end(html);
  };
  if (req.method === 'GET' && Object.hasOwn(PAGES, url.pathname)) return send(200, PAGES[url.pathname]({ ideUrl }));
  if (req.method === 'GET' && url.pathname === '/vers-ide') return send(302, '', { Location: `${ideUrl}/ide` });
  if (req.method === 'POST' && url.pathname === '/merci') {
    const form = await readForm(req);
    return send(200, page('Merci', `<h1>Merci ${escapeHtml(form.nom ?? '')}</h1>
<p>Message reçu : ${escapeHtml(form.message ?? '')}</p>
<p><a href="/formulaire">Écrire encore</a></p>`));
  }
  return send(404, page('Introuvable', '<h1>Introuvable</h1>'));
}
