// What the page redraws on its once-a-second status: nothing when nothing changed, the progress
// bar only when it moves by a visible amount, the lists only when their items change, and
// everything after a control was used, so a control always shows the program's state again.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, signedIn, until } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const job = { cargo: 'Acier', from: 'Calais', to: 'Lyon', plannedDistanceKm: 1200, income: 9000 };
const live = { speedKmh: 83.6, fuelL: 412, fuelCapacityL: 700, remainingKm: 300, cargoDamage: 0.0123 };
const summary = {
  deliveries: 3,
  distanceKm: 1500,
  vtcName: null,
  recent: [{ cargoName: 'Engrais', sourceCity: 'Lille', destinationCity: 'Gand', status: 'DELIVERED', distanceKm: 80 }],
};
const installs = [{ game: 'ETS2', path: '/jeux/ets2', pluginInstalled: false, pluginOutdated: false }];
const driving = { ...signedIn, runningGame: 'ETS2', currentJob: job, live, summary, installs, discordPresence: true };

test('an unchanged status redraws nothing; the bar and the lists change only with their data', async () => {
  const p = await browser.open({ routes: { get_status: { ok: driving } } });
  await until(p.page, () => document.getElementById('job-progress').style.width === '75%');
  await p.page.evaluate(() => {
    document.querySelector('#recent li').dataset.seen = 'recent';
    document.querySelector('#installs li').dataset.seen = 'installs';
    window.__changes = 0;
    // The lit dot's ring steps on its own timer through the dot's step classes; everything else
    // counts.
    const withoutSteps = (names) => String(names).split(/\s+/).filter((name) => name !== '' && !/^ring-\d$/.test(name)).join(' ');
    const ringStep = (r) =>
      r.target.id === 'game-dot' && r.attributeName === 'class' && withoutSteps(r.oldValue) === withoutSteps(r.target.className);
    new MutationObserver((records) => {
      window.__changes += records.filter((r) => !ringStep(r)).length;
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeOldValue: true, characterData: true });
  });
  const changes = () => p.page.evaluate(() => window.__changes);
  const kept = () => p.page.evaluate(() => [...document.querySelectorAll('[data-seen]')].map((node) => node.dataset.seen));
  const width = () => p.page.evaluate(() => document.getElementById('job-progress').style.width);

  await p.status(driving);
  assert.equal(await changes(), 0, 'the same status again');

  // 100 m of a 1,200 km job: far less than a pixel of the bar.
  await p.status({ ...driving, live: { ...live, remainingKm: 299.9, speedKmh: 90 } });
  assert.equal(await p.text('#live-speed'), '90');
  assert.equal(await width(), '75%', 'a sub-pixel step keeps the bar');
  assert.deepEqual(await kept(), ['recent', 'installs'], 'unchanged lists keep their rows');

  await p.status({ ...driving, live: { ...live, remainingKm: 240 } });
  assert.equal(await width(), '80%');
  const recent = [...summary.recent, { ...summary.recent[0], cargoName: 'Acier' }];
  await p.status({ ...driving, live: { ...live, remainingKm: 240 }, summary: { ...summary, recent } });
  assert.equal(await p.page.locator('#recent li').count(), 2);
  assert.deepEqual(await kept(), ['installs'], 'a changed list is rebuilt');
  await p.close();
});

test('the bar creeps a pixel a step and jumps smoothly', async () => {
  const p = await browser.open({ routes: { get_status: { ok: driving } } });
  await until(p.page, () => document.getElementById('job-progress').style.width === '75%');
  const timing = () =>
    p.page.evaluate(() => getComputedStyle(document.getElementById('job-progress')).transitionTimingFunction);
  assert.equal(await timing(), 'ease', 'the bar drawn for the first time');
  const pixels = await p.page.evaluate(
    () => document.getElementById('job-progress').parentElement.clientWidth * window.devicePixelRatio,
  );
  // Two and a half pixels of the bar.
  await p.status({ ...driving, live: { ...live, remainingKm: 300 - (2.5 * 1200) / pixels } });
  assert.equal(await timing(), 'steps(3)');
  await p.status({ ...driving, live: { ...live, remainingKm: 600 } });
  assert.equal(await timing(), 'ease', 'a jump back to half way');
  assert.equal(await p.page.evaluate(() => document.getElementById('job-progress').style.width), '50%');
  await p.close();
});

test('after a control is used the status is drawn again, even unchanged', async () => {
  const p = await browser.open({ routes: { get_status: { ok: driving }, set_discord_presence: { ok: null } } });
  await until(p.page, () => document.getElementById('discord-toggle').checked);
  // The program kept presence on: the box must show it on again, not the click.
  await p.page.click('#discord-toggle');
  await until(p.page, () => window.__stub.calls.filter((c) => c.cmd === 'set_discord_presence').length === 1);
  await until(p.page, () => document.getElementById('discord-toggle').checked, undefined, 'the box shows the program state');
  await p.close();
});
