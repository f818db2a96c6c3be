// App's shell in the real host: the splash with its progress, the redirect to the welcome page,
// a guest sign-in that lands on home, the offline banner in dark mode, and the start-up error
// screen in the device's light or dark mode with a working restart.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import os from 'node:os';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, freePort, missingRealHost, openRealApp } from './lib/real_host.js';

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

    // Offline, in dark mode: the banner takes the dark warning colours with a border, and its
    // 40-point close target, labelled for accessibility, closes it.
    await page.check('#chk-dark');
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

  test('a back end that does not answer ends on the error screen; restart works once it answers', { skip: backendBinary() ? false : 'tessivane-backend is not built' }, async () => {
    const port = await freePort();
    const backendUrl = `http://127.0.0.1:${port}`;
    const { host, page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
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
