// The page's look and assets: the built logo and typeface, the document's fixed attributes,
// the demonstration mode in both colour schemes (screenshots into the build folder, checked for
// the link and success colours), the still ring under reduced motion, and the ellipses.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ASSET_DIR, SHOT_DIR, startBrowser, signedIn, until } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const TOKENS = {
  light: { link: [0x1e, 0x40, 0xaf], success: [0x15, 0x80, 0x3d] },
  dark: { link: [0x60, 0xa5, 0xfa], success: [0x4a, 0xde, 0x80] },
};
const rgb = ([r, g, b]) => `rgb(${r}, ${g}, ${b})`;

test('built assets: the logo is a 1024 x 1024 RGBA PNG, the typeface loads, the document is as declared', async () => {
  const png = fs.readFileSync(path.join(ASSET_DIR, 'assets', 'korvalen-mark-WtSMZrXj.png'));
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [1024, 1024, 8, 6], 'width, height, depth, RGBA');

  const p = await browser.open({ clock: false });
  const facts = await p.page.evaluate(async () => {
    const logo = document.getElementById('logo');
    await logo.decode();
    await document.fonts.load('19px "Bebas Neue"');
    return {
      lang: document.documentElement.lang,
      title: document.title,
      logo: [logo.getAttribute('src'), logo.naturalWidth, logo.getAttribute('alt')],
      avatarAlt: document.getElementById('account-avatar').getAttribute('alt'),
      font: document.fonts.check('19px "Bebas Neue"'),
      brandFont: getComputedStyle(document.querySelector('.brand-line')).fontFamily,
      ariaHidden: [...document.querySelectorAll('[aria-hidden="true"]')].map((n) => n.className),
    };
  });
  assert.deepEqual(facts, {
    lang: 'fr',
    title: 'Korvalen Varozur',
    logo: ['/assets/korvalen-mark-WtSMZrXj.png', 1024, ''],
    avatarAlt: '',
    font: true,
    brandFont: '"Bebas Neue", Arial, sans-serif',
    ariaHidden: ['road', 'progress'],
  });
  await p.close();
});

// Decodes a screenshot in the browser and tells, for each box, whether some pixel in it is
// within a small distance of the colour (text and circles are anti-aliased at their edges).
async function hasColour(page, png, boxes) {
  return page.evaluate(
    async ({ data, boxes: list }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      return list.map(({ box, colour }) => {
        const pixels = ctx.getImageData(Math.floor(box.x), Math.floor(box.y), Math.ceil(box.width), Math.ceil(box.height)).data;
        for (let i = 0; i < pixels.length; i += 4) {
          if (Math.abs(pixels[i] - colour[0]) + Math.abs(pixels[i + 1] - colour[1]) + Math.abs(pixels[i + 2] - colour[2]) <= 12) return true;
        }
        return false;
      });
    },
    { data: png.toString('base64'), boxes },
  );
}

test('demonstration mode in light and dark: no bridge call, the colour tokens, screenshots', async () => {
  assert.ok(SHOT_DIR, 'KORVALEN_WEB_SHOT_DIR names the folder for the screenshots');
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    const tokens = TOKENS[scheme];
    for (const [name, flags] of [['suivi', 'connecte,mission,plugin,maj,discord'], ['dispatcher', 'connecte,dispatcher']]) {
      const p = await browser.open({ query: `?demo=${flags}`, clock: false, colorScheme: scheme, reducedMotion: 'reduce' });
      const label = `${scheme} ${name}`;
      if (name === 'dispatcher') {
        await p.page.click('#tabs [data-tab="dispatcher"]');
        await until(p.page, () => document.querySelectorAll('#dp-missions li').length === 1);
      }
      await p.page.evaluate(async () => {
        await document.fonts.ready;
        await document.getElementById('logo').decode();
      });
      const file = path.join(SHOT_DIR, `demo-${name}-${scheme}.png`);
      const shot = await p.page.screenshot({ path: file });

      // What the page itself computes for the tokens...
      const colours = await p.page.evaluate(() => ({
        link: getComputedStyle(document.querySelector('.brand-line em')).color,
        success: getComputedStyle(document.documentElement).getPropertyValue('--success').trim(),
        scheme: getComputedStyle(document.documentElement).colorScheme,
      }));
      assert.equal(colours.link, rgb(tokens.link), label);
      assert.equal(colours.scheme, scheme, label);
      // ...and what reaches the screen.
      const boxes = [{ box: await p.page.locator('.brand-line em').boundingBox(), colour: tokens.link }];
      if (name === 'suivi') {
        boxes.push({ box: await p.page.locator('#game-dot').boundingBox(), colour: tokens.success });
        boxes.push({ box: await p.page.locator('#recent .badge.ok').boundingBox(), colour: tokens.success });
        boxes.push({ box: await p.page.locator('.road').boundingBox(), colour: tokens.link });
      } else {
        assert.equal(colours.success.toLowerCase(), `#${tokens.success.map((c) => c.toString(16).padStart(2, '0')).join('')}`, label);
      }
      assert.deepEqual(await hasColour(p.page, shot, boxes), boxes.map(() => true), label);
      assert.deepEqual(await p.calls(), [], `${label}: the demonstration reaches no command`);
      await p.close();
    }
  }
});

