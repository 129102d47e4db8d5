// The page at the window's smallest size (380 x 520) and its usual one (480 x 860), in both
// schemes, with real-world texts: nothing wider than the window, the brand and the account side
// by side, the footer within its bound (screenshots into the build folder); and the messages
// that answer the player's own action brought into sight.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SHOT_DIR, startBrowser, signedIn, signedOut, until } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const SIZES = [
  { width: 380, height: 520 },
  { width: 480, height: 860 },
];
const FOOTER_SHARE = 0.35;

const INSTALL_ERROR =
  "Impossible d'écrire dans C:\\Users\\Camille\\Documents\\SteamLibrary\\steamapps\\common\\Euro Truck Simulator 2\\bin\\win_x64\\plugins (accès refusé). Fermez le jeu puis réessayez.";
const LONG_CITY = 'Llanfairpwllgwyngyllgogerychwyrndrobwllllantysiliogogogoch';
const avatar = () => `${browser.base}/assets/korvalen-mark-WtSMZrXj.png`;

const withJob = () => ({
  ...signedIn,
  accountName: 'Camille Roux-Delacroix',
  accountAvatar: avatar(),
  runningGame: 'ETS2',
  currentJob: { cargo: 'Pièces automobiles', from: LONG_CITY, to: 'Lyon', plannedDistanceKm: 812, income: 24600 },
  live: { speedKmh: 83.4, fuelL: 412, fuelCapacityL: 700, remainingKm: 318.6, cargoDamage: 0.012 },
  summary: {
    deliveries: 1284,
    distanceKm: 412873.5,
    vtcName: 'Transports Internationaux du Nord-Pas-de-Calais',
    recent: [{ cargoName: 'Fromages affinés en meules pour les marchés du sud', sourceCity: LONG_CITY, destinationCity: 'Marseille', status: 'DELIVERED', distanceKm: 703 }],
  },
});

const catalogue = {
  game: 'ETS2',
  cities: ['Calais (France)', 'Lyon (France)', 'Milan (Italie)', 'Paris (France)', `${LONG_CITY} (Royaume-Uni)`],
  cargos: ['Acier', 'Pièces automobiles'],
  companies: { 'Calais (France)': ['Stokes', 'Tradeaux'] },
};
const vtcMission = (id, fields = {}) => ({
  id, game: 'ETS2', title: 'Convoi du jeudi soir vers Milan', authorName: 'Lucas', cargoLabel: 'Pièces automobiles', canClose: true, accepted: false,
  participants: [{ name: 'Lucas', cargoLabel: 'Pièces automobiles', done: true }, { name: 'Inès', cargoLabel: null, done: false }], ...fields,
});
const ownMission = (id) => ({
  id, game: 'ETS2', origin: 'VTC', title: `Livraison ${id} : ${LONG_CITY}`, description: 'Livraison groupée du jeudi soir, départ à 21 h.',
  fromCityLabel: 'Calais (France)', toCityLabel: 'Milan (Italie)',
});
const dispatches = (fields = {}) => ({ inVtc: true, missions: [ownMission('m1')], vtcMissions: [vtcMission('v1')], catalog: catalogue, ...fields });

// The views of the page that the window must hold, each reached from a fresh page.
const VIEWS = [
  { name: 'signed-out', status: () => ({ ...signedOut, queued: 3 }) },
  { name: 'job', status: withJob },
  {
    name: 'dispatcher',
    status: () => ({ ...signedIn, accountName: 'Camille Roux-Delacroix' }),
    routes: { dispatcher: { ok: dispatches() } },
    async reach(p) {
      await until(p.page, () => window.__stub.calls.some((c) => c.cmd === 'dispatcher'));
      await p.page.click('#tabs [data-tab="dispatcher"]');
      await until(p.page, () => document.querySelectorAll('#dp-vtc li').length === 1);
      await p.page.locator('#dp-from').pressSequentially('l');
      await until(p.page, () => !document.querySelector('#dp-from + .suggest').hidden);
    },
  },
  { name: 'error', status: () => ({ ...signedIn, lastError: INSTALL_ERROR, installs: [{ game: 'ETS2', path: 'C:\\Steam\\ETS2', pluginInstalled: false, pluginOutdated: false }] }) },
  { name: 'footer', status: () => ({ ...withJob(), updateVersion: '0.2.0', discordPresence: true, queued: 2, lastError: INSTALL_ERROR }) },
];

