// App's shell in the real host: the splash with its progress, the redirect to the welcome page,
// a guest sign-in that lands on home, the offline banner in dark mode, the update prompts (the
// required one, the recommended one put off, and the store's newer version offered in Settings),
// and the start-up error screen in the device's light or dark mode with a working restart.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import os from 'node:os';
import net from 'node:net';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, freePort, missingRealHost, openRealApp } from './lib/real_host.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';

const skip = missingRealHost() ?? missingBrowser();
const screenText = (page) => page.locator('#app-screen').innerText();

async function waitForText(page, text, timeout = 30000) {
  await page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
}

async function tapText(page, text) {
  await page.locator('#app-screen [data-id]', { hasText: text }).last().click();
}

describe('app shell in the real host', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('splash, then welcome; a guest sign-in arrives at home', async () => {
    const { host, page } = await openRealApp(cleanups);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    // The splash shows a percentage while the start-up runs (it may already be past it).
    const first = await screenText(page);
    const sawSplash = /\d+%/.test(first);
    await waitForText(page, 'Continue as Guest');
    if (!sawSplash) console.log('start-up was done before the first frame reached the page');
    await screenshot(page, 'app-shell-welcome.png');
    // The guest action asks first; going on signs in.
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    // A new guest lands on the home page's first-use state.
    await waitForText(page, 'Welcome to Tessivane!');
    assert.match(await screenText(page), /Create Your First Summary/);
    await screenshot(page, 'app-shell-home.png');

    // Dark mode comes in as a 200 ms linear blend of the page's colours, not in one frame.
    const blending = page.waitForFunction(() => {
      const el = document.querySelector('#app-screen [data-color-blend]');
      return el && getComputedStyle(el.querySelector('[data-type]') ?? el).transition.includes('background-color 0.2s linear')
        && el.dataset.colorBlend;
    }, null, { polling: 'raf', timeout: 10000 });
    await page.check('#chk-dark');
    assert.equal(await (await blending).jsonValue(), '200ms linear');
    await page.waitForFunction(() => !document.querySelector('#app-screen [data-color-blend]'), null, { timeout: 5000 });

    // Offline, in dark mode: the banner takes the dark warning colours with a border, and its
    // 40-point close target, labelled for accessibility, closes it.
    await page.check('#chk-offline');
    await waitForText(page, "You're offline", 10000);
    // The card: the nearest painted box around the title.
    const card = async () => page.locator('#app-screen').getByText("You're offline", { exact: true }).evaluate((el) => {
      for (let e = el.parentElement; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.backgroundColor !== 'rgba(0, 0, 0, 0)') return { bg: style.backgroundColor, border: style.borderTopColor };
      }
      return null;
    });
    for (let i = 0; i < 20 && (await card())?.bg !== 'rgb(128, 75, 19)'; ++i) await page.waitForTimeout(250);
    assert.deepEqual(await card(), { bg: 'rgb(128, 75, 19)', border: 'rgb(194, 132, 12)' });
    const close = page.locator('#app-screen [aria-label="Close"]').first();
    const closeBox = await close.boundingBox();
    assert.ok(Math.abs(closeBox.width - closeBox.height) < 1 && closeBox.width >= 38, JSON.stringify(closeBox));
    await page.waitForTimeout(400); // slid in
    await screenshot(page, 'app-shell-offline-banner-dark.png');
    await close.click();
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes("You're offline"), null,
      { timeout: 5000 });
    await page.uncheck('#chk-offline');
    await page.uncheck('#chk-dark');
  });

  test('a banner spans the screen less 16 points on each side', async () => {
    const { page } = await openRealApp(cleanups);
    await waitForText(page, 'Continue as Guest');
    // A guest sign-in without a network fails with a banner.
    await page.check('#chk-offline');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'An error occurred', 20000);
    await page.waitForTimeout(400);  // slid in
    const at = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      const text = [...document.querySelectorAll('#app-screen [data-type="text"]')].find((e) => e.textContent === 'An error occurred');
      let card = text.parentElement;
      while (card && getComputedStyle(card).backgroundColor === 'rgba(0, 0, 0, 0)') card = card.parentElement;
      const r = card.getBoundingClientRect();
      return { left: r.x - screen.x, right: screen.x + screen.width - (r.x + r.width), bottom: screen.y + screen.height - (r.y + r.height) };
    });
    await screenshot(page, 'app-shell-error-banner.png');
    assert.ok(Math.abs(at.left - 16) < 1 && Math.abs(at.right - 16) < 1, JSON.stringify(at));
    await page.uncheck('#chk-offline');
  });

  test('an update the store requires is a dialog in the centre of the dimmed page', async () => {
    const { page } = await openRealApp(cleanups, {
      prepare: (dir) => writeBackendFlags(path.join(dir, 'backend'),
        backendFlags({ min_app_version_store: { value: true, payload: { min_version: '9.0.0' } } })),
    });
    await waitForText(page, 'Update Required', 30000);
    await page.waitForTimeout(300);
    const shown = await page.evaluate(() => {
      const box = (r) => ({ x: r.x, y: r.y, width: r.width, height: r.height });
      const screen = document.querySelector('#app-screen');
      const title = [...screen.querySelectorAll('[data-type="text"]')].find((e) => e.textContent === 'Update Required');
      let card = title.parentElement;
      while (card && getComputedStyle(card).backgroundColor === 'rgba(0, 0, 0, 0)') card = card.parentElement;
      const s = screen.getBoundingClientRect();
      // What lies a little above the card: the dim layer over the page.
      const c = card.getBoundingClientRect();
      const above = document.elementFromPoint(s.x + s.width / 2, (s.y + c.y) / 2);
      return { screen: box(s), card: box(c), above: getComputedStyle(above).backgroundColor };
    });
    await screenshot(page, 'app-shell-update-required.png');
    const { screen, card } = shown;
    assert.ok(Math.abs(card.x + card.width / 2 - (screen.x + screen.width / 2)) < 2
      && Math.abs(card.y + card.height / 2 - (screen.y + screen.height / 2)) < 2, `centred: ${JSON.stringify(shown)}`);
    assert.ok(card.height < screen.height / 2 && card.width < screen.width, `a dialog, not a full-screen card: ${JSON.stringify(shown)}`);
    assert.equal(shown.above, 'rgba(0, 0, 0, 0.54)');
  });

  test('a recommended minimum: a dialog that Not now puts off, then the store\'s newer version offered in Settings', async () => {
    const { page } = await openRealApp(cleanups, {
      prepare: async (dir) => {
        await writeBackendFlags(path.join(dir, 'backend'),
          backendFlags({ min_app_version_store: { value: true, payload: { min_version_soft: '9.0.0' } } }));
        // The store's public lookup answers a version above the running one.
        fs.writeFileSync(path.join(dir, 'backend', 'store_version.json'), JSON.stringify({ 'com.velmoro.tessivane': '9.0.0' }));
      },
    });
    await waitForText(page, 'Not now', 30000);
    await page.waitForTimeout(300);
    const dialog = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen');
      const title = [...screen.querySelectorAll('[data-type="text"]')].find((e) => e.textContent === 'Update available');
      let card = title.parentElement;
      while (card && getComputedStyle(card).backgroundColor === 'rgba(0, 0, 0, 0)') card = card.parentElement;
      const s = screen.getBoundingClientRect();
      const c = card.getBoundingClientRect();
      return { screen: { x: s.x, y: s.y, width: s.width, height: s.height }, card: { x: c.x, y: c.y, width: c.width, height: c.height },
        text: card.innerText };
    });
    await screenshot(page, 'app-shell-update-soft.png');
    assert.match(dialog.text, /Update available\s+Get the latest features and fixes\s+Update Now\s+Not now/);
    assert.doesNotMatch(dialog.text, /Your notes are safe/, 'the line of the required update stays out');
    const { screen, card } = dialog;
    assert.ok(Math.abs(card.x + card.width / 2 - (screen.x + screen.width / 2)) < 2
      && Math.abs(card.y + card.height / 2 - (screen.y + screen.height / 2)) < 2, `centred: ${JSON.stringify(dialog)}`);

    // Put off: the dialog goes and the page under it takes taps.
    await tapText(page, 'Not now');
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('Not now'), null, { timeout: 5000 });
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary');
    assert.doesNotMatch(await screenText(page), /Update available/, 'not offered again in this run');

    // With no prompt up, the store's newer version is offered at the top of Settings.
    await page.locator('#app-screen span[style*="gear"]').first().click();
    await waitForText(page, 'Account');
    await waitForText(page, 'Update available', 10000);
    const settings = await screenText(page);
    assert.ok(settings.indexOf('Update available') < settings.indexOf('Account'), `the banner above the rows: ${settings}`);
    assert.match(settings, /Update available\s+Get the latest features and fixes/);
    await page.waitForTimeout(400);
    await screenshot(page, 'app-shell-update-settings-banner.png');
  });

  test('a back end that does not answer: the splash, then the error screen; restart works once it answers', { skip: backendBinary() ? false : 'tessivane-backend is not built' }, async () => {
    const port = await freePort();
    const backendUrl = `http://127.0.0.1:${port}`;
    // It takes connections and never answers: the start-up waits on it until its time-out.
    const held = [];
    const silent = net.createServer((socket) => held.push(socket));
    await new Promise((resolve) => silent.listen(port, '127.0.0.1', resolve));
    const closeSilent = () => new Promise((resolve) => {
      for (const s of held) s.destroy();
      silent.close(() => resolve());
    });
    cleanups.push(async () => { if (silent.listening) await closeSilent(); });
    const { host, page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });

    // The splash meanwhile: its logo, its bar (60 % of the screen's width, 10 high) and its
    // percentage, each drawn above the two gradient layers (the topmost element at its centre).
    await page.waitForFunction(() => /\d+%/.test(document.querySelector('#app-screen')?.innerText ?? ''), null,
      { timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('#app-screen img[src*="app_loading_"]')?.complete, null,
      { timeout: 5000 });
    await page.waitForTimeout(700);  // the bar has grown to the progress
    const splash = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen');
      const onTop = (el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return { x: r.x, y: r.y, width: r.width, height: r.height, onTop: hit === el || el.contains(hit) };
      };
      const percent = [...screen.querySelectorAll('[data-type="text"]')].find((e) => /^\d+%$/.test(e.textContent.trim()));
      const logo = screen.querySelector('img[src*="app_loading_"]');
      return {
        screen: screen.getBoundingClientRect().width,
        logo: { ...onTop(logo), src: logo.getAttribute('src'), natural: logo.naturalWidth },
        bar: onTop(screen.querySelector('[role="progressbar"]')),
        percent: { ...onTop(percent), text: percent.textContent },
      };
    });
    await screenshot(page, 'app-shell-splash.png');
    assert.match(splash.logo.src, /app_loading_white\.png/, 'the light splash takes the logo for light');
    assert.ok(splash.logo.natural > 0 && Math.abs(splash.logo.width - 200) < 1 && splash.logo.height > 0 && splash.logo.onTop,
      JSON.stringify(splash.logo));
    assert.ok(Math.abs(splash.bar.width - 0.6 * splash.screen) < 2 && splash.bar.height >= 10 && splash.bar.onTop,
      JSON.stringify(splash));
    assert.ok(splash.percent.onTop && splash.percent.y > splash.bar.y, JSON.stringify(splash.percent));
    // A start-up that takes longer than 3 s brings a tip card at the bottom, below the bar.
    await waitForText(page, 'Did you know?', 10000);
    await page.waitForTimeout(500);  // faded in
    const tip = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      const title = [...document.querySelectorAll('#app-screen [data-type="text"]')].find((e) => e.textContent === 'Did you know?');
      const r = title.getBoundingClientRect();
      return { y: r.y - screen.y, height: screen.height };
    });
    assert.ok(tip.y > tip.height / 2, `the tip in the lower half: ${JSON.stringify(tip)}`);
    await screenshot(page, 'app-shell-splash-tip.png');

    await waitForText(page, 'Something went wrong', 30000);
    assert.match(await screenText(page), /Click to restart your app/);
    await screenshot(page, 'app-shell-error.png');
    // The error screen follows the device's light or dark mode.
    const pageColour = async () => page.locator('#app-screen').getByText('Something went wrong', { exact: true }).evaluate((el) => {
      for (let e = el.parentElement; e; e = e.parentElement) {
        const bg = getComputedStyle(e).backgroundColor;
        if (bg !== 'rgba(0, 0, 0, 0)') return bg;
      }
      return null;
    });
    assert.equal(await pageColour(), 'rgb(255, 255, 255)');
    await page.check('#chk-dark');
    for (let i = 0; i < 20 && (await pageColour()) !== 'rgb(18, 18, 18)'; ++i) await page.waitForTimeout(250);
    assert.equal(await pageColour(), 'rgb(18, 18, 18)');
    await screenshot(page, 'app-shell-error-dark.png');
    await page.uncheck('#chk-dark');

    // Start the back end on that address, then restart.
    await closeSilent();
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-backend-'));
    const backend = spawn(backendBinary(), ['--data', dataDir, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
    cleanups.push(async () => {
      backend.kill('SIGTERM');
      fs.rmSync(dataDir, { recursive: true, force: true });
    });
    await new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('the back end did not start')), 15000);
      backend.stdout.on('data', (c) => { if (String(c).includes('http://127.0.0.1')) { clearTimeout(t); resolve(); } });
    });
    await tapText(page, 'Restart App');
    await waitForText(page, 'Continue as Guest', 30000);
  });
});
