// The home-screen widget check in `tessivane`: the user adds the app's widget on the device's home
// screen, and when the app comes back to the foreground it records the widget as analytics user
// properties and logs the first detection once; a second return logs nothing more.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { openAppAsGuest, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// Every line of the data folder's analytics files that mentions `word`.
function linesWith(dataDir, word) {
  const dir = path.join(dataDir, 'app', 'cloud');
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((n) => n.endsWith('.jsonl'))
    .flatMap((n) => fs.readFileSync(path.join(dir, n), 'utf8').split('\n'))
    .filter((l) => l.includes(word));
}

async function eventually(what, check, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} did not happen in ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function backAndForth(page) {
  await page.locator('#btn-background').click();
  await page.locator('#btn-foreground:not([disabled])').waitFor({ timeout: 10000 });
  await page.locator('#btn-foreground').click();
  await page.locator('#btn-background:not([disabled])').waitFor({ timeout: 10000 });
}

describe('widget installation check', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a widget added on the home screen is found at the next return, once', { timeout: 90000 }, async () => {
    const { host, page } = await openAppAsGuest(cleanups);
    await waitForText(page, 'Create Your First Summary');
    assert.equal(linesWith(host.dataDir, 'widget_installed_detected').length, 0);

    await page.locator('#btn-widget-placement').click();
    await page.locator('#btn-widget-placement[data-placed="true"]').waitFor({ timeout: 10000 });
    await backAndForth(page);
    await eventually('the first detection', () => linesWith(host.dataDir, 'widget_installed_detected').length > 0);
    const line = linesWith(host.dataDir, 'widget_installed_detected')[0];
    assert.match(line, /app_resume_check/);
    assert.match(line, /systemSmall/);
    await eventually('the user properties', () => linesWith(host.dataDir, 'widget_families').length > 0);
    await screenshot(page, 'widget-check-added.png');
    await page.waitForTimeout(1500);
    const logged = linesWith(host.dataDir, 'widget_installed_detected').length;

    // Found again at the next return: nothing more is logged.
    await backAndForth(page);
    await page.waitForTimeout(1500);
    assert.equal(linesWith(host.dataDir, 'widget_installed_detected').length, logged);
  });
});
