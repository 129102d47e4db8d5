// Shared fixture of the page's browser tests: a loopback server over the built assets, Debian's
// Chromium driven by playwright-core, and a stand-in for the window shell's bridge that answers
// each command from a table of routes and records every call.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const ASSET_DIR = process.env.KORVALEN_WEB_ASSET_DIR;
export const SHOT_DIR = process.env.KORVALEN_WEB_SHOT_DIR;
if (!ASSET_DIR) throw new Error('KORVALEN_WEB_ASSET_DIR must name the built page assets');

const CHROMIUM = process.env.KORVALEN_CHROMIUM ?? '/usr/bin/chromium';
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.otf': 'font/otf',
};

function serve(root) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs inside the page before its script. Route keys: a command name, or for `dispatcher`
// "dispatcher METHOD PATH" (then "dispatcher METHOD PATH-without-query", then "dispatcher").
// An entry is {ok: value} or {err: value}, optionally with `then`: routes to set once answered;
// an array of entries is answered in turn, its last entry kept.
function installStub(routes) {
  const calls = [];
  const pick = (cmd, args) => {
    if (cmd !== 'dispatcher') return cmd;
    const full = `dispatcher ${args.method} ${args.path}`;
    const bare = `dispatcher ${args.method} ${String(args.path).split('?')[0]}`;
    return [full, bare, 'dispatcher'].find((key) => key in routes);
  };
  const answer = (cmd, args) => {
    const key = pick(cmd, args);
    let entry = key === undefined ? undefined : routes[key];
    if (Array.isArray(entry)) entry = entry.length > 1 ? entry.shift() : entry[0];
    if (entry === undefined) return { ok: null };
    if (entry.then) Object.assign(routes, entry.then);
    return 'err' in entry ? { err: entry.err } : { ok: entry.ok ?? null };
  };
  window.__stub = { calls, routes };
  window.webkit = {
    messageHandlers: {
      korvalen: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          calls.push({ cmd, args });
          return Promise.resolve(JSON.stringify(answer(cmd, args)));
        },
      },
    },
  };
}

export const signedOut = {
  accountName: null,
  accountAvatar: null,
  runningGame: null,
  pluginMismatch: false,
  currentJob: null,
  live: null,
  summary: null,
  siteUrl: 'https://varozur.example',
  queued: 0,
  lastError: null,
  updateVersion: null,
  installs: [],
  discordPresence: true,
  truckersmpProtection: true,
};

export const signedIn = { ...signedOut, accountName: 'Camille' };

// One browser for a test file; each `open` gets a fresh context (own storage) unless given one.
export async function startBrowser() {
  const server = await serve(path.resolve(ASSET_DIR));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });

  async function open({ routes = {}, query = '', clock = true, context, ...contextOptions } = {}) {
    const ctx =
      context ?? (await browser.newContext({ viewport: { width: 480, height: 860 }, locale: 'fr-FR', ...contextOptions }));
    const page = await ctx.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    if (clock) await stillClock(page);
    await page.addInitScript(installStub, { get_status: { ok: signedOut }, ...routes });
    await page.goto(`${base}/index.html${query}`);
    await until(page, () => document.getElementById('game-title').textContent !== '');
    return new PageDriver(page, ctx, errors);
  }

  return {
    base,
    open,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Installs the page's fake clock stopped: its time moves only when a test runs it (`advance`,
// `clock.runFor`). Playwright's clock otherwise follows the real one, so a machine slowed down
// by other work would fire the page's periodic calls between a test's steps, and a count of them
// would depend on how fast the test ran. Pausing before the page exists stops it from its first
// script on; the page then starts at the pause's time, an hour after the install's.
async function stillClock(page) {
  const installed = Date.now();
  await page.clock.install({ time: installed });
  await page.clock.pauseAt(installed + 3600 * 1000);
}

// Polls a condition in the page from here, so it works the same whether or not the page's
// clock is faked; gives up after a minute (a loaded machine runs the page slowly).
export async function until(page, predicate, arg, what = String(predicate)) {
  const deadline = Date.now() + 60000;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`condition not met: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export class PageDriver {
  constructor(page, context, errors) {
    this.page = page;
    this.context = context;
    this.errors = errors;
  }

  calls(cmd) {
    return this.page.evaluate((name) => window.__stub.calls.filter((c) => !name || c.cmd === name), cmd);
  }

  route(key, entry) {
    return this.page.evaluate(([k, e]) => {
      window.__stub.routes[k] = e;
    }, [key, entry]);
  }

  // Lets the page's clock run, one second at a time, so every tick's answers land in order.
  async advance(ms) {
    for (let left = ms; left > 0; left -= 1000) {
      await this.page.clock.runFor(Math.min(1000, left));
      await this.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    }
  }

  // Gives the next periodic refresh this status and waits until it is rendered.
  async status(status) {
    await this.route('get_status', { ok: status });
    const before = (await this.calls('get_status')).length;
    await this.advance(1000);
    await until(this.page, (n) => window.__stub.calls.filter((c) => c.cmd === 'get_status').length > n, before);
  }

  text(selector) {
    return this.page.locator(selector).first().textContent();
  }

  visible(selector) {
    return this.page.evaluate((s) => {
      const node = document.querySelector(s);
      return Boolean(node) && !node.closest('[hidden]') && node.getClientRects().length > 0;
    }, selector);
  }

  async close() {
    assert.deepEqual(this.errors.map(String), [], 'the page threw');
    await this.context.close();
  }
}
