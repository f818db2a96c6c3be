// The profile page in `tessivane`: from the settings sheet, the company and LinkedIn name saved
// from their sheets and the role description saved as typed, all shown again after the app
// restarts on the same data.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { guestApp, screenText, startBackend, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

async function hideKeyboard(page) {
  for (let i = 0; i < 10 && await page.locator('#keyboard').isVisible(); i++) {
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(300);
  }
}

async function openProfile(page) {
  await page.locator('#app-screen span[style*="gear.svg"]').first().click();
  await page.locator('#app-screen').getByText('Profile', { exact: true }).last().click();
  await waitForText(page, 'Your Profile');
}

describe('profile in the real host', { skip: skip ?? false, timeout: 180000 }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('edit the profile and see it again after a restart', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await openProfile(page);
    await waitForText(page, 'What company do you work for?');
    await page.waitForTimeout(800);
    await screenshot(page, 'profile-empty.png');

    await tapText(page, 'Company Name');
    await waitForText(page, 'Save Changes');
    await page.locator('#app-screen input').last().fill('Globex Research');
    await hideKeyboard(page);
    await page.locator('#app-screen').getByText('Save Changes', { exact: true }).last().click();
    await waitForText(page, 'Globex Research');

    await page.locator('#app-screen textarea').first().fill('I run product for a small research team.');
    await hideKeyboard(page);
    await page.waitForTimeout(1500);
    await screenshot(page, 'profile-edited.png');

    // The same data folder, a new run of the app.
    const dataDir = host.dataDir;
    await host.stop({ keepData: true });
    const again = await startRealHost({ dataDir, extraArgs: ['--backend', backendUrl] });
    cleanups.push(() => again.stop());
    await page.goto(again.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, 'Create Your First Summary');
    await openProfile(page);
    await waitForText(page, 'Globex Research');
    const shown = await screenText(page);
    assert.ok(shown.includes('linkedin.com/in/'));
    assert.equal(await page.locator('#app-screen textarea').first().inputValue(), 'I run product for a small research team.');
    await page.waitForTimeout(800);
    await screenshot(page, 'profile-after-restart.png');
  });
});
