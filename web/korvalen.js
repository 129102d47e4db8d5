// The client's page: the tracking view driven by the status object, the dispatcher view, and the
// demonstration mode that previews both without the program. Plain DOM code, one module; it
// reaches the program only through `bridge` (or the demonstration answers in its place).

// ---------------------------------------------------------------------------------------------
// Bridge to the window shell. The only place that knows the host: another host replaces this
// function alone. The host answers a JSON text {"ok": value} or {"err": value}: WebKit (Linux)
// as the reply to each message; WebView2 (Windows) as a message of its own that carries the call's
// id, {"id": N, "ok": value}, in whatever order the calls end. The window sends such a message to
// the document it shows by then, which after a reload is another one than the one that asked: each
// document numbers its calls from a random start of its own, so that an answer of an earlier
// document names no call of this one and is dropped. The ids stay whole numbers that a script's
// number holds exactly, as the window reads and echoes them.

function firstCallId() {
  const words = new Uint32Array(2);
  window.crypto.getRandomValues(words);
  // 52 random bits: 2^52 calls go by before an id could pass 2^53.
  return (words[0] % 0x100000) * 0x100000000 + words[1] + 1;
}

const webview = { nextId: 0, pending: null };

function webviewAnswer(event) {
  let answer;
  try {
    answer = typeof event.data === 'string' ? JSON.parse(event.data) : event.data;
  } catch {
    return;
  }
  if (answer === null || typeof answer !== 'object') return;
  const call = webview.pending.get(answer.id);
  if (call === undefined) return;
  webview.pending.delete(answer.id);
  if ('err' in answer) call.reject(answer.err);
  else call.resolve('ok' in answer ? answer.ok : null);
}

function webviewCall(host, cmd, args) {
  if (webview.pending === null) {
    webview.pending = new Map();
    webview.nextId = firstCallId();
    host.addEventListener('message', webviewAnswer);
  }
  const id = webview.nextId++;
  return new Promise((resolve, reject) => {
    webview.pending.set(id, { resolve, reject });
    host.postMessage(JSON.stringify({ id, cmd, args }));
  });
}

async function bridge(cmd, args) {
  const host = window.chrome && window.chrome.webview;
  if (host) return webviewCall(host, cmd, args);
  const text = await window.webkit.messageHandlers.korvalen.postMessage(JSON.stringify({ cmd, args }));
  const answer = JSON.parse(text);
  if (answer !== null && typeof answer === 'object' && 'err' in answer) throw answer.err;
  return answer !== null && typeof answer === 'object' && 'ok' in answer ? answer.ok : null;
}

// ---------------------------------------------------------------------------------------------
// Shared helpers.

const LOGO_PATH = '/assets/korvalen-mark-WtSMZrXj.png';
const GAME_NAMES = { ETS2: 'Euro Truck Simulator 2', ATS: 'American Truck Simulator' };
const GAMES = ['ETS2', 'ATS'];
const JOB_STATUS = { IN_PROGRESS: 'En cours', DELIVERED: 'Livrée', CANCELLED: 'Annulée', REJECTED: 'Rejetée' };
const DASH = '–';

const whole = new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 0 });
const oneDecimal = new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 1 });

// A value that the game reported as not finite arrives as null: a dash, not a made-up 0.
function figure(format, value, unit = '') {
  return typeof value === 'number' && Number.isFinite(value) ? `${format.format(value)}${unit}` : DASH;
}

const $ = (id) => document.getElementById(id);

// Both write only on a change. Rewriting a text or an attribute with its own value still makes
// the web view lay out and repaint the element, and the once-a-second status touches lines from
// the header to the footer: their repaints join into one box as large as the window.
function show(el, visible) {
  if (el.hidden === visible) el.hidden = !visible;
}

function setText(node, text) {
  const value = text === null || text === undefined ? '' : String(text);
  if (node.textContent !== value) node.textContent = value;
}

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else node[key] = value;
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

// What the user reads of a failure: error strings as they come, the message of an error object.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// Brings a message that answers the player's own action into sight (the view and the footer
// scroll); without animation when the system asks for reduced motion.
function bringIntoView(node) {
  if (node.hidden) return;
  const still = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  node.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: still ? 'auto' : 'smooth' });
}

const isGame = (game) => GAMES.includes(game);
const list = (value) => (Array.isArray(value) ? value : []);

// ---------------------------------------------------------------------------------------------
// Demonstration mode: the page answers every command itself, from the flags of `?demo=`.

