// The dispatcher view against the command answers the program gives: list requests and their
// catalogues, the suggestion lists, creating and placing missions, pending answers, the text-save
// switch, the mission rows and the take box.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, signedIn, signedOut, until } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const catalogue = (game, cities = ['Calais (France)', 'Paris (France)']) => ({
  game,
  cities,
  cargos: ['Acier', 'Engrais'],
  companies: { 'Calais (France)': ['Stokes', 'Tradeaux'], 'Paris (France)': ['Posped'] },
});
const answer = (fields = {}) => ({ inVtc: false, missions: [], vtcMissions: [], catalog: null, ...fields });
const own = (id, fields = {}) => ({
  id, game: 'ETS2', origin: null, title: `Mission ${id}`, description: null,
  fromCityLabel: 'Calais (France)', toCityLabel: 'Paris (France)', ...fields,
});

const listPaths = async (p) => (await p.calls('dispatcher')).map((c) => `${c.args.method} ${c.args.path}`);

// Opens the page signed in, on the dispatcher tab, once the first list has been rendered.
async function openDispatcher(routes = {}, options = {}) {
  const p = await browser.open({
    routes: {
      get_status: { ok: signedIn },
      'dispatcher GET /dispatches?catalogue=ETS2': { ok: answer({ catalog: catalogue('ETS2') }) },
      ...routes,
    },
    ...options,
  });
  await until(p.page, () => window.__stub.calls.some((c) => c.cmd === 'dispatcher'));
  await p.page.click('#tabs [data-tab="dispatcher"]');
  return p;
}

test('list requests: none while signed out, catalogues asked once each, shared games at once', async () => {
  const p = await browser.open({
    routes: {
      'dispatcher GET /dispatches?catalogue=ETS2': {
        ok: answer({ catalog: catalogue('ETS2'), vtcMissions: [{ id: 'v1', game: 'ATS', title: 'Convoi', authorName: 'Lucas', cargoLabel: null, canClose: false, accepted: false, participants: [] }] }),
      },
      'dispatcher GET /dispatches?catalogue=ATS': { ok: answer({ catalog: catalogue('ATS') }) },
    },
  });
  await p.advance(31000);
  assert.deepEqual(await listPaths(p), [], 'signed out: no list request, whatever the timers do');

  await p.status(signedIn);
  await until(p.page, () => window.__stub.calls.filter((c) => c.cmd === 'dispatcher').length >= 2);
  assert.deepEqual((await p.calls('dispatcher'))[0].args, { method: 'GET', path: '/dispatches?catalogue=ETS2', body: null });
  assert.deepEqual(await listPaths(p), ['GET /dispatches?catalogue=ETS2', 'GET /dispatches?catalogue=ATS']);
  assert.equal(await p.page.evaluate(() => [...document.querySelectorAll('#dp-cargos-ATS option')].map((o) => o.value).join('|')), 'Peu importe|Acier|Engrais');

  await p.advance(15000);
  assert.deepEqual((await listPaths(p)).slice(2), ['GET /dispatches'], 'every catalogue is kept');

  await p.status(signedOut);
  const count = (await listPaths(p)).length;
  await p.advance(16000);
  assert.equal((await listPaths(p)).length, count, 'no list request after signing out');
  await p.close();
});

test('a shared mission whose catalogue never comes is not asked for without end', async () => {
  const vtc = [{ id: 'v1', game: 'ATS', title: 'Convoi', authorName: 'Lucas', cargoLabel: null, canClose: false, accepted: false, participants: [] }];
  const p = await openDispatcher({
    'dispatcher GET /dispatches?catalogue=ETS2': { ok: answer({ catalog: catalogue('ETS2'), vtcMissions: vtc }) },
    'dispatcher GET /dispatches?catalogue=ATS': { ok: answer({ vtcMissions: vtc }) },
  });
  await until(p.page, () => window.__stub.calls.filter((c) => c.cmd === 'dispatcher').length >= 2);
  await p.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  assert.deepEqual(await listPaths(p), ['GET /dispatches?catalogue=ETS2', 'GET /dispatches?catalogue=ATS']);
  await p.advance(15000);
  assert.deepEqual((await listPaths(p)).slice(2), ['GET /dispatches?catalogue=ATS'], 'asked again at the next period');
  await p.close();
});

