// The notification permission sheet in `tessivane` against a stand-alone back end: a note still
// being processed offers "Notify me when ready"; its tap brings up the app's own sheet (the phone
// with a ready note, "Notify Me"). Closing the sheet records a refusal with its time.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, findFile, guestApp, startBackend, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? null : 'tessivane-backend is not built');

const prefs = (dataDir) => {
  const file = findFile(dataDir, 'shared_preferences.json');
  return file ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
};

async function waitForPrefs(dataDir, predicate, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const p = prefs(dataDir);
    if (predicate(p)) return p;
    if (Date.now() > end) throw new Error(`preferences never matched: ${JSON.stringify(p)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('notification permission sheet', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the sheet explains, and a close is a refusal', { timeout: 90000 }, async () => {
    // Outputs take a minute: the note stays in processing while the test runs.
    const backendUrl = await startBackend(cleanups, ['--output-seconds', '60']);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    await createTextNote(backendUrl, token, 'Harbour notes', 'The harbour committee meets on Monday to plan the regatta.');
    await waitForText(page, 'Notify me when ready');

    const sheetTitle = "Know When Your Note's Ready";
    await page.locator('#app-screen').getByText('Notify me when ready').last().click();
    await waitForText(page, sheetTitle);
    await waitForText(page, 'Notify Me');
    await waitForText(page, '9:41 AM');
    await screenshot(page, 'notification-permission-sheet.png');

    // The close button: a refusal, counted with its time.
    await page.locator('#app-screen span[style*="x.svg"]').last().click();
    await waitForTextGone(page, sheetTitle);
    const refused = await waitForPrefs(host.dataDir, (p) => p.notification_retry_count !== undefined);
    assert.equal(Number(refused.notification_retry_count?.value ?? refused.notification_retry_count), 1);

    await screenshot(page, 'notification-permission-refused.png');
  });
});