function demoStatus(flags) {
  const on = (flag) => flags.includes(flag);
  return {
    accountName: on('connecte') ? 'Camille Roux' : null,
    accountAvatar: null,
    runningGame: on('mission') ? 'ETS2' : null,
    pluginMismatch: false,
    currentJob: on('mission')
      ? { cargo: 'Pièces automobiles', from: 'Calais', to: 'Lyon', plannedDistanceKm: 812, income: 24600 }
      : null,
    live: on('mission')
      ? { speedKmh: 83.4, fuelL: 412, fuelCapacityL: 700, remainingKm: 318.6, cargoDamage: 0.012 }
      : null,
    summary: on('connecte')
      ? {
          deliveries: 1284,
          distanceKm: 412873.5,
          vtcName: 'Transports du Nord',
          recent: [
            { cargoName: 'Pièces automobiles', sourceCity: 'Calais', destinationCity: 'Lyon', status: 'IN_PROGRESS', distanceKm: 812 },
            { cargoName: 'Fromages affinés en meules pour les marchés du sud', sourceCity: 'Berne', destinationCity: 'Marseille', status: 'DELIVERED', distanceKm: 703 },
            { cargoName: 'Engrais', sourceCity: 'Lille', destinationCity: 'Bruxelles', status: 'CANCELLED', distanceKm: null },
          ],
        }
      : null,
    siteUrl: 'https://varozur.example',
    queued: on('erreur') ? 3 : 0,
    lastError: on('erreur') ? 'Serveur injoignable : connexion refusée' : null,
    updateVersion: on('maj') ? '0.2.0' : null,
    installs: on('plugin')
      ? [
          { game: 'ETS2', path: 'C:\\Program Files (x86)\\Steam\\steamapps\\common\\Euro Truck Simulator 2', pluginInstalled: false, pluginOutdated: true },
          { game: 'ATS', path: 'C:\\Program Files (x86)\\Steam\\steamapps\\common\\American Truck Simulator', pluginInstalled: false, pluginOutdated: false },
        ]
      : [],
    discordPresence: on('discord') ? true : null,
    truckersmpProtection: true,
  };
}

function demoDispatches(flags) {
  if (!flags.includes('dispatcher')) return { inVtc: false, missions: [], vtcMissions: [], catalog: null };
  return {
    inVtc: true,
    missions: [
      { id: 'demo-1', game: 'ETS2', origin: 'VTC', title: 'Acier pour Milan', description: 'Livraison groupée du jeudi soir.', fromCityLabel: 'Calais (France)', toCityLabel: 'Milan (Italie)' },
    ],
    vtcMissions: [
      {
        id: 'demo-2', game: 'ETS2', title: 'Convoi vers Paris', authorName: 'Lucas', cargoLabel: 'Engrais', canClose: false, accepted: false,
        participants: [{ name: 'Lucas', cargoLabel: 'Engrais', done: true }, { name: 'Inès', cargoLabel: null, done: false }],
      },
    ],
    catalog: {
      game: 'ETS2',
      cities: ['Calais (France)', 'Lyon (France)', 'Milan (Italie)', 'Paris (France)'],
      cargos: ['Acier', 'Engrais'],
      companies: { 'Calais (France)': ['Stokes', 'Tradeaux'], 'Paris (France)': ['Fle', 'Posped'] },
    },
  };
}

function demoCaller(flags) {
  return async (cmd) => {
    switch (cmd) {
      case 'get_status':
        return demoStatus(flags);
      case 'dispatcher':
        return demoDispatches(flags);
      case 'inject_dispatch':
        return { mode: 'live', source: 'stokes.calais', target: 'posped.paris', cargo: 'acier', distanceKm: 296, saveName: '' };
      default:
        return null;
    }
  };
}

// ---------------------------------------------------------------------------------------------
// Suggestion list under a text field: the options that start with the typed text, then those
// that contain it, accents and case ignored.