test('suggestions: starts-with first, then contains, accents and case ignored; keys and mouse', async () => {
  const cities = ['Calais (France)', 'Lyon (France)', 'Milan (Italie)', 'Paris (France)', 'Écorce (Canada)'];
  const p = await openDispatcher({ 'dispatcher GET /dispatches?catalogue=ETS2': { ok: answer({ catalog: catalogue('ETS2', cities) }) } });
  const entries = () => p.page.$$eval('#dp-from + .suggest:not([hidden]) li', (items) => items.map((li) => li.textContent));
  const field = p.page.locator('#dp-from');

  const cases = [
    ['l', ['Lyon (France)', 'Calais (France)', 'Milan (Italie)']],
    ['ecorce', ['Écorce (Canada)']],
    ['  ÉCOR', ['Écorce (Canada)']],
    ['FRANCE', ['Calais (France)', 'Lyon (France)', 'Paris (France)']],
    ['zz', []],
  ];
  for (const [typed, expected] of cases) {
    await field.fill('');
    await field.pressSequentially(typed);
    assert.deepEqual(await entries(), expected, typed);
  }

  await field.fill('');
  await field.pressSequentially('l');
  const lit = () => p.page.$$eval('#dp-from + .suggest li.on', (items) => items.map((li) => li.textContent));
  // Up from no highlight lands on the last entry.
  await field.press('ArrowUp');
  assert.deepEqual(await lit(), ['Milan (Italie)']);
  await field.press('ArrowUp');
  assert.deepEqual(await lit(), ['Calais (France)']);
  await field.press('ArrowDown');
  await field.press('ArrowDown');
  assert.deepEqual(await lit(), ['Lyon (France)'], 'down from the last wraps to the first');
  await field.press('Escape');
  assert.deepEqual(await entries(), []);
  await field.press('ArrowDown');
  assert.deepEqual(await entries(), ['Lyon (France)', 'Calais (France)', 'Milan (Italie)'], 'arrows show a hidden list');
  await field.press('ArrowDown');
  await field.press('Enter');
  assert.equal(await field.inputValue(), 'Calais (France)');
  assert.deepEqual(await entries(), [], 'taking an entry hides the list');
  assert.equal(await p.page.isDisabled('#dp-from-company'), false, 'a city taken updates its company field');
  assert.equal(await p.page.getAttribute('#dp-from-company', 'placeholder'), 'Peu importe');

  await p.page.click('#dp-from-company');
  assert.deepEqual(await p.page.$$eval('#dp-from-company + .suggest li', (items) => items.map((li) => li.textContent)), ['Stokes', 'Tradeaux']);
  await p.page.locator('#dp-from-company + .suggest li', { hasText: 'Tradeaux' }).click();
  assert.equal(await p.page.inputValue('#dp-from-company'), 'Tradeaux');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'dp-from-company', 'the mouse takes an entry without the focus');

  await field.fill('Calais (France)');
  await field.focus();
  assert.deepEqual(await entries(), [], 'one entry equal to the text is not shown');
  await field.pressSequentially(' x');
  assert.equal(await p.page.isDisabled('#dp-from-company'), true, 'an unknown city disables its company field');
  assert.equal(await p.page.getAttribute('#dp-from-company', 'placeholder'), "Choisissez d'abord la ville");
  assert.equal(await p.page.inputValue('#dp-from-company'), '', 'and empties it');
  await p.close();
});

