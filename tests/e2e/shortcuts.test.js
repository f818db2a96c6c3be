// The app icon's "Start Recording" shortcut in the real host: before sign-in it only opens the
// app; signed in and onboarded, it starts a recording reported as coming from the shortcut.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, openRealApp } from './lib/real_host.js';

const skip = missingRealHost() ?? missingBrowser();
const screenText = (page) => page.locator('#app-screen').innerText();
const waitForText = (page, text, timeout = 30000) =>
  page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
const tapText = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last().click();

// The events the product-analytics client has taken so far.
const productEvents = (dataDir) => {
  const file = path.join(dataDir, 'app', 'cloud', 'product_analytics.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.event);
};

async function waitFor(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('the icon shortcuts in the real host', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('Start Recording opens only the app before sign-in, and records once signed in', async () => {
    const { host, page } = await openRealApp(cleanups);
    await waitForText(page, 'Continue as Guest');
    const shortcut = page.locator('#quick-actions').getByText('Start Recording', { exact: true });

    // Signed out: the tap is reported and the welcome page stays.
    await shortcut.click();
    await waitFor(() => productEvents(host.dataDir).some((e) => e.event === 'quick_action_record_clicked'), 'the shortcut event');
    await page.waitForTimeout(500);
    assert.match(await screenText(page), /Continue as Guest/);
    assert.equal(await page.locator('[data-system="permission-microphone"]').count(), 0, 'nothing asked for');

    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary');

    // Signed in (and onboarded): the gated start, microphone prompt first.
    await shortcut.click();
    const prompt = page.locator('[data-system="permission-microphone"]');
    await prompt.waitFor({ timeout: 15000 });
    await prompt.getByRole('button', { name: 'Allow', exact: true }).click();
    await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).first().waitFor({ timeout: 15000 });
    const started = await waitFor(() => productEvents(host.dataDir).find((e) => e.event === 'recording_started'), 'the recording');
    assert.equal(started.properties.source, 'quick_action');
    await page.waitForTimeout(400);
    await screenshot(page, 'shortcuts-start-recording.png');
  });
});