function fold(text) {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

const MAX_SUGGESTIONS = 60;

function matchOptions(options, typed) {
  const needle = fold(typed.trim());
  const starts = [];
  const contains = [];
  for (const option of options) {
    const folded = fold(option);
    if (folded.startsWith(needle)) starts.push(option);
    else if (folded.includes(needle)) contains.push(option);
  }
  return starts.concat(contains).slice(0, MAX_SUGGESTIONS);
}

function attachSuggestions(field) {
  const box = el('ul', { class: 'suggest', hidden: true });
  box.setAttribute('role', 'listbox');
  field.after(box);
  let options = [];
  let entries = [];
  let index = -1;

  const hide = () => {
    box.hidden = true;
  };
  const highlight = (next) => {
    index = next;
    [...box.children].forEach((item, i) => item.classList.toggle('on', i === index));
    if (index >= 0) box.children[index].scrollIntoView({ block: 'nearest' });
  };
  const take = (value) => {
    field.value = value;
    hide();
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const rebuild = () => {
    entries = field.disabled ? [] : matchOptions(options, field.value);
    index = -1;
    box.replaceChildren(
      ...entries.map((value) => {
        const item = el('li', { text: value });
        item.addEventListener('mousedown', (event) => {
          event.preventDefault();
          take(value);
        });
        return item;
      }),
    );
    box.hidden = entries.length === 0 || (entries.length === 1 && entries[0] === field.value);
  };

  field.addEventListener('input', (event) => {
    if (event.isTrusted) rebuild();
  });
  field.addEventListener('focus', rebuild);
  field.addEventListener('click', () => {
    if (box.hidden) rebuild();
  });
  field.addEventListener('blur', hide);
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      hide();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (box.hidden) rebuild();
      if (box.hidden) return;
      event.preventDefault();
      const n = entries.length;
      // Up with nothing highlighted goes to the last entry, as Down from nothing goes to the first.
      const up = index < 0 ? n - 1 : (index - 1 + n) % n;
      highlight(event.key === 'ArrowDown' ? (index + 1 + n) % n : up);
    } else if (event.key === 'Enter' && !box.hidden && index >= 0) {
      event.preventDefault();
      take(entries[index]);
    }
  });

  return {
    setOptions(next) {
      options = next;
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Dispatcher view.

const TAKE_KEY = 'korvalen.dispatcher.take';
const LIST_PERIOD_MS = 15000;
const REPLY_PERIOD_MS = 1000;

const MSG_PENDING = 'Mission transmise au jeu. Elle sera inscrite dès que vous reprendrez la route ou quitterez le menu du jeu.';
const MSG_NOT_TEXT =
  'Le jeu enregistre ses sauvegardes dans un format que le client ne peut pas modifier. Fermez le jeu, activez le format texte ci-dessous, relancez le jeu et sauvegardez, puis réessayez.';
const MSG_NO_SAVE = 'Aucune sauvegarde trouvée : faites une sauvegarde dans le jeu, puis réessayez.';
const MSG_TEXT_ON = 'Format texte activé. Lancez le jeu, faites une sauvegarde, puis renvoyez la mission.';
const MSG_NOT_KEPT = "La mission n'a pas été gardée : corrigez-la et renvoyez-la.";
const MSG_NOT_TOLD_APART =
  "Mission créée, mais le client n'a pas pu la reconnaître parmi les missions en cours : elle n'a pas été envoyée dans le jeu. Utilisez « Envoyer dans le jeu » sur sa ligne.";

const dp = {
  call: null,
  signedIn: false,
  game: 'ETS2',
  list: null,
  catalogues: {},
  renderKey: '',
  note: null,
  pending: null,
  replyTimer: null, // the pending answer's ticks, running only while a mission is pending
  switchGame: null,
  fields: {},
};

const missionGame = (mission) => (isGame(mission.game) ? mission.game : 'ETS2');

function routePhrase(mission, answer) {
  const company = String(answer.source ?? '').split('.')[0];
  return `départ de ${mission.fromCityLabel} (entreprise ${company}) vers ${mission.toCityLabel}`;
}

function successMessage(mission, answer, taken) {
  switch (answer.mode) {
    case 'pending':
      return MSG_PENDING;
    case 'save':
      return `Mission inscrite dans la sauvegarde « ${answer.saveName} ». Chargez-la dans le jeu, puis prenez la mission au marché du fret : ${routePhrase(mission, answer)}.`;
    default:
      if (taken) {
        return `Mission inscrite et prise dans le jeu : ${mission.fromCityLabel} → ${mission.toCityLabel}. Si elle n'apparaît pas comme mission en cours, prenez-la au marché du fret.`;
      }
      return `Mission inscrite dans le jeu. Ouvrez ou rouvrez le marché du fret : ${routePhrase(mission, answer)}.`;
  }
}

function failNote(mission, error) {
  const code = error && typeof error === 'object' ? error.code : undefined;
  if (code === 'not_text') {
    dp.switchGame = missionGame(mission);
    dp.note = { text: MSG_NOT_TEXT, bad: true };
  } else if (code === 'no_save') {
    dp.note = { text: MSG_NO_SAVE, bad: true };
  } else {
    dp.note = { text: errorText(error), bad: true };
  }
}

function showNote() {
  const note = $('dp-note');
  show(note, dp.note !== null);
  note.textContent = dp.note ? dp.note.text : '';
  note.classList.toggle('bad', Boolean(dp.note && dp.note.bad));
  show($('dp-text-saves'), dp.switchGame !== null);
}

function readTake() {
  try {
    return window.localStorage.getItem(TAKE_KEY) === '1';
  } catch {
    return false;
  }
}

function storeTake(checked) {
  try {
    window.localStorage.setItem(TAKE_KEY, checked ? '1' : '0');
  } catch {
    // A storage that refuses writes only costs the box its memory.
  }
}

// The first game still without a catalogue: the selected one, then those of the shared missions.
function catalogueWanted() {
  const games = [dp.game, ...list(dp.list && dp.list.vtcMissions).map((m) => m.game)];
  return games.find((game) => isGame(game) && !dp.catalogues[game]) ?? null;
}

function fillCargoList(game, cargos) {
  const id = `dp-cargos-${game}`;
  let datalist = $(id);
  if (!datalist) {
    datalist = el('datalist', { id });
    document.body.append(datalist);
  }
  datalist.replaceChildren(...['Peu importe', ...cargos].map((value) => el('option', { value })));
}

async function requestList() {
  if (!dp.signedIn) return;
  const wanted = catalogueWanted();
  const path = wanted ? `/dispatches?catalogue=${wanted}` : '/dispatches';
  let answer;
  try {
    answer = await dp.call('dispatcher', { method: 'GET', path, body: null });
  } catch {
    return;
  }
  // An answer that is not a list, or one that lands after signing out, changes nothing.
  if (!dp.signedIn || answer === null || typeof answer !== 'object' || Array.isArray(answer)) return;
  dp.list = answer;
  const catalog = answer.catalog;
  if (catalog && isGame(catalog.game)) {
    dp.catalogues[catalog.game] = catalog;
    fillCargoList(catalog.game, list(catalog.cargos));
  }
  renderDispatcher();
  // Ask again at once for a shared mission's catalogue, but only while answers bring the
  // catalogues asked for: a server that never sends one would otherwise be asked without end.
  const gotWanted = wanted !== null && catalog && catalog.game === wanted;
  const stillMissing = list(answer.vtcMissions).some((m) => isGame(m.game) && !dp.catalogues[m.game]);
  if (gotWanted && stillMissing) await requestList();
}

function setSignedIn(signedIn) {
  if (signedIn === dp.signedIn) return;
  dp.signedIn = signedIn;
  if (signedIn) {
    requestList();
  } else {
    dp.list = null;
    dp.renderKey = '';
  }
}

// A text that is not one of the city's companies is a stale choice and is emptied, except in the
// field the player is typing in: a periodic rendering must not wipe a half-typed name. A change
// of city (`cityChanged`) empties it wherever the focus is.
function updateCompanyField(cityField, companyField, cityChanged = false) {
  const catalog = dp.catalogues[dp.game];
  const companies = list(catalog && catalog.companies && Object.hasOwn(catalog.companies, cityField.value) ? catalog.companies[cityField.value] : []);
  dp.fields[companyField.id].setOptions(companies);
  companyField.disabled = companies.length === 0;
  companyField.placeholder = companies.length === 0 ? "Choisissez d'abord la ville" : 'Peu importe';
  const typing = !cityChanged && document.activeElement === companyField;
  if (!companies.includes(companyField.value) && !typing) companyField.value = '';
}

function renderDispatcher() {
  for (const button of $('dp-games').querySelectorAll('button')) {
    button.classList.toggle('on', button.dataset.game === dp.game);
  }
  const catalog = dp.catalogues[dp.game];
  dp.fields['dp-from'].setOptions(list(catalog && catalog.cities));
  dp.fields['dp-to'].setOptions(list(catalog && catalog.cities));
  dp.fields['dp-cargo'].setOptions(list(catalog && catalog.cargos));
  updateCompanyField($('dp-from'), $('dp-from-company'));
  updateCompanyField($('dp-to'), $('dp-to-company'));
  show($('dp-share-row'), Boolean(dp.list && dp.list.inVtc));

  if (!dp.list) return;
  const missions = list(dp.list.missions);
  const vtcMissions = list(dp.list.vtcMissions);
  const key = JSON.stringify([missions, vtcMissions, Object.keys(dp.catalogues).sort()]);
  if (key === dp.renderKey) return;
  dp.renderKey = key;
  show($('dp-vtc-card'), vtcMissions.length > 0);
  const typed = typedCargos();
  $('dp-vtc').replaceChildren(...vtcMissions.map(vtcRow));
  restoreCargos(typed);
  $('dp-missions').replaceChildren(...missions.map(ownRow));
  show($('dp-empty'), missions.length === 0);
}

// The cargo texts typed in shared-mission rows, by mission, with the one being typed in: a list
// that changed (a participant joined) rebuilds the rows, and the player's text must survive it.
function typedCargos() {
  const typed = new Map();
  for (const field of $('dp-vtc').querySelectorAll('input.cargo-pick')) {
    const focused = document.activeElement === field;
    if (field.value !== '' || focused) {
      typed.set(field.dataset.mission, { value: field.value, focused, start: field.selectionStart, end: field.selectionEnd });
    }
  }
  return typed;
}

function restoreCargos(typed) {
  for (const field of $('dp-vtc').querySelectorAll('input.cargo-pick')) {
    const kept = typed.get(field.dataset.mission);
    if (!kept) continue;
    field.value = kept.value;
    if (kept.focused) {
      field.focus({ preventScroll: true });
      field.setSelectionRange(kept.start, kept.end);
    }
  }
}

function missionText(lines) {
  return el('div', { class: 'mission-text' }, lines);
}

function ownRow(mission) {
  const origin = mission.origin === 'VTC' ? ' · VTC' : mission.origin === 'AUTO' ? ' · proposée' : '';
  const send = el('button', { type: 'button', class: 'primary', text: 'Envoyer dans le jeu' });
  if (mission.fromCityLabel == null || mission.toCityLabel == null) {
    send.disabled = true;
    send.title = "Il faut une ville de départ et une ville d'arrivée.";
  }
  send.addEventListener('click', () => sendToGame(mission, false));
  const cancel = el('button', { type: 'button', class: 'quiet', text: 'Annuler' });
  cancel.addEventListener('click', () => guarded('DELETE', `/dispatches/${mission.id}`, null));
  return el('li', {}, [
    missionText([
      el('strong', { text: mission.title ?? '' }),
      el('div', { text: `${mission.game ?? ''}${origin}` }),
      mission.description ? el('div', { text: mission.description }) : null,
    ]),
    el('div', { class: 'actions' }, [send, cancel]),
  ]);
}

function vtcRow(mission) {
  const participants = list(mission.participants)
    .map((p) => `${p.name}${p.cargoLabel ? ` (${p.cargoLabel})` : ''}${p.done ? ' ✓' : ''}`)
    .join(', ');
  const actions = el('div', { class: 'actions' });
  if (mission.accepted) {
    actions.append(el('span', { class: 'badge ok', text: 'Acceptée' }));
  } else {
    const cargo = el('input', {
      type: 'text',
      class: 'cargo-pick',
      placeholder: mission.cargoLabel ? `${mission.cargoLabel} (tapez pour changer)` : 'Cargaison : peu importe',
    });
    cargo.setAttribute('list', `dp-cargos-${mission.game}`);
    cargo.dataset.mission = String(mission.id);
    const accept = el('button', { type: 'button', class: 'primary', text: 'Accepter' });
    accept.addEventListener('click', () =>
      guarded('POST', `/vtc-missions/${mission.id}`, { action: 'accept', cargo: cargo.value }),
    );
    actions.append(cargo, accept);
  }
  if (mission.canClose) {
    const close = el('button', { type: 'button', class: 'quiet', text: 'Fermer' });
    close.addEventListener('click', () => guarded('POST', `/vtc-missions/${mission.id}`, { action: 'close' }));
    actions.append(close);
  }
  return el('li', {}, [
    missionText([
      el('strong', { text: mission.title ?? '' }),
      el('div', { text: `${mission.game ?? ''} · proposée par ${mission.authorName ?? ''}` }),
      participants ? el('div', { text: participants }) : null,
    ]),
    actions,
  ]);
}

// Runs one of the player's list actions; the result is whether it succeeded and its answer.
async function guarded(method, path, body) {
  const line = $('dp-error');
  show(line, false);
  let ok = true;
  let answer = null;
  try {
    answer = await dp.call('dispatcher', { method, path, body });
  } catch (error) {
    ok = false;
    line.textContent = errorText(error);
    show(line, true);
    bringIntoView(line);
  }
  await requestList();
  return { ok, answer };
}

// Sends one mission into the game; the outcome is 'sent', 'none' or 'refused'.
async function sendToGame(mission, liveOnly) {
  dp.switchGame = null;
  setPending(null);
  const take = $('dp-take').checked;
  let outcome;
  try {
    const answer = await dp.call('inject_dispatch', { id: mission.id, liveOnly, take });
    if (answer && answer.mode === 'none') {
      outcome = 'none';
    } else {
      dp.note = { text: successMessage(mission, answer ?? {}, take), bad: false };
      if (answer && answer.mode === 'pending') setPending(mission);
      outcome = 'sent';
    }
  } catch (error) {
    failNote(mission, error);
    outcome = 'refused';
  }
  showNote();
  if (outcome !== 'none') bringIntoView($('dp-note'));
  return outcome;
}

// The pending answer is asked for every second while a mission waits for one, and only then: an
// idle window's page has no timer of its own beside the status refresh.
function setPending(mission) {
  dp.pending = mission;
  if (mission && dp.replyTimer === null) {
    dp.replyTimer = setInterval(askPendingReply, REPLY_PERIOD_MS);
  } else if (!mission && dp.replyTimer !== null) {
    clearInterval(dp.replyTimer);
    dp.replyTimer = null;
  }
}

async function askPendingReply() {
  const mission = dp.pending;
  if (!mission) return;
  try {
    const answer = await dp.call('dispatch_reply', { id: mission.id });
    if (dp.pending !== mission || (answer && answer.mode === 'pending')) return;
    dp.note = { text: successMessage(mission, answer ?? {}, false), bad: false };
  } catch (error) {
    if (dp.pending !== mission) return;
    failNote(mission, error);
  }
  setPending(null);
  showNote();
}

async function switchTextSaves() {
  const game = dp.switchGame;
  if (!game) return;
  try {
    await dp.call('enable_text_saves', { game });
    dp.switchGame = null;
    dp.note = { text: MSG_TEXT_ON, bad: false };
  } catch (error) {
    dp.note = { text: errorText(error), bad: true };
  }
  showNote();
  bringIntoView($('dp-note'));
}

// The mission that a creation made, or `ambiguous` when it cannot be told apart. The identifier
// of the creation's answer names it when the answer carries one; otherwise it is the one own
// mission of the list after the creation that the list before it did not have. Without a list
// from before, or with several new ones, any pick could be another mission, which would then be
// placed and, if the game refused it, deleted.
function createdMission(before, answer) {
  const missions = list(dp.list && dp.list.missions);
  const id = answer !== null && typeof answer === 'object' ? answer.id : undefined;
  if ((typeof id === 'string' && id !== '') || (typeof id === 'number' && Number.isFinite(id))) {
    return { mission: missions.find((m) => String(m.id) === String(id)) ?? null, ambiguous: false };
  }
  const fresh = before === null ? missions : missions.filter((m) => !before.has(m.id));
  if (fresh.length === 0) return { mission: null, ambiguous: false };
  if (fresh.length > 1 || before === null) return { mission: null, ambiguous: true };
  return { mission: fresh[0], ambiguous: false };
}

// Creates a mission, then tries to place it live; a mission the game refused is deleted again
// so the player corrects the form instead of keeping a mission that cannot be driven.
async function createMission(body) {
  const before = dp.list ? new Set(list(dp.list.missions).map((m) => m.id)) : null;
  const { ok, answer } = await guarded('POST', '/dispatches', body);
  if (!ok) return false;
  const { mission: created, ambiguous } = createdMission(before, answer);
  if (ambiguous) {
    dp.note = { text: MSG_NOT_TOLD_APART, bad: false };
    showNote();
    bringIntoView($('dp-note'));
    return true;
  }
  if (!created || created.fromCityLabel == null || created.toCityLabel == null) return true;
  if ((await sendToGame(created, true)) !== 'refused') return true;
  let deleted = true;
  try {
    await dp.call('dispatcher', { method: 'DELETE', path: `/dispatches/${created.id}`, body: null });
  } catch {
    deleted = false;
  }
  if (deleted && dp.note) {
    dp.note = { text: `${dp.note.text} ${MSG_NOT_KEPT}`, bad: true };
    showNote();
    bringIntoView($('dp-note'));
  }
  await requestList();
  return false;
}

function setUpDispatcher(call) {
  dp.call = call;
  for (const id of ['dp-from', 'dp-from-company', 'dp-to', 'dp-to-company', 'dp-cargo']) {
    dp.fields[id] = attachSuggestions($(id));
  }
  for (const button of $('dp-games').querySelectorAll('button')) {
    button.addEventListener('click', () => {
      dp.game = isGame(button.dataset.game) ? button.dataset.game : 'ETS2';
      renderDispatcher();
      requestList();
    });
  }
  const textFields = ['dp-from', 'dp-from-company', 'dp-to', 'dp-to-company', 'dp-cargo'].map($);
  $('dp-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const [from, fromCompany, to, toCompany, cargo] = textFields.map((f) => f.value);
    const share = $('dp-share').checked;
    const body = { game: dp.game, from, fromCompany, to, toCompany, cargo, share };
    if (await createMission(body)) {
      for (const field of textFields) field.value = '';
      renderDispatcher();
      $('dp-share').checked = false;
    }
  });
  $('dp-text-saves').addEventListener('click', switchTextSaves);
  const take = $('dp-take');
  take.checked = readTake();
  take.addEventListener('change', () => storeTake(take.checked));
  $('dp-from').addEventListener('input', () => updateCompanyField($('dp-from'), $('dp-from-company'), true));
  $('dp-to').addEventListener('input', () => updateCompanyField($('dp-to'), $('dp-to-company'), true));
  renderDispatcher();
  setInterval(requestList, LIST_PERIOD_MS);
}

// ---------------------------------------------------------------------------------------------
// Tracking view and the status refresh.

// `shown` remembers what the page last drew, so a status that changed nothing redraws nothing.
const page = { call: null, actionError: null, shown: { status: null, recent: null, installs: null, progress: null } };

// Rebuilds a list only when its items changed: a rebuild costs a layout and a repaint.
function fillList(id, items, row) {
  const key = JSON.stringify(items);
  if (page.shown[id] === key) return;
  page.shown[id] = key;
  $(id).replaceChildren(...items.map(row));
}

// From this many pixels on, the 0.4 s transition moves the edge by about a pixel a frame anyway.
const PROGRESS_SMOOTH_PIXELS = 24;

function renderJob(job, live) {
  show($('job'), job !== null);
  show($('job-empty'), job === null);
  if (!job) return;
  setText($('job-cargo'), job.cargo);
  setText($('job-from'), job.from);
  setText($('job-to'), job.to);

  const remaining = live && live.remainingKm > 0 ? live.remainingKm : null;
  const planned = job.plannedDistanceKm;
  const bar = $('job-progress').parentElement;
  show(bar, remaining !== null && planned > 0);
  if (remaining !== null && planned > 0) {
    const done = Math.min(1, Math.max(0, 1 - remaining / planned));
    // At driving speed the bar moves a fraction of a pixel per second; restarting its width
    // transition for that would repaint the page for most of every second.
    const last = page.shown.progress;
    const width = bar.clientWidth;
    if (last === null || width === 0 || Math.abs(done - last) * width >= 0.5) {
      page.shown.progress = done;
      const fill = $('job-progress');
      // The transition is drawn at the display's frame rate, about 24 frames in its 0.4 s, each a
      // rendering of the page and a bitmap sent to the window. The creeping of a job in progress
      // moves the edge by a pixel or two: as many steps as pixels draw the same positions.
      const pixels = last === null || width === 0 ? Infinity : Math.abs(done - last) * width * window.devicePixelRatio;
      fill.style.transitionTimingFunction = pixels < PROGRESS_SMOOTH_PIXELS ? `steps(${Math.max(1, Math.ceil(pixels))})` : '';
      fill.style.width = `${done * 100}%`;
    }
  }
  setText(
    $('job-remaining'),
    remaining !== null
      ? `${whole.format(remaining)} km restants sur ${whole.format(planned)}`
      : planned > 0
        ? `${whole.format(planned)} km prévus`
        : '',
  );

  setText($('live-speed'), live ? figure(whole, live.speedKmh) : DASH);
  setText(
    $('live-fuel'),
    live && live.fuelCapacityL > 0 ? figure(whole, (live.fuelL / live.fuelCapacityL) * 100, ' %') : DASH,
  );
  setText($('live-damage'), live ? figure(oneDecimal, live.cargoDamage * 100, ' %') : DASH);
}

function renderActivity(summary) {
  show($('activity'), summary !== null);
  if (!summary) return;
  setText($('stat-deliveries'), whole.format(summary.deliveries));
  setText($('stat-distance'), figure(whole, summary.distanceKm));
  setText($('vtc'), summary.vtcName ? `Chauffeur chez ${summary.vtcName}` : 'Chauffeur indépendant');
  fillList('recent', list(summary.recent), (job) =>
    el('li', {}, [
      el('div', { class: 'recent-text' }, [
        el('strong', { class: 'recent-cargo', text: job.cargoName }),
        el('div', { class: 'recent-route', text: `${job.sourceCity} → ${job.destinationCity}` }),
      ]),
      el('span', {
        class: job.status === 'DELIVERED' ? 'badge ok' : 'badge',
        text: Object.hasOwn(JOB_STATUS, job.status) ? JOB_STATUS[job.status] : job.status,
      }),
    ]),
  );
}

function renderPlugin(installs, gameRunning) {
  fillList('installs', installs, (install) => {
    const badge = install.pluginInstalled
      ? el('span', { class: 'badge ok', text: 'Installé' })
      : el('span', { class: 'badge', text: install.pluginOutdated ? 'Mis à jour à la fermeture du jeu' : 'Absent' });
    return el('li', { title: install.path }, [el('span', { text: GAME_NAMES[install.game] ?? install.game }), badge]);
  });
  const allInstalled = installs.every((install) => install.pluginInstalled);
  const hidden = (installs.length > 0 && allInstalled) || (installs.length === 0 && gameRunning);
  show($('plugin'), !hidden);
  show($('plugin-note'), installs.length === 0);
  show($('install'), !installs.every((install) => install.pluginInstalled || install.pluginOutdated));
}

function syncText(signedIn, queued) {
  if (queued > 0) {
    return signedIn ? `${queued} événement(s) en attente d'envoi` : `${queued} événement(s) seront envoyés après connexion`;
  }
  return signedIn ? 'Tout est synchronisé' : '';
}

// The lit dot's ring: its 2 s pulse in four steps along the ease-out curve of growing from 0.6
// to 1.5 times while fading from 0.7 to 0, each step held until the next one. Without the GPU
// every step is a rendering of the page and a repaint of the ring's box in both of the engine's
// processes: beside a game the steps took about half of the window's CPU at eight a pulse, and
// four still read as a pulse. A timer moves the dot from one step's class to the next (times in
// ms; the stylesheet holds each step's scale and opacity), and only while the ring is seen: the
// stylesheet holds it still when the system asks for reduced motion. The steps are fixed rules,
// not values the script writes: WebKitGTK kept what every write of a custom property allocated,
// and the web process grew by some 27 MB an hour of play.
const RING_PERIOD_MS = 2000;
const RING_STEPS = [
  [0, ''],
  [320, 'ring-1'],
  [684, 'ring-2'],
  [1126, 'ring-3'],
];
const stillMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
const ring = { timer: null, step: 0 };

function ringClass(step) {
  const dot = $('game-dot');
  for (const [, name] of RING_STEPS) if (name !== '' && name !== step) dot.classList.remove(name);
  if (step !== '') dot.classList.add(step);
}

function ringStep() {
  const [at, step] = RING_STEPS[ring.step];
  ringClass(step);
  ring.step = (ring.step + 1) % RING_STEPS.length;
  const next = ring.step === 0 ? RING_PERIOD_MS : RING_STEPS[ring.step][0];
  ring.timer = setTimeout(ringStep, next - at);
}

function updateRing() {
  const pulsing = $('game-dot').classList.contains('on') && !stillMotion.matches;
  if (pulsing && ring.timer === null) {
    ring.step = 0;
    ringStep();
  } else if (!pulsing && ring.timer !== null) {
    clearTimeout(ring.timer);
    ring.timer = null;
    ringClass('');
  }
}

function render(status) {
  const signedIn = status.accountName !== null && status.accountName !== undefined;
  show($('signin'), !signedIn);
  show($('account'), signedIn);
  setText($('account-name'), status.accountName ?? '');
  const avatar = $('account-avatar');
  const avatarUrl = typeof status.accountAvatar === 'string' ? status.accountAvatar : '';
  show(avatar, avatarUrl !== '');
  // Setting the same address again would make the web view fetch the picture every second.
  if (avatarUrl !== '' && avatar.getAttribute('src') !== avatarUrl) avatar.setAttribute('src', avatarUrl);

  const running = status.runningGame !== null && status.runningGame !== undefined;
  const dot = $('game-dot');
  dot.classList.toggle('on', running && !status.pluginMismatch);
  dot.classList.toggle('warn', Boolean(status.pluginMismatch));
  updateRing();
  if (status.pluginMismatch) {
    setText($('game-title'), 'Plugin incompatible');
    setText($('game-detail'), 'Fermez le jeu : le client mettra le plugin à jour.');
  } else if (running) {
    setText($('game-title'), GAME_NAMES[status.runningGame] ?? status.runningGame);
    setText($('game-detail'), 'Télémétrie active');
  } else {
    setText($('game-title'), 'En attente du jeu');
    setText($('game-detail'), 'Lancez ETS2 ou ATS pour commencer le suivi.');
  }

  renderJob(status.currentJob ?? null, status.live ?? null);
  renderActivity(status.summary ?? null);
  setSignedIn(signedIn);
  show($('tabs'), signedIn);
  if (!signedIn) switchTab('suivi');

  show($('update'), status.updateVersion != null);
  if (status.updateVersion != null) setText($('update-text'), `Version ${status.updateVersion} installée à la fermeture du jeu`);
  show($('discord'), status.discordPresence != null);
  $('discord-toggle').checked = status.discordPresence === true;
  $('truckersmp-toggle').checked = status.truckersmpProtection === true;

  const error = page.actionError ?? status.lastError ?? null;
  show($('error'), error !== null);
  setText($('error'), error ?? '');
  setText($('sync'), syncText(signedIn, status.queued ?? 0));
  renderPlugin(list(status.installs), running);
}

async function refresh() {
  let status;
  try {
    status = await page.call('get_status', {});
  } catch {
    return false;
  }
  if (status === null || typeof status !== 'object') return false;
  // A status equal to the one drawn last would redraw the page to the same pixels.
  const key = JSON.stringify([status, page.actionError]);
  if (key === page.shown.status) return true;
  page.shown.status = key;
  render(status);
  return true;
}

async function action(cmd, args = {}) {
  page.actionError = null;
  // The user changed something: the next status is drawn even if it equals the last one.
  page.shown.status = null;
  try {
    await page.call(cmd, args);
  } catch (error) {
    page.actionError = errorText(error);
  }
  await refresh();
  if (page.actionError !== null) bringIntoView($('error'));
}

function switchTab(tab) {
  for (const button of $('tabs').querySelectorAll('button')) {
    button.classList.toggle('on', button.dataset.tab === tab);
  }
  show($('view-suivi'), tab === 'suivi');
  show($('view-dispatcher'), tab === 'dispatcher');
}

async function start() {
  const demo = new URLSearchParams(window.location.search).get('demo');
  page.call = demo !== null ? demoCaller(demo.split(',')) : bridge;

  $('logo').src = LOGO_PATH;
  $('login').addEventListener('click', () => action('login'));
  $('logout').addEventListener('click', () => action('logout'));
  $('install').addEventListener('click', () => action('install_plugin'));
  $('open-site').addEventListener('click', () => action('open_site'));
  $('install-update').addEventListener('click', () => action('install_update'));
  const discord = $('discord-toggle');
  discord.addEventListener('change', () => action('set_discord_presence', { enabled: discord.checked }));
  const truckersmp = $('truckersmp-toggle');
  truckersmp.addEventListener('change', () => action('set_truckersmp_protection', { enabled: truckersmp.checked }));
  for (const button of $('tabs').querySelectorAll('button')) {
    button.addEventListener('click', () => switchTab(button.dataset.tab === 'dispatcher' ? 'dispatcher' : 'suivi'));
  }

  stillMotion.addEventListener('change', updateRing);
  setUpDispatcher(page.call);
  await refresh();
  // Ticks start even when the first status failed, so the page recovers once the program answers;
  // a tick is skipped while the previous one is still waiting, so a slow program is not flooded.
  let ticking = false;
  setInterval(async () => {
    if (ticking) return;
    ticking = true;
    try {
      await refresh();
    } finally {
      ticking = false;
    }
  }, 1000);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