test('a company name being typed survives the list refreshes; a change of city empties it', async () => {
  const p = await openDispatcher({ 'dispatcher GET /dispatches': { ok: answer() } });
  const lists = async () => (await p.calls('dispatcher')).length;
  const company = p.page.locator('#dp-from-company');
  await p.page.locator('#dp-from').fill('Calais (France)');
  await company.click();
  await company.pressSequentially('Sto');
  for (let refresh = 1; refresh <= 2; refresh += 1) {
    const before = await lists();
    await p.advance(15000);
    await until(p.page, (n) => window.__stub.calls.filter((c) => c.cmd === 'dispatcher').length > n, before);
    assert.equal(await company.inputValue(), 'Sto', `kept across refresh ${refresh}`);
  }
  await company.pressSequentially('kes');
  assert.equal(await company.inputValue(), 'Stokes');

  await p.page.locator('#dp-from').fill('Paris (France)');
  assert.equal(await company.inputValue(), '', 'a change of city empties a company of the former city');

  // Left half-typed, the text is a stale choice again: the next rendering empties it.
  await company.click();
  await company.pressSequentially('Pos');
  await p.page.locator('#dp-cargo').click();
  const before = await lists();
  await p.advance(15000);
  await until(p.page, (n) => window.__stub.calls.filter((c) => c.cmd === 'dispatcher').length > n, before);
  assert.equal(await company.inputValue(), '');
  await p.close();
});

test('at most 60 suggestions are shown', async () => {
  const cities = Array.from({ length: 90 }, (_, i) => `Ville ${String(i).padStart(2, '0')}`);
  const p = await openDispatcher({ 'dispatcher GET /dispatches?catalogue=ETS2': { ok: answer({ catalog: catalogue('ETS2', cities) }) } });
  await p.page.locator('#dp-to').pressSequentially('ville');
  const shown = await p.page.$$eval('#dp-to + .suggest li', (items) => items.map((li) => li.textContent));
  assert.deepEqual(shown, cities.slice(0, 60));
  await p.close();
});

const LIVE = { mode: 'live', source: 'stokes.calais', target: 'posped.paris', cargo: 'acier', distanceKm: 296, saveName: '' };
const REFUSED = { code: 'unusable', message: "Le jeu n'a pas pu inscrire la mission : ville inconnue." };
const NOT_KEPT = "La mission n'a pas été gardée : corrigez-la et renvoyez-la.";

test('creation: placed live, kept without labels, or refused and deleted again', async () => {
  const cases = [
    // created mission, inject answer, delete answer, expected note (null: none), inject called, fields emptied
    [own('m1'), { ok: LIVE }, null,
      'Mission inscrite dans le jeu. Ouvrez ou rouvrez le marché du fret : départ de Calais (France) (entreprise stokes) vers Paris (France).', true, true],
    [own('m1', { toCityLabel: null }), null, null, null, false, true],
    [own('m1'), { ok: { mode: 'none' } }, null, null, true, true],
    [own('m1'), { err: REFUSED }, { ok: null }, `${REFUSED.message} ${NOT_KEPT}`, true, false],
    [own('m1'), { err: REFUSED }, { err: 'Serveur injoignable : délai dépassé' }, REFUSED.message, true, false],
  ];
  for (const [created, injected, deleted, note, injectCalled, emptied] of cases) {
    const label = JSON.stringify([created.toCityLabel, injected, deleted]);
    const p = await openDispatcher({
      'dispatcher GET /dispatches?catalogue=ETS2': { ok: answer({ inVtc: true, catalog: catalogue('ETS2'), missions: [own('m0')] }) },
      'dispatcher POST /dispatches': { ok: { id: created.id }, then: { 'dispatcher GET /dispatches': { ok: answer({ inVtc: true, missions: [own('m0'), created] }) } } },
      ...(injected ? { inject_dispatch: injected } : {}),
      ...(deleted ? { 'dispatcher DELETE /dispatches/m1': deleted } : {}),
    });
    await until(p.page, () => !document.getElementById('dp-share-row').hidden);
    await p.page.fill('#dp-from', 'Calais (France)');
    await p.page.fill('#dp-to', 'Paris (France)');
    await p.page.fill('#dp-cargo', 'Acier');
    await p.page.check('#dp-share');
    await p.page.click('#dp-form button[type="submit"]');
    await until(p.page, () => document.querySelectorAll('#dp-missions li').length === 2);
    await until(p.page, (e) => document.getElementById('dp-from').value === (e ? '' : 'Calais (France)') && (e || !document.getElementById('dp-note').hidden), emptied, label);

    const calls = await p.calls();
    assert.deepEqual(calls.find((c) => c.args?.method === 'POST').args.body,
      { game: 'ETS2', from: 'Calais (France)', fromCompany: '', to: 'Paris (France)', toCompany: '', cargo: 'Acier', share: true }, label);
    const inject = calls.filter((c) => c.cmd === 'inject_dispatch');
    assert.deepEqual(inject.map((c) => c.args), injectCalled ? [{ id: 'm1', liveOnly: true, take: false }] : [], label);
    assert.equal(calls.some((c) => c.args?.method === 'DELETE'), deleted !== null, label);
    assert.equal(await p.visible('#dp-note'), note !== null, label);
    if (note !== null) {
      assert.equal(await p.text('#dp-note'), note, label);
      assert.equal(await p.page.evaluate(() => document.getElementById('dp-note').classList.contains('bad')), deleted !== null, label);
    }
    assert.equal(await p.page.inputValue('#dp-cargo'), emptied ? '' : 'Acier', label);
    assert.equal(await p.page.isChecked('#dp-share'), !emptied, label);
    await p.close();
  }
});

