// The page's bridge to the Windows window (WebView2): each call posts its own id, and the answers,
// which the window sends as messages in whatever order the commands end, reach the promise of the
// call they name, and only a call of the document that asked: the window sends an answer to
// whatever document it shows by then. The page is served under the window's own origin, with a
// stand-in for the `chrome.webview` object in place of the window.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ASSET_DIR, signedIn } from './harness.mjs';

const ORIGIN = 'https://korvalen.localhost';

// Polls a condition in the page, with a bound generous enough for a loaded machine.
async function until(page, predicate) {
  const deadline = Date.now() + 30000;
  while (!(await page.evaluate(predicate))) {
    if (Date.now() > deadline) throw new Error(`condition not met: ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Runs inside the page before its script: records what the page posts and lets the test send
// the window's messages.
function installWebview() {
  const listeners = [];
  const posted = [];
  window.__host = {
    posted,
    send(data) {
      for (const listener of listeners) listener({ data });
    },
  };
  window.chrome = {
    webview: {
      postMessage(text) {
        posted.push(JSON.parse(text));
      },
      addEventListener(type, listener) {
        if (type === 'message') listeners.push(listener);
      },
    },
  };
}

async function launch() {
  return chromium.launch({
    executablePath: process.env.KORVALEN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
}

// A page of the window's origin over the built assets, with `install` run before each document.
async function openPage(browser, install) {
  const context = await browser.newContext({ viewport: { width: 480, height: 860 }, locale: 'fr-FR' });
  await context.route(`${ORIGIN}/**`, (route) => {
    const file = path.join(path.resolve(ASSET_DIR), new URL(route.request().url()).pathname);
    if (fs.existsSync(file) && fs.statSync(file).isFile()) return route.fulfill({ path: file });
    return route.fulfill({ status: 404, body: '' });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.addInitScript(install);
  return { page, errors };
}

test('answers out of order each reach the call of their id', async () => {
  const browser = await launch();
  try {
    const { page, errors } = await openPage(browser, installWebview);
    await page.goto(`${ORIGIN}/index.html`);

    const posted = () => page.evaluate(() => window.__host.posted);
    const send = (data) => page.evaluate((d) => window.__host.send(d), data);
    await until(page, () => window.__host.posted.length === 1);
    // A second call while the first status is still unanswered.
    await page.evaluate(() => document.getElementById('install').click());
    await until(page, () => window.__host.posted.length === 2);
    const [first, second] = await posted();
    assert.deepEqual([first, second].map(({ cmd, args }) => ({ cmd, args })), [
      { cmd: 'get_status', args: {} },
      { cmd: 'install_plugin', args: {} },
    ]);
    assert.ok([first.id, second.id].every((id) => Number.isSafeInteger(id) && id > 0), 'ids the window reads');
    assert.notEqual(first.id, second.id);

    // Messages that answer no call change nothing.
    await send('pas du JSON');
    await send(JSON.stringify({ id: 99, ok: null }));
    await send(JSON.stringify({ ok: null }));
    // The later call ends first, with an error; then the first call's status.
    const refusal = "Impossible d'écrire dans C:\\Jeux\\plugins (accès refusé). Fermez le jeu puis réessayez.";
    await send(JSON.stringify({ id: second.id, err: refusal }));
    await send(JSON.stringify({ id: first.id, ok: signedIn }));
    // Every status the page asks for from now on is the signed-in one (the failed install asks
    // again at once).
    const answered = new Set([first.id, second.id]);
    const deadline = Date.now() + 30000;
    for (;;) {
      for (const call of await posted()) {
        if (answered.has(call.id) || call.cmd !== 'get_status') continue;
        answered.add(call.id);
        await send(JSON.stringify({ id: call.id, ok: signedIn }));
      }
      const shown = await page.evaluate(() => [
        document.getElementById('account-name').textContent,
        document.getElementById('error').hidden ? null : document.getElementById('error').textContent,
      ]);
      if (shown[0] === 'Camille' && shown[1] === refusal) break;
      if (Date.now() > deadline) assert.fail(`the page shows ${JSON.stringify(shown)}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const ids = (await posted()).map((call) => call.id);
    assert.equal(new Set(ids).size, ids.length, 'every call has an id of its own');
    assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    await browser.close();
  }
});

// Runs inside each document before its script: what the page posts goes to the test through a
// binding that outlives the document, as the window outlives the page it shows.
function installLastingWebview() {
  const listeners = [];
  window.__hostSend = (data) => {
    for (const listener of listeners) listener({ data });
  };
  window.chrome = {
    webview: {
      postMessage(text) {
        window.__hostPost(text);
      },
      addEventListener(type, listener) {
        if (type === 'message') listeners.push(listener);
      },
    },
  };
}

test("a reload with a call in flight: the old document's answer never resolves a call of the new one", async () => {
  const browser = await launch();
  try {
    const { page, errors } = await openPage(browser, installLastingWebview);
    const posted = [];
    await page.exposeBinding('__hostPost', (_source, text) => {
      posted.push(JSON.parse(text));
    });
    const waitPosted = async (count) => {
      const deadline = Date.now() + 30000;
      while (posted.length < count) {
        if (Date.now() > deadline) throw new Error(`${posted.length} calls posted, waiting for ${count}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    };
    const send = (data) => page.evaluate((d) => window.__hostSend(d), data);

    await page.goto(`${ORIGIN}/index.html`);
    // The first status of each document stays unanswered until the test answers it, and the page
    // asks for nothing else meanwhile.
    await waitPosted(1);
    await page.reload();
    await waitPosted(2);
    const [old, fresh] = posted;
    assert.deepEqual([old.cmd, fresh.cmd], ['get_status', 'get_status']);
    assert.notEqual(old.id, fresh.id, 'the new document numbers its calls apart from the old one');

    // The old document's status comes late (an account since signed out), then the new one's.
    await send(JSON.stringify({ id: old.id, ok: { ...signedIn, accountName: 'Ancien compte' } }));
    await send(JSON.stringify({ id: fresh.id, ok: signedIn }));
    await until(page, () => document.getElementById('account-name').textContent !== '');
    assert.equal(await page.evaluate(() => document.getElementById('account-name').textContent), 'Camille');
    assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    await browser.close();
  }
});