test('the lit dot pulses in four eased steps every 2 s by fixed rules, and stands still with reduced motion', async () => {
  const ringNow = (p) =>
    p.page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('game-dot'), '::after');
      const scale = style.transform === 'none' ? 1 : new DOMMatrix(style.transform).a;
      return { scale: Math.round(scale * 1000) / 1000, opacity: Number(style.opacity), border: style.borderTopColor };
    });
  // Samples the ring every 50 ms of the page's clock over `ms`, keeping each distinct look in order.
  const looks = async (p, ms) => {
    const seen = [];
    for (let t = 0; t < ms; t += 50) {
      const now = await ringNow(p);
      const last = seen.at(-1);
      if (!last || last.scale !== now.scale || last.opacity !== now.opacity) seen.push(now);
      await p.page.clock.runFor(50);
    }
    return seen;
  };
  const lit = { ...signedIn, runningGame: 'ETS2' };

  const p = await browser.open({ reducedMotion: 'no-preference', routes: { get_status: { ok: lit } } });
  // The steps are rules of the stylesheet that the dot's class picks: the engine keeps what each
  // write of a custom property allocates, so the pulse writes neither one nor any inline style.
  await p.page.evaluate(() => {
    window.__styleWrites = [];
    const setProperty = CSSStyleDeclaration.prototype.setProperty;
    CSSStyleDeclaration.prototype.setProperty = function (name, ...rest) {
      if (String(name).startsWith('--')) window.__styleWrites.push(name);
      return setProperty.call(this, name, ...rest);
    };
    new MutationObserver((records) => {
      for (const r of records) window.__styleWrites.push(`style of ${r.target.id || r.target.tagName}`);
    }).observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ['style'] });
  });
  const pulse = await looks(p, 4000);
  assert.deepEqual(await p.page.evaluate(() => window.__styleWrites), [], 'the pulse writes no style');
  // Two pulses of 2 s each, the sampling starting somewhere in the first one.
  assert.ok(pulse.length >= 8 && pulse.length <= 9, `${pulse.length} steps in 4 s`);
  const steps = [...new Map(pulse.map((look) => [`${look.scale} ${look.opacity}`, look])).values()].sort((x, y) => x.scale - y.scale);
  assert.equal(steps.length, 4, 'four steps');
  assert.deepEqual([steps[0].scale, steps[0].opacity], [0.6, 0.7]);
  for (let i = 1; i < 4; i += 1) assert.ok(steps[i].opacity < steps[i - 1].opacity, `step ${i} grows and fades`);
  assert.ok(steps[3].scale < 1.5 && steps[3].opacity > 0);
  // Each step follows the one before it, the largest one back to the smallest.
  for (let i = 1; i < pulse.length; i += 1) {
    const from = steps.indexOf(steps.find((look) => look.scale === pulse[i - 1].scale));
    assert.equal(steps[(from + 1) % 4].scale, pulse[i].scale, `change ${i}`);
  }
  assert.equal(pulse[0].border, rgb(TOKENS.light.success));
  // Once the game is gone the dot is unlit and its ring's timer stops.
  await p.status(signedIn);
  const dotNow = () => p.page.evaluate(() => [document.getElementById('game-dot').getAttribute('style'), document.getElementById('game-dot').className]);
  const stopped = await dotNow();
  await p.page.clock.runFor(3000);
  assert.deepEqual(await dotNow(), stopped, 'no step while unlit');
  await p.close();

  const still = await browser.open({ reducedMotion: 'reduce', routes: { get_status: { ok: lit } } });
  assert.deepEqual(await looks(still, 2500), [{ scale: 1, opacity: 0.35, border: rgb(TOKENS.light.success) }]);
  // The preference changing while the page is open starts the pulse.
  await still.page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.equal((await looks(still, 2000)).length, 4, 'pulsing once motion is allowed');
  await still.close();
});

test('a long account name and a long recent cargo name are cut with an ellipsis', async () => {
  const longName = 'Jean-Baptiste de La Fontaine-Montgolfier';
  const longCargo = 'Pièces détachées pour moissonneuses-batteuses et tracteurs agricoles de grande taille';
  const summary = { deliveries: 1, distanceKm: 1, vtcName: null, recent: [{ cargoName: longCargo, sourceCity: 'Lille', destinationCity: 'Gand', status: 'DELIVERED', distanceKm: null }] };
  const p = await browser.open({ routes: { get_status: { ok: { ...signedIn, accountName: longName, summary } } } });
  const cut = await p.page.evaluate(() =>
    ['#account-name', '#recent .recent-cargo'].map((selector) => {
      const node = document.querySelector(selector);
      return [node.clientWidth, node.scrollWidth > node.clientWidth, getComputedStyle(node).textOverflow];
    }),
  );
  assert.ok(cut[0][0] <= 130, `account name ${cut[0][0]} px wide`);
  assert.deepEqual(cut.map(([, overflow, mode]) => [overflow, mode]), [[true, 'ellipsis'], [true, 'ellipsis']]);
  assert.ok((await p.page.evaluate(() => document.documentElement.scrollWidth)) <= 480, 'nothing widens the page');
  await p.close();
});