const NOT_TOLD_APART =
  "Mission créée, mais le client n'a pas pu la reconnaître parmi les missions en cours : elle n'a pas été envoyée dans le jeu. Utilisez « Envoyer dans le jeu » sur sa ligne.";

test('creation places, or deletes, only a mission it can tell apart as its own', async () => {
  const FAILED = { err: 'Serveur injoignable : connexion refusée' };
  const cases = [
    // list before the creation, creation answer, list after, placed id (null: none placed), note
    ['no list before', FAILED, { ok: null }, [own('m0'), own('m1')], null, NOT_TOLD_APART],
    ['two new missions', { ok: answer({ missions: [own('m0')] }) }, { ok: {} }, [own('m0'), own('m1'), own('m2')], null, NOT_TOLD_APART],
    ['the answer names it', FAILED, { ok: { id: 2 } }, [own(1), own(2), own(3)], 2, `${REFUSED.message} ${NOT_KEPT}`],
    ['one new mission', { ok: answer({ missions: [own('m0')] }) }, { ok: null }, [own('m0'), own('m1')], 'm1', `${REFUSED.message} ${NOT_KEPT}`],
    ['nothing listed', FAILED, { ok: null }, [], null, null],
  ];
  for (const [label, listBefore, created, listAfter, placed, note] of cases) {
    const after = { ok: answer({ catalog: catalogue('ETS2'), missions: listAfter }) };
    const p = await openDispatcher({
      'dispatcher GET /dispatches?catalogue=ETS2': listBefore,
      'dispatcher POST /dispatches': { ...created, then: { 'dispatcher GET /dispatches?catalogue=ETS2': after, 'dispatcher GET /dispatches': after } },
      inject_dispatch: { err: REFUSED },
    });
    await p.page.fill('#dp-from', 'Calais (France)');
    await p.page.fill('#dp-to', 'Paris (France)');
    await p.page.click('#dp-form button[type="submit"]');
    await until(p.page, () => window.__stub.calls.some((c) => c.args?.method === 'POST'), undefined, label);
    // The last step of each outcome: the note, or the form emptied by a creation reported done.
    if (note !== null) await until(p.page, (text) => document.getElementById('dp-note').textContent === text, note, label);
    else await until(p.page, () => document.getElementById('dp-from').value === '', undefined, label);
    assert.equal(await p.page.locator('#dp-missions li').count(), listAfter.length, label);

    const calls = await p.calls();
    assert.deepEqual(calls.filter((c) => c.cmd === 'inject_dispatch').map((c) => c.args.id), placed === null ? [] : [placed], label);
    const deletes = calls.filter((c) => c.args?.method === 'DELETE').map((c) => c.args.path);
    assert.deepEqual(deletes, placed === null ? [] : [`/dispatches/${placed}`], label);
    if (note !== null) {
      assert.equal(await p.text('#dp-note'), note, label);
      assert.equal(await p.page.evaluate(() => document.getElementById('dp-note').classList.contains('bad')), placed !== null, label);
    }
    // A mission left alone counts as created: the form is emptied; a refused one keeps its texts.
    assert.equal(await p.page.inputValue('#dp-from'), placed === null ? '' : 'Calais (France)', label);
    await p.close();
  }
});