// Everything shown stays inside the window, and no text runs past its own box (a text cut with
// an ellipsis clips itself and is not counted). The status dot's ring is drawn past the dot on
// purpose.
function layoutFaults() {
  const faults = [];
  const name = (node) => node.id || `${node.tagName.toLowerCase()}.${[...node.classList].join('.')}`;
  for (const node of document.body.querySelectorAll('*')) {
    if (node.closest('[hidden]') || node.getClientRects().length === 0 || node.id === 'game-dot') continue;
    const box = node.getBoundingClientRect();
    if (box.left < -0.5 || box.right > window.innerWidth + 0.5) faults.push(`${name(node)} spans ${box.left}..${box.right}`);
    if (getComputedStyle(node).overflowX === 'visible' && node.clientWidth > 0 && node.scrollWidth > node.clientWidth + 1) {
      faults.push(`${name(node)} holds ${node.scrollWidth} px in ${node.clientWidth}`);
    }
  }
  if (document.documentElement.scrollWidth > window.innerWidth) faults.push(`the document is ${document.documentElement.scrollWidth} px wide`);
  return faults;
}

function header() {
  const brand = document.querySelector('.brand-line').getBoundingClientRect();
  const account = document.getElementById('account');
  const pill = account.hidden ? null : account.getBoundingClientRect();
  const brandBox = document.querySelector('.brand');
  return {
    brandWhole: brandBox.scrollWidth <= brandBox.clientWidth,
    gap: pill ? pill.left - brand.right : null,
  };
}

function heights() {
  const rect = (selector) => document.querySelector(selector).getBoundingClientRect().height;
  return { window: window.innerHeight, footer: rect('footer'), view: rect('main') };
}

test('every view fits the smallest and the usual window, light and dark, with screenshots', async () => {
  assert.ok(SHOT_DIR, 'KORVALEN_WEB_SHOT_DIR names the folder for the screenshots');
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  for (const view of VIEWS) {
    for (const viewport of SIZES) {
      for (const scheme of ['light', 'dark']) {
        const label = `${view.name} ${viewport.width}x${viewport.height} ${scheme}`;
        const p = await browser.open({
          clock: false, viewport, colorScheme: scheme, reducedMotion: 'reduce',
          routes: { get_status: { ok: view.status() }, ...view.routes },
        });
        if (view.reach) await view.reach(p);
        await p.page.evaluate(() => document.fonts.ready);
        await p.page.screenshot({ path: path.join(SHOT_DIR, `size-${view.name}-${viewport.width}x${viewport.height}-${scheme}.png`) });

        assert.deepEqual(await p.page.evaluate(layoutFaults), [], label);
        const head = await p.page.evaluate(header);
        assert.ok(head.brandWhole, `${label}: the brand is shown whole`);
        if (head.gap !== null) assert.ok(head.gap >= 0, `${label}: the account block overlaps the brand by ${-head.gap} px`);
        const h = await p.page.evaluate(heights);
        assert.ok(h.footer <= h.window * FOOTER_SHARE + 0.5, `${label}: footer ${h.footer} px of ${h.window}`);
        assert.ok(h.view >= h.window * 0.4, `${label}: the view keeps ${h.view} px of ${h.window}`);
        await p.close();
      }
    }
  }
});

test('the brand and the account share the header at every width from 380 px up', async () => {
  const p = await browser.open({
    clock: false, viewport: { width: 380, height: 520 },
    routes: { get_status: { ok: { ...signedIn, accountName: 'Jean-Baptiste de La Fontaine-Montgolfier', accountAvatar: avatar() } } },
  });
  for (let width = 380; width <= 640; width += 10) {
    await p.page.setViewportSize({ width, height: 520 });
    const head = await p.page.evaluate(header);
    assert.ok(head.brandWhole, `${width} px: the brand is shown whole`);
    assert.ok(head.gap >= 0, `${width} px: the account block overlaps the brand by ${-head.gap} px`);
    const name = await p.page.evaluate(() => {
      const node = document.getElementById('account-name');
      return { width: node.clientWidth, cut: node.scrollWidth > node.clientWidth };
    });
    assert.ok(name.width > 0 && name.width <= 130, `${width} px: the name gets ${name.width} px`);
    assert.ok(name.cut, `${width} px: a long name is shortened`);
    assert.deepEqual(await p.page.evaluate(layoutFaults), [], `${width} px`);
  }
  await p.close();
});

