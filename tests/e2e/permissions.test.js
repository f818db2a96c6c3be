// The app's own permission requests in the real host: the system prompt first, and once the user
// refused it, the app's explanation with the way to the device's settings.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, openRealApp } from './lib/real_host.js';
import { continueAsGuest } from './lib/settings_sheet.js';

const skip = missingRealHost() ?? missingBrowser();
const screenText = (page) => page.locator('#app-screen').innerText();
const waitForText = (page, text, timeout = 30000) =>
  page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
const waitForTextGone = (page, text, timeout = 10000) =>
  page.waitForFunction((t) => !document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
const tapText = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last().click();

describe('permission requests in the real host', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a refused microphone: the settings explanation, Cancel, then Open Settings on the next try', async () => {
    const { page } = await openRealApp(cleanups);
    await waitForText(page, 'Continue as Guest');
    await continueAsGuest(page);
    await waitForText(page, 'Create Your First Summary');

    // Never asked: the system prompt comes at once; refused, the system will not ask again.
    await tapText(page, 'Record');
    const prompt = page.locator('[data-system="permission-microphone"]');
    await prompt.waitFor({ timeout: 15000 });
    await prompt.getByRole('button', { name: 'Don’t Allow' }).click();
    await waitForText(page, 'Microphone Access Required', 15000);
    const all = await screenText(page);
    const dialog = all.slice(all.indexOf('Microphone Access Required'));
    assert.match(dialog, /To record audio notes, enable microphone access:\s+1\. Tap Open Settings\s+2\. Turn on Microphone for Tessivane/);
    // The two actions, Cancel first.
    assert.match(dialog, /Cancel\s+Open Settings\s*$/);
    // The iOS-style alert: Cancel is its default action (bold), Open Settings a plain one, both blue.
    const weight = (label) => page.locator('#app-screen').getByText(label, { exact: true }).last()
      .evaluate((e) => ({ weight: getComputedStyle(e).fontWeight, color: getComputedStyle(e).color }));
    assert.deepEqual(await weight('Cancel'), { weight: '600', color: 'rgb(0, 122, 255)' });
    assert.deepEqual(await weight('Open Settings'), { weight: '400', color: 'rgb(0, 122, 255)' });
    await page.waitForTimeout(300);
    await screenshot(page, 'permissions-microphone-settings-dialog.png');
    await tapText(page, 'Cancel');
    await waitForTextGone(page, 'Microphone Access Required');
    assert.doesNotMatch(await screenText(page), /Summarize/, 'no recording started');

    // The next try asks the system, which answers at once, and the explanation offers the settings.
    await tapText(page, 'Record');
    await waitForText(page, 'Microphone Access Required', 15000);
    assert.equal(await prompt.count(), 0, 'no second system prompt');
    await tapText(page, 'Open Settings');
    const settings = page.locator('[data-system="settings"]');
    await settings.waitFor({ timeout: 15000 });
    await waitForTextGone(page, 'Microphone Access Required');
    await screenshot(page, 'permissions-microphone-device-settings.png');
    await settings.getByRole('button', { name: 'Done' }).click();
  });
});