test('a pending placement asks dispatch_reply every second until it is answered', async () => {
  const p = await openDispatcher({
    'dispatcher GET /dispatches?catalogue=ETS2': { ok: answer({ catalog: catalogue('ETS2'), missions: [own('m7')] }) },
    inject_dispatch: { ok: { mode: 'pending' } },
    dispatch_reply: { ok: { mode: 'pending' } },
  });
  await p.page.check('#dp-take');
  await p.page.click('#dp-missions button:text("Envoyer dans le jeu")');
  await until(p.page, () => !document.getElementById('dp-note').hidden);
  assert.deepEqual((await p.calls('inject_dispatch'))[0].args, { id: 'm7', liveOnly: false, take: true });
  assert.equal(await p.text('#dp-note'),
    'Mission transmise au jeu. Elle sera inscrite dès que vous reprendrez la route ou quitterez le menu du jeu.');

  for (let second = 1; second <= 3; second += 1) {
    await p.advance(1000);
    assert.equal((await p.calls('dispatch_reply')).length, second);
  }
  assert.deepEqual((await p.calls('dispatch_reply'))[0].args, { id: 'm7' });
  await p.route('dispatch_reply', { ok: LIVE });
  await p.advance(1000);
  await until(p.page, () => document.getElementById('dp-note').textContent.startsWith('Mission inscrite dans le jeu.'));
  assert.equal(await p.text('#dp-note'),
    'Mission inscrite dans le jeu. Ouvrez ou rouvrez le marché du fret : départ de Calais (France) (entreprise stokes) vers Paris (France).',
    'the answer gives the plain live message, never the taken form');
  await p.advance(3000);
  assert.equal((await p.calls('dispatch_reply')).length, 4, 'no more asking once answered');
  await p.close();
});

