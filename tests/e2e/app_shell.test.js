// App's shell in the real host: the splash with its progress, the redirect to the welcome page,
// a guest sign-in that lands on home, and the start-up error screen with a working restart.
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
  });

  test('a back end that does not answer ends on the error screen; restart works once it answers', { skip: backendBinary() ? false : 'tessivane-backend is not built' }, async () => {
    const port = await freePort();
    const backendUrl = `http://127.0.0.1:${port}`;
    const { host, page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
    await waitForText(page, 'Something went wrong', 30000);
    assert.match(await screenText(page), /Click to restart your app/);
    await screenshot(page, 'app-shell-error.png');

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