test("a shared mission's cargo field shows its whole placeholder at 380 px", async () => {
  const p = await browser.open({
    clock: false, viewport: { width: 380, height: 520 },
    routes: { get_status: { ok: signedIn }, dispatcher: { ok: dispatches() } },
  });
  await until(p.page, () => window.__stub.calls.some((c) => c.cmd === 'dispatcher'));
  await p.page.click('#tabs [data-tab="dispatcher"]');
  await until(p.page, () => document.querySelectorAll('#dp-vtc li').length === 1);
  const fit = await p.page.evaluate(() => {
    const field = document.querySelector('#dp-vtc input.cargo-pick');
    const style = getComputedStyle(field);
    const ctx = new OffscreenCanvas(1, 1).getContext('2d');
    ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { text: field.placeholder, needed: ctx.measureText(field.placeholder).width, room };
  });
  assert.equal(fit.text, 'Pièces automobiles (tapez pour changer)');
  assert.ok(fit.needed <= fit.room, `the placeholder needs ${fit.needed} px, the field gives ${fit.room}`);
  await p.close();
});

// Records how the page scrolls a node into sight, and tells whether a node lies inside the
// visible part of its scrolling container.
function spyScrolls() {
  window.__scrolls = [];
  if (window.__spying) return;
  window.__spying = true;
  const original = Element.prototype.scrollIntoView;
  Element.prototype.scrollIntoView = function scrollIntoView(options) {
    window.__scrolls.push({ id: this.id, behavior: options && options.behavior });
    return original.call(this, options);
  };
}

function inSight([selector, containerSelector]) {
  const node = document.querySelector(selector).getBoundingClientRect();
  const box = document.querySelector(containerSelector).getBoundingClientRect();
  return !document.querySelector(selector).hidden && node.top >= box.top - 0.5 && node.bottom <= box.bottom + 0.5;
}

test('feedback on the dispatcher brought into sight, smoothly unless reduced motion is asked for', async () => {
  for (const [reducedMotion, behavior] of [['reduce', 'auto'], ['no-preference', 'smooth']]) {
    const missions = ['m1', 'm2', 'm3', 'm4', 'm5'].map(ownMission);
    const p = await browser.open({
      clock: false, viewport: { width: 380, height: 520 }, reducedMotion,
      routes: {
        get_status: { ok: signedIn },
        dispatcher: { ok: dispatches({ missions }) },
        'dispatcher POST /vtc-missions/v1': { err: 'Mission déjà complète : trois participants au plus.' },
        inject_dispatch: { ok: { mode: 'live', source: 'stokes.calais', target: 'lunare.milano', cargo: 'acier', distanceKm: 980, saveName: '' } },
      },
    });
    await until(p.page, () => window.__stub.calls.some((c) => c.cmd === 'dispatcher'));
    await p.page.click('#tabs [data-tab="dispatcher"]');
    await until(p.page, () => document.querySelectorAll('#dp-missions li').length === 5);
    await p.page.evaluate(spyScrolls);

    // "Accepter" at the bottom of the view: its error line is at the top of the form card.
    await p.page.evaluate(() => {
      const views = document.querySelector('main');
      views.scrollTop = document.getElementById('dp-vtc').offsetTop - 40;
    });
    assert.equal(await p.page.evaluate(inSight, ['#dp-form .primary', 'main']), false, 'the form starts out of sight');
    await p.page.click('#dp-vtc button:text("Accepter")');
    await until(p.page, () => !document.getElementById('dp-error').hidden);
    await until(p.page, inSight, ['#dp-error', 'main'], `${reducedMotion}: the error line comes into sight`);

    // "Envoyer dans le jeu" on the first own mission: the note lands below the fifth.
    await p.page.evaluate(() => {
      document.querySelector('#dp-missions li').scrollIntoView({ block: 'start' });
    });
    await p.page.evaluate(spyScrolls);
    await p.page.locator('#dp-missions li').first().locator('button:text("Envoyer dans le jeu")').click();
    await until(p.page, () => !document.getElementById('dp-note').hidden);
    await until(p.page, inSight, ['#dp-note', 'main'], `${reducedMotion}: the note comes into sight`);
    assert.deepEqual(await p.page.evaluate(() => window.__scrolls), [{ id: 'dp-note', behavior }], reducedMotion);

    // An answer `none` leaves the former note as it was, and the view where the player is.
    await p.route('inject_dispatch', { ok: { mode: 'none' } });
    await p.page.evaluate(spyScrolls);
    await p.page.locator('#dp-missions li').nth(1).locator('button:text("Envoyer dans le jeu")').click();
    await until(p.page, () => window.__stub.calls.filter((c) => c.cmd === 'inject_dispatch').length === 2);
    await p.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    assert.deepEqual(await p.page.evaluate(() => window.__scrolls), [], `${reducedMotion}: nothing scrolled for an answer none`);
    await p.close();
  }
});

