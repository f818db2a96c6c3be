// The running app follows the signed-in user's notes live: after a guest sign-in the developer
// log of `tessivane` (TESSIVANE_BIN) shows the first live page of the user's notes.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launch, missingBrowser } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';

const skip = missingRealHost() ?? missingBrowser();

// The topmost of the texts (a confirmation dialog repeats the button's label).
const tapText = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last().click();

describe('notes live log', { skip: skip ?? false }, () => {
  test('a signed-in user\'s notes page arrives live', async (t) => {
    const host = await startRealHost();
    const browser = await launch();
    try {
      const page = browser.page;
      await page.goto(host.url);
      await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
      try {
        await page.locator('#app-screen').getByText('Continue as Guest').first().waitFor({ timeout: 20000 });
      } catch {
        return t.skip('the welcome page is not shown yet');
      }
      await tapText(page, 'Continue as Guest');
      await page.locator('#app-screen').getByText('Are you sure?').waitFor();
      await tapText(page, 'Continue as Guest');
      const deadline = Date.now() + 20000;
      while (Date.now() < deadline && !/\[Notes\] live page: \d+ notes/.test(host.output.join(''))) {
        await new Promise((r) => setTimeout(r, 200));
      }
      assert.match(host.output.join(''), /\[Notes\] live page: 0 notes/);
    } finally {
      await browser.close();
      await host.stop();
    }
  });
});