test('sending into the game: messages for each answer, not_text offers the text-save switch', async () => {
  const ats = own('a1', { game: 'ATS', fromCityLabel: 'Reno (NV)', toCityLabel: 'Elko (NV)' });
  const cases = [
    [{ ok: { ...LIVE, source: 'wal.reno' } }, true, 'Mission inscrite et prise dans le jeu : Reno (NV) → Elko (NV). Si elle n\'apparaît pas comme mission en cours, prenez-la au marché du fret.', false],
    [{ ok: { mode: 'save', source: 'wal.reno', target: 'gal.elko', cargo: 'bois', distanceKm: null, saveName: 'Autosave 3' } }, false,
      'Mission inscrite dans la sauvegarde « Autosave 3 ». Chargez-la dans le jeu, puis prenez la mission au marché du fret : départ de Reno (NV) (entreprise wal) vers Elko (NV).', false],
    [{ err: { code: 'no_save', message: 'Aucune sauvegarde trouvée pour ce jeu.' } }, false, 'Aucune sauvegarde trouvée : faites une sauvegarde dans le jeu, puis réessayez.', true],
    [{ err: { code: 'gone', message: "Cette mission n'est plus en cours." } }, false, "Cette mission n'est plus en cours.", true],
  ];
  const p = await openDispatcher({ 'dispatcher GET /dispatches?catalogue=ETS2': { ok: answer({ catalog: catalogue('ETS2'), missions: [ats] }) } });
  const send = () => p.page.click('#dp-missions button:text("Envoyer dans le jeu")');
  for (const [reply, take, note, bad] of cases) {
    await p.route('inject_dispatch', reply);
    await p.page.setChecked('#dp-take', take);
    const before = (await p.calls('inject_dispatch')).length;
    await send();
    await until(p.page, (n) => window.__stub.calls.filter((c) => c.cmd === 'inject_dispatch').length > n, before);
    assert.equal(await p.text('#dp-note'), note);
    assert.equal(await p.page.evaluate(() => document.getElementById('dp-note').classList.contains('bad')), bad);
    assert.equal(await p.visible('#dp-text-saves'), false);
  }

  await p.route('inject_dispatch', { err: { code: 'not_text', message: "La sauvegarde n'est pas au format texte." } });
  await send();
  await until(p.page, () => !document.getElementById('dp-text-saves').hidden);
  assert.equal(await p.text('#dp-note'),
    'Le jeu enregistre ses sauvegardes dans un format que le client ne peut pas modifier. Fermez le jeu, activez le format texte ci-dessous, relancez le jeu et sauvegardez, puis réessayez.');

  await p.route('enable_text_saves', { err: "Fermez le jeu d'abord : il réécrit ses réglages en se fermant." });
  await p.page.click('#dp-text-saves');
  await until(p.page, () => document.getElementById('dp-note').textContent.startsWith('Fermez'));
  assert.equal(await p.visible('#dp-text-saves'), true, 'a failed switch keeps the button for another try');
  await p.route('enable_text_saves', { ok: null });
  await p.page.click('#dp-text-saves');
  await until(p.page, () => document.getElementById('dp-text-saves').hidden);
  assert.equal(await p.text('#dp-note'), 'Format texte activé. Lancez le jeu, faites une sauvegarde, puis renvoyez la mission.');
  assert.deepEqual((await p.calls('enable_text_saves')).map((c) => c.args), [{ game: 'ATS' }, { game: 'ATS' }]);
  await p.close();
});

