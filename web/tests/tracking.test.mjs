// The tracking view as the status object drives it: sign-in state, status dot, job figures,
// activity and plugin cards, sync and error lines, and the controls' commands.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, signedIn, signedOut, until } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const NNBSP = '\u202f'; // the French group separator

test('sign-in state shows the right card and tabs, forces the tracking view and words the sync line', async () => {
  const p = await browser.open({ routes: { get_status: { ok: signedIn } } });
  assert.equal(await p.visible('#signin'), false);
  assert.equal(await p.visible('#account'), true);
  assert.equal(await p.text('#account-name'), 'Camille');
  await p.page.click('#tabs [data-tab="dispatcher"]');
  assert.equal(await p.visible('#view-dispatcher'), true);
  assert.equal(await p.visible('#view-suivi'), false);

  await p.status(signedOut);
  assert.equal(await p.visible('#signin'), true);
  assert.equal(await p.visible('#account'), false);
  assert.equal(await p.visible('#tabs'), false);
  assert.equal(await p.visible('#view-suivi'), true, 'signing out brings the tracking view back');
  assert.equal(await p.visible('#view-dispatcher'), false);
  assert.equal(await p.page.getAttribute('#tabs [data-tab="suivi"]', 'class'), 'on');

  const sync = [
    [signedOut, 0, ''],
    [signedOut, 3, '3 événement(s) seront envoyés après connexion'],
    [signedIn, 2, "2 événement(s) en attente d'envoi"],
    [signedIn, 0, 'Tout est synchronisé'],
  ];
  for (const [status, queued, text] of sync) {
    await p.status({ ...status, queued });
    assert.equal(await p.text('#sync'), text, `${status.accountName} with ${queued} queued`);
  }
  await p.close();
});

test('status dot and title follow the running game and the plugin mismatch', async () => {
  const p = await browser.open();
  const cases = [
    [{ runningGame: 'ETS2', pluginMismatch: true }, 'warn', 'Plugin incompatible', 'Fermez le jeu : le client mettra le plugin à jour.'],
    [{ runningGame: null, pluginMismatch: true }, 'warn', 'Plugin incompatible', 'Fermez le jeu : le client mettra le plugin à jour.'],
    [{ runningGame: 'ATS', pluginMismatch: false }, 'on', 'American Truck Simulator', 'Télémétrie active'],
    [{ runningGame: 'ETS2', pluginMismatch: false }, 'on', 'Euro Truck Simulator 2', 'Télémétrie active'],
    [{ runningGame: null, pluginMismatch: false }, '', 'En attente du jeu', 'Lancez ETS2 ou ATS pour commencer le suivi.'],
  ];
  for (const [fields, dotClass, title, detail] of cases) {
    await p.status({ ...signedOut, ...fields });
    // The lit dot's ring steps through classes of its own (look.test.mjs checks them).
    const dot = await p.page.evaluate(() =>
      [...document.getElementById('game-dot').classList].filter((c) => c !== 'dot' && !/^ring-\d$/.test(c)).join(' '),
    );
    assert.equal(dot, dotClass, JSON.stringify(fields));
    assert.equal(await p.text('#game-title'), title);
    assert.equal(await p.text('#game-detail'), detail);
  }
  await p.close();
});

test('job figures: progress clamp, remaining-distance texts and dashes', async () => {
  const p = await browser.open();
  const job = { cargo: 'Acier', from: 'Calais', to: 'Lyon', plannedDistanceKm: 1200, income: 9000 };
  const live = { speedKmh: 83.6, fuelL: 412, fuelCapacityL: 700, remainingKm: 300, cargoDamage: 0.0123 };
  const cases = [
    // job, live, progress (null: no bar), remaining line, speed, fuel, damage
    [job, live, '75%', `300 km restants sur 1${NNBSP}200`, '84', '59 %', '1,2 %'],
    [job, { ...live, remainingKm: 1500 }, '0%', `1${NNBSP}500 km restants sur 1${NNBSP}200`, '84', '59 %', '1,2 %'],
    [job, { ...live, remainingKm: 0, fuelCapacityL: 0, cargoDamage: 0 }, null, `1${NNBSP}200 km prévus`, '84', '–', '0 %'],
    [{ ...job, plannedDistanceKm: 0 }, live, null, `300 km restants sur 0`, '84', '59 %', '1,2 %'],
    [{ ...job, plannedDistanceKm: 0 }, null, null, '', '–', '–', '–'],
    [job, { ...live, speedKmh: null }, '75%', `300 km restants sur 1${NNBSP}200`, '–', '59 %', '1,2 %'],
  ];
  for (const [currentJob, liveValues, progress, remaining, speed, fuel, damage] of cases) {
    const label = JSON.stringify([currentJob.plannedDistanceKm, liveValues]);
    await p.status({ ...signedOut, currentJob, live: liveValues });
    assert.equal(await p.visible('#job'), true);
    assert.equal(await p.visible('#job-empty'), false);
    assert.equal(await p.text('#job-cargo'), 'Acier');
    assert.equal(await p.visible('#job-progress'), progress !== null, label);
    if (progress !== null) assert.equal(await p.page.evaluate(() => document.getElementById('job-progress').style.width), progress, label);
    assert.equal(await p.text('#job-remaining'), remaining, label);
    assert.deepEqual(
      [await p.text('#live-speed'), await p.text('#live-fuel'), await p.text('#live-damage')],
      [speed, fuel, damage],
      label,
    );
  }
  await p.status(signedOut);
  assert.equal(await p.visible('#job'), false);
  assert.equal(await p.visible('#job-empty'), true);
  await p.close();
});