test("a failed action's error line is brought into sight in a full footer", async () => {
  const status = { ...withJob(), updateVersion: '0.2.0', discordPresence: true, installs: [{ game: 'ETS2', path: 'C:\\Steam\\ETS2', pluginInstalled: false, pluginOutdated: false }] };
  const p = await browser.open({
    clock: false, viewport: { width: 380, height: 520 }, reducedMotion: 'reduce',
    routes: { get_status: { ok: status }, install_plugin: { err: INSTALL_ERROR } },
  });
  await p.page.locator('#install').scrollIntoViewIfNeeded();
  await p.page.click('#install');
  await until(p.page, () => document.getElementById('error').textContent.startsWith('Impossible'));
  await until(p.page, inSight, ['#error', 'footer'], 'the whole error line is in sight');
  const footer = await p.page.evaluate(() => {
    const node = document.querySelector('footer');
    return { scrolls: node.scrollHeight > node.clientHeight, height: node.getBoundingClientRect().height };
  });
  assert.ok(footer.scrolls, 'this footer holds more than its bound');
  assert.ok(footer.height <= 520 * FOOTER_SHARE + 0.5);
  assert.deepEqual(await p.page.evaluate(layoutFaults), []);
  await p.close();
});

// The job's gauges have a fixed height so that the speed changing every second is laid out alone:
// that height must be exactly the one of their two lines, at the smallest and the usual width.
test("the job's gauges are as tall as their value and unit, nothing cut", async () => {
  const job = { cargo: 'Acier', from: 'Calais', to: 'Lyon', plannedDistanceKm: 1200, income: 9000 };
  const live = { speedKmh: 183.6, fuelL: 700, fuelCapacityL: 700, remainingKm: 300, cargoDamage: 1 };
  for (const viewport of SIZES) {
    const p = await browser.open({ viewport, routes: { get_status: { ok: { ...signedIn, runningGame: 'ETS2', currentJob: job, live } } } });
    await until(p.page, () => document.getElementById('live-damage').textContent === '100 %');
    const gauges = await p.page.evaluate(() =>
      [...document.querySelectorAll('.gauges .gauge')].map((gauge) => {
        const [value, unit] = [...gauge.children].map((node) => node.getBoundingClientRect());
        const box = gauge.getBoundingClientRect();
        return { top: value.top - box.top, bottom: box.bottom - unit.bottom, lines: value.height + unit.height, height: box.height };
      }),
    );
    for (const gauge of gauges) {
      assert.ok(Math.abs(gauge.top - 8) < 0.5 && Math.abs(gauge.bottom - 8) < 0.5, `${viewport.width}: ${JSON.stringify(gauge)}`);
      assert.ok(gauge.lines < 17 * 1.45 + 11 * 1.45 + 0.5, `${viewport.width}: one line each ${JSON.stringify(gauge)}`);
    }
    await p.close();
  }
});
