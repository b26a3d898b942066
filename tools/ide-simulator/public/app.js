// The IDE console shown inside zelto Desktop's window: it queues commands and requests through the
// simulator's /ide/api/ and shows what the desktop reports, refreshed every second.
import { clockTime, lastAcknowledged } from './format.js';

const DAYS = ['Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam', 'Dim'];
const CAPABILITIES = [
  ['files', 'Fichiers'],
  ['documents', 'Documents'],
  ['browser', 'Navigateur'],
  ['browserMcp', 'Navigateur MCP'],
  ['terminal', 'Terminal'],
  ['terminalAuto', 'Terminal sans confirmation'],
];

const app = document.getElementById('app');
const rendered = new Map();

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('data-')) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined) node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function ago(at, now) {
  const seconds = Math.max(0, Math.round((now - at) / 1000));
  return seconds < 2 ? 'à l’instant' : `il y a ${seconds} s`;
}

function json(value) {
  return JSON.stringify(value, null, 2);
}

function parseAnswer(text) {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

async function call(name, body) {
  const response = await fetch(`/ide/api/${name}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    credentials: 'same-origin',
  });
  const value = await response.json().catch(() => ({}));
  if (response.status === 401) window.location.href = '/ide';
  if (!response.ok) throw new Error(value.error || `HTTP ${response.status}`);
  return value;
}

function flash(message, isError = false) {
  const box = document.getElementById('flash');
  box.textContent = message;
  box.className = isError ? 'error' : 'notice';
}

async function command(action, args) {
  try {
    const entry = await call('commande', args === undefined ? { action } : { action, args });
    flash(`Commande « ${action} » en file (${entry.id}).`);
  } catch (error) {
    flash(error.message, true);
  }
}

// Static parts are built once so that what the user types survives the refreshes.
function buildStatic() {
  app.replaceChildren(
    el('p', { id: 'flash', class: 'notice' }),
    el('section', {}, el('h2', {}, 'Bureau'), el('div', { id: 'desktop' })),
    el('section', {},
      el('h2', {}, 'Dossier'),
      el('div', { class: 'row' },
        el('button', { onclick: () => command('folder', { desktop: false }) }, 'Choisir un dossier…'),
        el('button', { onclick: () => command('folder', { desktop: true }) }, 'Choisir le Bureau'),
        el('button', { class: 'danger', onclick: () => command('stop', {}) }, 'Arrêter la mission'))),
    buildAuthorize(),
    el('section', {}, el('h2', {}, 'Dossiers mémorisés'), el('div', { id: 'autorisations' })),
    el('section', {}, el('h2', {}, 'Journaux en attente'), el('div', { id: 'journals' })),
    buildTask(),
    el('section', {}, el('h2', {}, 'Navigateur : exemples'), el('div', { id: 'browser-examples' })),
    el('section', {}, el('h2', {}, 'Commandes'), el('div', { id: 'commands' })),
    el('section', {}, el('h2', {}, 'Résultats'), el('div', { id: 'results' })),
    el('section', {}, el('h2', {}, 'Annulations'), el('div', { id: 'cancels' })),
    el('section', {}, el('h2', {}, 'Battements'), el('div', { id: 'heartbeats' })),
  );
}

function buildAuthorize() {
  const form = el('form', { id: 'authorize' },
    el('fieldset', {}, el('legend', {}, 'Capacités'),
      CAPABILITIES.map(([key, label]) => el('label', { class: 'inline' },
        el('input', { type: 'checkbox', name: key, checked: key === 'files' }), label))),
    el('label', {}, 'Origines web autorisées (une par ligne)',
      el('textarea', { name: 'origins', rows: 2, placeholder: 'https://exemple.fr' })),
    el('label', {}, 'Périmètre du terminal ',
      el('select', { name: 'perimetre' },
        el('option', { value: 'dossier' }, 'dossier'),
        el('option', { value: 'poste' }, 'poste'))),
    el('fieldset', {}, el('legend', {}, 'Disponibilité'),
      el('label', { class: 'inline' }, 'Mode ',
        el('select', { name: 'mode' },
          el('option', { value: 'always' }, 'always (toujours)'),
          el('option', { value: 'weekly' }, 'weekly (chaque semaine)'),
          el('option', { value: 'once' }, 'once (une fois)'))),
      el('label', { class: 'inline' }, 'Inactivité (min) ',
        el('input', { type: 'number', name: 'idleMinutes', value: 60, min: 0 })),
      el('label', { class: 'inline' }, 'Activité max (min, 0 = sans limite) ',
        el('input', { type: 'number', name: 'activeMinutes', value: 0, min: 0 })),
      el('div', {}, 'Jours : ', DAYS.map((day, i) => el('label', { class: 'inline' },
        el('input', { type: 'checkbox', name: 'day', value: i, checked: i < 5 }), day))),
      el('label', { class: 'inline' }, 'De ', el('input', { type: 'time', name: 'start', value: '08:00' })),
      el('label', { class: 'inline' }, 'à ', el('input', { type: 'time', name: 'end', value: '17:00' })),
      el('div', {},
        el('label', { class: 'inline' }, 'Une fois, du ', el('input', { type: 'datetime-local', name: 'from' })),
        el('label', { class: 'inline' }, 'au ', el('input', { type: 'datetime-local', name: 'until' })))),
    el('button', { type: 'submit' }, 'Autoriser ce dossier'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    command('authorize', authorizeArgs(form));
  });
  return el('section', {}, el('h2', {}, 'Autoriser'), form);
}

function minutes(text) {
  const [h, m] = (text || '0:0').split(':').map(Number);
  return h * 60 + m;
}

function authorizeArgs(form) {
  const f = form.elements;
  const args = {
    availability: {
      idleMinutes: Number(f.idleMinutes.value),
      activeMinutes: Number(f.activeMinutes.value),
      mode: f.mode.value,
      days: [...form.querySelectorAll('input[name=day]:checked')].map((i) => Number(i.value)),
      start: minutes(f.start.value),
      end: minutes(f.end.value),
      from: f.from.value ? new Date(f.from.value).getTime() : 0,
      until: f.until.value ? new Date(f.until.value).getTime() : 0,
    },
    origins: f.origins.value.split('\n').map((o) => o.trim()).filter(Boolean),
    perimetre: f.perimetre.value,
  };
  for (const [key] of CAPABILITIES) args[key] = f[key].checked;
  return args;
}

// Ready-made requests (public/examples.json) that fill the action form when chosen.
function exampleChooser(form) {
  const select = el('select', { name: 'example' }, el('option', { value: '' }, 'Choisir un exemple…'));
  let examples = [];
  fetch('/ide/examples.json').then((answer) => answer.json()).then((list) => {
    examples = list;
    select.append(...list.map((example, i) => el('option', { value: String(i) }, example.label)));
  }).catch((error) => flash(`Exemples indisponibles : ${error.message}`, true));
  select.addEventListener('change', () => {
    const example = examples[Number(select.value)];
    if (!example) return;
    form.elements.action.value = example.action;
    form.elements.args.value = json(example.args);
  });
  return el('label', {}, 'Exemple ', select);
}

function buildTask() {
  const form = el('form', { id: 'action' },
    el('p', { class: 'hint' }, 'Les actions document.* demandent la capacité Documents, les actions mcp.local.* la capacité Terminal ; mcp.local.start est confirmé sur le PC.'),
    el('label', {}, 'Action ', el('input', { name: 'action', placeholder: 'files.list', required: true })),
    el('label', {}, 'Arguments (JSON)', el('textarea', { name: 'args', rows: 10, value: '{}' })),
    el('button', { type: 'submit' }, 'Envoyer l’action'));
  form.prepend(exampleChooser(form));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    let args;
    try {
      args = JSON.parse(form.elements.args.value || 'null');
    } catch (error) {
      flash(`Arguments JSON invalides : ${error.message}`, true);
      return;
    }
    try {
      const entry = await call('action', { action: form.elements.action.value, args });
      flash(`Requête ${entry.requestId} en file.`);
    } catch (error) {
      flash(error.message, true);
    }
  });
  const status = async (value) => {
    try {
      await call('tache', { status: value });
    } catch (error) {
      flash(error.message, true);
    }
  };
  return el('section', {},
    el('h2', {}, 'Tâche'),
    el('div', { id: 'task' }),
    el('div', { class: 'row' },
      el('button', { onclick: () => status('running') }, 'Démarrer une tâche'),
      el('button', { onclick: () => status('done') }, 'Terminer la tâche')),
    form,
    el('h3', {}, 'Dernier résultat'),
    el('div', { id: 'last-result' }));
}

// Examples of the browser actions on the simulator's test site; a button fills the action form.
function browserExamples(site) {
  return [
    ['Aller au formulaire', 'browser.navigate', { url: `${site}/formulaire` }],
    ['Instantané de la page', 'browser.snapshot', {}],
    ['Écrire le nom', 'browser.type', { ref: 'e5', text: 'Inès' }],
    ['Écrire le message', 'browser.type', { ref: 'e7', text: 'Bonjour depuis zelto Desktop' }],
    ['Cliquer sur « Envoyer » (demande confirmation)', 'browser.click', { ref: 'e8', element: 'Envoyer' }],
    ['Redirection vers une autre origine (refusée)', 'browser.navigate', { url: `${site}/vers-ide` }],
    ['Image et cadre d’une autre origine', 'browser.navigate', { url: `${site}/autre-origine` }],
    ['MCP : liste des outils', 'browser.mcp', {}],
    ['MCP : aller au formulaire', 'browser.mcp', { tool: 'browser_navigate', arguments: { url: `${site}/formulaire` } }],
    ['MCP : instantané', 'browser.mcp', { tool: 'browser_snapshot' }],
    ['MCP : cliquer sur « Envoyer » (demande confirmation)', 'browser.mcp', { op: 'click', element: 'Envoyer', tool: 'browser_click', arguments: { target: 'e8' } }],
  ];
}

function renderBrowserExamples(state) {
  const site = state.testSite;
  update('browser-examples', String(site), () => {
    if (!site) return el('p', {}, 'Pas de site de test.');
    const form = document.getElementById('action');
    return [
      el('p', {}, 'Site de test : ', el('code', {}, site), '. Autorisez le dossier avec la capacité Navigateur (et Navigateur MCP) ',
        'et cette origine, démarrez une tâche, puis envoyez les actions. Les références (e5, e8…) viennent du dernier instantané.'),
      el('div', { class: 'row' },
        el('button', { onclick: () => {
          const origins = document.querySelector('#authorize textarea[name=origins]');
          if (!origins.value.split('\n').includes(site)) origins.value = [origins.value.trim(), site].filter(Boolean).join('\n');
        } }, 'Ajouter son origine aux origines autorisées')),
      el('ul', {}, browserExamples(site).map(([label, action, args]) => el('li', {},
        el('button', { onclick: () => {
          form.elements.action.value = action;
          form.elements.args.value = json(args);
        } }, label), ` ${action}`))),
    ];
  });
}

function update(id, key, build) {
  if (rendered.get(id) === key) return;
  rendered.set(id, key);
  document.getElementById(id).replaceChildren(...[build()].flat());
}

function flags(source) {
  const on = CAPABILITIES.filter(([key]) => source[key]).map(([, label]) => label);
  return on.length ? on.join(', ') : 'aucune';
}

function renderDesktop(state) {
  const hb = state.heartbeat;
  const presence = state.presence;
  const seconds = (at) => Math.floor((state.now - at) / 1000);
  const acknowledged = lastAcknowledged(state.commands);
  update('desktop', JSON.stringify([hb?.seq, hb && seconds(hb.at), presence?.seq, presence && seconds(presence.at), acknowledged]), () => {
    if (!hb) return el('p', {}, 'Aucun battement reçu : zelto Desktop n’est pas relié à ce compte.');
    const b = hb.body || {};
    const rows = [
      ['Dernier battement', ago(hb.at, state.now)],
      ['Connexion', b.connectionId],
      ['Dossier', b.folderLabel || '—'],
      ['Mission (grantId)', b.grantId || '—'],
      ['Capacités', flags(b)],
      ['Périmètre', b.perimetre],
      ['Origines', (b.origins || []).join(', ') || '—'],
      ['En attente de sa plage horaire', b.scheduled ? 'oui' : 'non'],
      ['Commandes terminal (poste)', `${b.terminalCommands} / ${b.terminalLimit}`],
      ['Dernière commande acquittée', acknowledged],
      ['Disponibilité', JSON.stringify(b.availability)],
      ['Présence', presence ? `${ago(presence.at, state.now)}, mission active : ${presence.body?.missionActive ? 'oui' : 'non'}` : '—'],
    ];
    if (hb.problems?.length) rows.push(['Écarts de format', hb.problems.join(' ; ')]);
    return el('table', {}, rows.map(([k, v]) => el('tr', {}, el('th', {}, k), el('td', {}, v ?? ''))));
  });
}

function renderLists(state) {
  const b = state.heartbeat?.body || {};
  const autorisations = Array.isArray(b.autorisations) ? b.autorisations : [];
  update('autorisations', JSON.stringify(autorisations), () => (autorisations.length
    ? el('ul', {}, autorisations.map((a) => el('li', {},
      el('strong', {}, a.label), ` — ${flags(a)}, périmètre ${a.perimetre} `,
      el('button', { onclick: () => command('oublier', { label: a.label }) }, 'Oublier'))))
    : el('p', {}, 'Aucun.')));

  const journals = Array.isArray(b.journals) ? b.journals : [];
  update('journals', JSON.stringify(journals), () => (journals.length
    ? journals.map((j) => el('div', { class: 'card' },
      el('div', {}, el('strong', {}, j.mission), ` — ${j.dossier ?? ''}`),
      el('div', {}, `${j.total} changement(s) : ${j.creations} création(s), ${j.modifications} modification(s), `
        + `${j.deplacements} déplacement(s), ${j.suppressions} suppression(s)`),
      el('details', {}, el('summary', {}, 'Aperçu'), el('pre', {}, json(j.apercu))),
      el('div', { class: 'row' },
        el('button', { onclick: () => command('keep', { mission: j.mission }) }, 'Garder'),
        el('button', { class: 'danger', onclick: () => command('undo', { mission: j.mission }) }, 'Annuler les changements'))))
    : el('p', {}, 'Aucun.')));

  const task = state.task;
  update('task', JSON.stringify(task), () => {
    if (!task) return el('p', {}, 'Aucune tâche.');
    return [
      el('p', {}, `Session ${task.sessionId}, statut « ${task.status} », mission ${task.grantId ?? '(la prochaine signalée)'}`),
      el('ul', {}, task.requests.map((r) => el('li', {},
        `${r.requestId ?? '(sans id)'} ${r.request?.action ?? ''} — `,
        r.answered ? 'résultat reçu' : r.delivered ? 'transmise' : 'en file'))),
    ];
  });

  update('commands', JSON.stringify(state.commands), () => (state.commands.length
    ? el('ul', {}, state.commands.map((c) => el('li', {},
      `${c.id ?? '(sans id)'} ${c.command?.action ?? ''} — `,
      c.state === 'acked' ? (c.error === null ? 'acquittée' : el('span', { class: 'error' }, `erreur : ${c.error}`))
        : c.state === 'sent' ? 'transmise' : 'en file')))
    : el('p', {}, 'Aucune.')));

  // The newest result next to the action form, so that what was sent is seen without scrolling.
  const last = state.results[0];
  update('last-result', String(last?.seq), () => (last
    ? [el('p', { class: last.body?.result?.ok ? 'notice' : 'error' },
      `${clockTime(last.at)} — ${last.body?.requestId} — ${last.body?.result?.ok ? 'ok' : `échec : ${last.body?.result?.error}`}`),
    el('pre', {}, json(last.body?.result))]
    : el('p', {}, 'Aucun.')));

  update('results', JSON.stringify(state.results.map((r) => r.seq)), () => (state.results.length
    ? state.results.map((r) => el('details', { class: 'card' },
      el('summary', {}, `${r.body?.requestId} — ${r.body?.result?.ok ? 'ok' : `échec : ${r.body?.result?.error}`}`),
      el('pre', {}, json(r.body))))
    : el('p', {}, 'Aucun.')));

  update('cancels', JSON.stringify(state.cancels.map((c) => c.seq)), () => (state.cancels.length
    ? el('ul', {}, state.cancels.map((c) => el('li', {}, `${clockTime(c.at)} — session ${c.body?.sessionId}`)))
    : el('p', {}, 'Aucune.')));

  update('heartbeats', JSON.stringify(state.heartbeats.map((h) => h.seq)), () => state.heartbeats.map((h) => el('details', { class: 'card' },
    el('summary', {}, `${clockTime(h.at)} — grantId ${h.body?.grantId || '—'}, réponse ${h.status ?? h.fault ?? '—'}`),
    el('pre', {}, json({ battement: h.body, reponse: parseAnswer(h.answer) })))));
}

async function refresh() {
  try {
    const state = await call('etat');
    renderDesktop(state);
    renderLists(state);
    renderBrowserExamples(state);
  } catch (error) {
    flash(error.message, true);
  } finally {
    setTimeout(refresh, 1000);
  }
}

buildStatic();
refresh();