test('activity card: figures, company line and the recent jobs with their badges', async () => {
  const p = await browser.open();
  const recent = [
    { cargoName: 'Engrais', sourceCity: 'Lille', destinationCity: 'Gand', status: 'DELIVERED', distanceKm: 80 },
    { cargoName: 'Acier', sourceCity: 'Metz', destinationCity: 'Nancy', status: 'IN_PROGRESS', distanceKm: null },
    { cargoName: 'Bois', sourceCity: 'Brest', destinationCity: 'Rennes', status: 'CANCELLED', distanceKm: 240 },
    { cargoName: 'Sable', sourceCity: 'Caen', destinationCity: 'Rouen', status: 'REJECTED', distanceKm: 120 },
    { cargoName: 'Lait', sourceCity: 'Tours', destinationCity: 'Blois', status: 'ON_HOLD', distanceKm: 60 },
  ];
  await p.status({ ...signedIn, summary: { deliveries: 1284, distanceKm: 412873.6, vtcName: 'Nord Fret', recent } });
  assert.equal(await p.visible('#activity'), true);
  assert.equal(await p.text('#stat-deliveries'), `1${NNBSP}284`);
  assert.equal(await p.text('#stat-distance'), `412${NNBSP}874`);
  assert.equal(await p.text('#vtc'), 'Chauffeur chez Nord Fret');
  const rows = await p.page.$$eval('#recent li', (items) =>
    items.map((li) => [li.querySelector('strong').textContent, li.querySelector('.recent-route').textContent, li.querySelector('.badge').textContent, li.querySelector('.badge').classList.contains('ok')]),
  );
  assert.deepEqual(rows, [
    ['Engrais', 'Lille → Gand', 'Livrée', true],
    ['Acier', 'Metz → Nancy', 'En cours', false],
    ['Bois', 'Brest → Rennes', 'Annulée', false],
    ['Sable', 'Caen → Rouen', 'Rejetée', false],
    ['Lait', 'Tours → Blois', 'ON_HOLD', false],
  ]);

  for (const vtcName of [null, '']) {
    await p.status({ ...signedIn, summary: { deliveries: 0, distanceKm: 0, vtcName, recent: [] } });
    assert.equal(await p.text('#vtc'), 'Chauffeur indépendant');
    assert.equal(await p.page.locator('#recent li').count(), 0, 'the list is rebuilt, not appended to');
  }
  await p.status(signedIn);
  assert.equal(await p.visible('#activity'), false);
  await p.close();
});

test('plugin card: hidden when all is installed or nothing is found while a game runs', async () => {
  const p = await browser.open();
  const ets2 = { game: 'ETS2', path: 'C:\\Steam\\ETS2', pluginInstalled: true, pluginOutdated: false };
  const ats = { game: 'ATS', path: 'C:\\Steam\\ATS', pluginInstalled: true, pluginOutdated: false };
  const cases = [
    // installs, game running, card shown, note shown, button shown, badges
    [[ets2, ats], null, false],
    [[], 'ETS2', false],
    [[], null, true, true, false, []],
    [[{ ...ets2, pluginInstalled: false, pluginOutdated: true }, { ...ats, pluginInstalled: false }], 'ETS2', true, false, true,
      [['Euro Truck Simulator 2', 'Mis à jour à la fermeture du jeu', false, 'C:\\Steam\\ETS2'], ['American Truck Simulator', 'Absent', false, 'C:\\Steam\\ATS']]],
    [[ets2, { ...ats, pluginInstalled: false, pluginOutdated: true }], null, true, false, false,
      [['Euro Truck Simulator 2', 'Installé', true, 'C:\\Steam\\ETS2'], ['American Truck Simulator', 'Mis à jour à la fermeture du jeu', false, 'C:\\Steam\\ATS']]],
  ];
  for (const [installs, runningGame, card, note, button, badges] of cases) {
    const label = JSON.stringify([installs.map((i) => [i.pluginInstalled, i.pluginOutdated]), runningGame]);
    await p.status({ ...signedOut, installs, runningGame });
    assert.equal(await p.visible('#plugin'), card, label);
    if (!card) continue;
    assert.equal(await p.visible('#plugin-note'), note, label);
    assert.equal(await p.visible('#install'), button, label);
    const rows = await p.page.$$eval('#installs li', (items) =>
      items.map((li) => [li.firstChild.textContent, li.querySelector('.badge').textContent, li.querySelector('.badge').classList.contains('ok'), li.title]),
    );
    assert.deepEqual(rows, badges, label);
  }
  await p.close();
});

