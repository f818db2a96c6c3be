// The device page against the real `tessivane` (TESSIVANE_BIN): its own settings survive a reload,
// a stopped host is shown by a cover, and a restarted host on the same port and data folder is
// reconnected to with the address the page already has.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { webRoot } from './lib/fake_host.js';
import { markOnboarded, missingRealHost, realHostBinary } from './lib/real_host.js';
import { session, welcomeShown } from './lib/signin_session.js';

const skip = missingRealHost() ?? missingBrowser();

// `tessivane` on a data folder and port the test chooses; resolves with its page address.
function runHost(dataDir, port) {
  const child = spawn(realHostBinary, ['--headless', '--port', String(port), '--data', dataDir, '--web', webRoot],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no page address:\n${output.join('')}`)), 30000);
    child.stdout.on('data', (c) => {
      output.push(String(c));
      const m = /(http:\/\/127\.0\.0\.1:(\d+)\/\?token=[\w-]+)/.exec(output.join(''));
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.stderr.on('data', (c) => output.push(String(c)));
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`tessivane exited (${code}):\n${output.join('')}`)); });
  });
  return {
    child, url, output,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      const t = setTimeout(() => child.kill('SIGKILL'), 8000);
      await exited;
      clearTimeout(t);
    },
  };
}

const coverShown = (page) => page.locator('#disconnected-cover').isVisible();

describe('device page state', { skip: skip ?? false }, () => {
  test('language, dark mode and text size survive a reload', async () => {
    const s = await session();
    try {
      assert.ok(await welcomeShown(s.page));
      await s.page.selectOption('#sel-locale', 'de-DE');
      await s.page.check('#chk-dark');
      await s.page.selectOption('#sel-text-scale', '1.3');
      await s.page.locator('#app-screen').getByText('Weiter mit Apple').waitFor({ timeout: 10000 });
      await s.page.waitForTimeout(300); // the store's writes are under way
      await s.page.reload();
      await s.page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
      await s.page.locator('#app-screen').getByText('Weiter mit Apple').waitFor({ timeout: 10000 });
      assert.equal(await s.page.inputValue('#sel-locale'), 'de-DE');
      assert.equal(await s.page.isChecked('#chk-dark'), true);
      assert.equal(await s.page.inputValue('#sel-text-scale'), '1.3');
      const device = await s.page.evaluate(() => window.tessivane.device);
      assert.deepEqual([device.locale, device.brightness, device.textScale], ['de-DE', 'dark', 1.3]);
      await screenshot(s.page, 'device-settings-after-reload.png');
    } finally {
      await s.close();
    }
  });

  test('a stopped host is covered; the restarted host is reconnected to', async () => {
    const dataDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-data-'));
    await markOnboarded(dataDir);
    let host = runHost(dataDir, 0);
    const browser = await launch();
    try {
      const firstUrl = await host.url;
      const port = Number(new URL(firstUrl).port);
      const tokenFile = path.join(dataDir, 'page_token');
      assert.equal(fs.statSync(tokenFile).mode & 0o777, 0o600);
      const page = browser.page;
      await page.goto(firstUrl);
      assert.ok(await welcomeShown(page));
      assert.equal(await coverShown(page), false);

      await host.stop();
      await page.waitForFunction(() => !document.querySelector('#disconnected-cover').hidden, null, { timeout: 10000 });
      assert.match(await page.locator('#disconnected-cover').innerText(), /Connecting/);
      await screenshot(page, 'device-host-gone.png');

      host = runHost(dataDir, port);
      assert.equal(await host.url, firstUrl, 'the same address after a restart');
      await page.waitForFunction(() => document.querySelector('#disconnected-cover').hidden, null, { timeout: 20000 });
      assert.ok(await welcomeShown(page));
      // Taps reach the restarted App.
      await page.locator('#app-screen').getByText('Continue as Guest', { exact: true }).last().click();
      await page.locator('#app-screen').getByText('Are you sure?').waitFor({ timeout: 10000 });
      await screenshot(page, 'device-host-reconnected.png');
    } finally {
      await browser.close();
      await host.stop();
      await fsp.rm(dataDir, { recursive: true, force: true });
    }
  });
});