test('mission rows: texts, guarded actions and their error line, typed cargo kept across lists', async () => {
  const vtcMission = {
    id: 'v9', game: 'ETS2', title: 'Convoi du jeudi', authorName: 'Lucas', cargoLabel: 'Engrais', canClose: true, accepted: false,
    participants: [{ name: 'Lucas', cargoLabel: 'Engrais', done: true }, { name: 'Inès', cargoLabel: null, done: false }],
  };
  const lists = answer({
    catalog: catalogue('ETS2'),
    missions: [own('m1', { origin: 'VTC', description: 'Vite !' }), own('m2', { origin: 'AUTO', game: 'ATS', fromCityLabel: null }), own('m3', { origin: 'SITE' })],
    vtcMissions: [vtcMission, { ...vtcMission, id: 'v10', accepted: true, canClose: false, cargoLabel: null, participants: [] }],
  });
  const p = await openDispatcher({
    'dispatcher GET /dispatches?catalogue=ETS2': { ok: lists },
    'dispatcher GET /dispatches': { ok: { ...lists, catalog: null } },
  });
  await until(p.page, () => document.querySelectorAll('#dp-missions li').length === 3);
  const ownRows = await p.page.$$eval('#dp-missions li', (items) =>
    items.map((li) => [...li.querySelectorAll('.mission-text > *')].map((n) => n.textContent)));
  assert.deepEqual(ownRows, [['Mission m1', 'ETS2 · VTC', 'Vite !'], ['Mission m2', 'ATS · proposée'], ['Mission m3', 'ETS2']]);
  const blocked = p.page.locator('#dp-missions li').nth(1).locator('button:text("Envoyer dans le jeu")');
  assert.equal(await blocked.isDisabled(), true);
  assert.equal(await blocked.getAttribute('title'), "Il faut une ville de départ et une ville d'arrivée.");
  assert.equal(await p.visible('#dp-empty'), false);

  const vtcRows = await p.page.$$eval('#dp-vtc li', (items) =>
    items.map((li) => [...li.querySelectorAll('.mission-text > *')].map((n) => n.textContent)));
  assert.deepEqual(vtcRows, [['Convoi du jeudi', 'ETS2 · proposée par Lucas', 'Lucas (Engrais) ✓, Inès'], ['Convoi du jeudi', 'ETS2 · proposée par Lucas']]);
  const row = p.page.locator('#dp-vtc li').first();
  assert.equal(await row.locator('input').getAttribute('placeholder'), 'Engrais (tapez pour changer)');
  assert.equal(await row.locator('input').getAttribute('list'), 'dp-cargos-ETS2');
  assert.equal(await p.page.locator('#dp-vtc li').nth(1).locator('.badge.ok').textContent(), 'Acceptée');
  assert.equal(await p.page.locator('#dp-vtc li').nth(1).locator('button').count(), 0);

  await row.locator('input').fill('Acier');
  await p.advance(15000);
  await until(p.page, () => window.__stub.calls.filter((c) => c.cmd === 'dispatcher').length >= 2);
  assert.equal(await row.locator('input').inputValue(), 'Acier', 'an unchanged list is not rebuilt');

  // Someone joins the convoy while the player types: the rows are rebuilt, the text stays.
  await row.locator('input').pressSequentially(' lou');
  const joined = { ...vtcMission, participants: [...vtcMission.participants, { name: 'Noé', cargoLabel: null, done: false }] };
  await p.route('dispatcher GET /dispatches', { ok: { ...lists, catalog: null, vtcMissions: [joined, lists.vtcMissions[1]] } });
  await p.advance(15000);
  await until(p.page, () => document.querySelector('#dp-vtc li').textContent.includes('Noé'));
  assert.deepEqual(
    await p.page.evaluate(() => {
      const field = document.querySelector('#dp-vtc li input');
      return [field.value, document.activeElement === field, field.selectionStart];
    }),
    ['Acier lou', true, 9],
    'a rebuilt row keeps the typed cargo, the focus and the caret',
  );
  await row.locator('input').fill('Acier');

  await p.route('dispatcher POST /vtc-missions/v9', { err: 'Mission déjà complète.' });
  await row.locator('button:text("Accepter")').click();
  await until(p.page, () => !document.getElementById('dp-error').hidden);
  assert.equal(await p.text('#dp-error'), 'Mission déjà complète.');
  await p.route('dispatcher POST /vtc-missions/v9', { ok: {} });
  await row.locator('button:text("Fermer")').click();
  await p.page.locator('#dp-missions li').first().locator('button:text("Annuler")').click();
  await until(p.page, () => window.__stub.calls.some((c) => c.args?.method === 'DELETE'));
  assert.equal(await p.visible('#dp-error'), false, 'the next guarded action hides the error line');
  const actions = (await p.calls('dispatcher')).filter((c) => c.args.method !== 'GET').map((c) => c.args);
  assert.deepEqual(actions, [
    { method: 'POST', path: '/vtc-missions/v9', body: { action: 'accept', cargo: 'Acier' } },
    { method: 'POST', path: '/vtc-missions/v9', body: { action: 'close' } },
    { method: 'DELETE', path: '/dispatches/m1', body: null },
  ]);
  await p.close();
});

test('the take box keeps its state across restarts of the page', async () => {
  const first = await openDispatcher();
  const storage = (page) => page.evaluate(() => localStorage.getItem('korvalen.dispatcher.take'));
  assert.equal(await first.page.isChecked('#dp-take'), false);
  await first.page.check('#dp-take');
  assert.equal(await storage(first.page), '1');
  await first.page.close();

  const second = await openDispatcher({}, { context: first.context });
  assert.equal(await second.page.isChecked('#dp-take'), true);
  await second.page.uncheck('#dp-take');
  assert.equal(await storage(second.page), '0');
  await second.page.close();

  const third = await openDispatcher({}, { context: first.context });
  assert.equal(await third.page.isChecked('#dp-take'), false);
  assert.deepEqual([...first.errors, ...second.errors].map(String), []);
  await third.close();
});