test("the error line shows a failed action's error over lastError until the next action", async () => {
  const p = await browser.open({ routes: { get_status: { ok: { ...signedOut, lastError: 'Serveur injoignable : délai dépassé' } } } });
  assert.equal(await p.text('#error'), 'Serveur injoignable : délai dépassé');

  await p.route('install_plugin', { err: "Impossible d'écrire dans C:\\Steam\\ETS2 (accès refusé). Fermez le jeu puis réessayez." });
  await p.status({ ...signedOut, installs: [{ game: 'ETS2', path: 'C:\\Steam\\ETS2', pluginInstalled: false, pluginOutdated: false }], lastError: 'Serveur injoignable : délai dépassé' });
  await p.page.click('#install');
  await until(p.page, () => document.getElementById('error').textContent.startsWith('Impossible'));
  await p.advance(3000);
  assert.equal(await p.text('#error'), "Impossible d'écrire dans C:\\Steam\\ETS2 (accès refusé). Fermez le jeu puis réessayez.", 'refreshes keep it');

  await p.route('install_plugin', { ok: null });
  await p.page.click('#install');
  await until(p.page, () => document.getElementById('error').textContent.startsWith('Serveur'));

  await p.status(signedOut);
  assert.equal(await p.visible('#error'), false);
  await p.close();
});

test('the avatar is set once for an unchanged address, and hidden without one', async () => {
  const avatar = `${browser.base}/assets/korvalen-mark-WtSMZrXj.png`;
  const p = await browser.open({ routes: { get_status: { ok: { ...signedIn, accountAvatar: avatar } } } });
  await p.page.evaluate(() => {
    window.__avatarSets = 0;
    new MutationObserver((records) => {
      window.__avatarSets += records.length;
    }).observe(document.getElementById('account-avatar'), { attributes: true, attributeFilter: ['src'] });
  });
  const before = (await p.calls('get_status')).length;
  await p.advance(4000);
  assert.ok((await p.calls('get_status')).length >= before + 3, 'several refreshes ran');
  assert.equal(await p.page.evaluate(() => window.__avatarSets), 0);
  assert.equal(await p.page.getAttribute('#account-avatar', 'src'), avatar);
  assert.equal(await p.visible('#account-avatar'), true);

  for (const accountAvatar of [null, '']) {
    await p.status({ ...signedIn, accountAvatar });
    assert.equal(await p.visible('#account-avatar'), false);
  }
  await p.close();
});

test('toggles call their commands with the new state and follow the status afterwards', async () => {
  const p = await browser.open({ routes: { get_status: { ok: { ...signedIn, discordPresence: null } } } });
  assert.equal(await p.visible('#discord'), false, 'hidden while discordPresence is null');

  await p.status({ ...signedIn, discordPresence: true, truckersmpProtection: false, updateVersion: '0.2.0' });
  assert.equal(await p.visible('#discord'), true);
  assert.equal(await p.page.isChecked('#discord-toggle'), true);
  assert.equal(await p.page.isChecked('#truckersmp-toggle'), false);
  assert.equal(await p.text('#update-text'), 'Version 0.2.0 installée à la fermeture du jeu');

  const refreshes = (await p.calls('get_status')).length;
  await p.page.click('#discord-toggle');
  await p.page.click('#truckersmp-toggle');
  await until(p.page, (n) => window.__stub.calls.filter((c) => c.cmd === 'get_status').length >= n + 2, refreshes);
  const calls = (await p.calls()).filter((c) => c.cmd.startsWith('set_'));
  assert.deepEqual(calls, [
    { cmd: 'set_discord_presence', args: { enabled: false } },
    { cmd: 'set_truckersmp_protection', args: { enabled: true } },
  ]);
  assert.equal(await p.page.isChecked('#discord-toggle'), true, 'the refresh after the action sets the box from the status');

  for (const [button, cmd] of [['#install-update', 'install_update'], ['#open-site', 'open_site'], ['#logout', 'logout']]) {
    if (button === '#open-site') await p.status({ ...signedIn, updateVersion: '0.2.0', summary: { deliveries: 1, distanceKm: 1, vtcName: null, recent: [] } });
    await p.page.click(button);
    await until(p.page, (c) => window.__stub.calls.some((call) => call.cmd === c), cmd, cmd);
    assert.deepEqual((await p.calls(cmd))[0].args, {});
  }
  await p.status(signedOut);
  await p.page.click('#login');
  await until(p.page, () => window.__stub.calls.some((call) => call.cmd === 'login'));
  await p.close();
});
