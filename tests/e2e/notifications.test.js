// Push messages in `tessivane` against a stand-alone back end: the device registers its token, a
// message the back end sends to the user shows in the device's notification centre, and its tap
// opens the note it names; a message that merely arrives does not move the user. The settings
// sheet offers to turn notifications on until they are allowed.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, post, startBackend, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? null : 'tessivane-backend is not built');

describe('push messages', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a push sent by the back end shows, and its tap opens the note', { timeout: 60000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    // Not allowed yet (the device refused them): the settings sheet offers them.
    await page.locator('#app-screen span[style*="gear.svg"]').last().click();
    await waitForText(page, 'Enable Notifications');
    await waitForText(page, 'Tap to enable in Settings');
    await screenshot(page, 'notifications-settings-row.png');
    await page.locator('#app-screen span[style*="x.svg"]').last().click();
    await waitForTextGone(page, 'Enable Notifications');
    await page.evaluate(() => window.tessivane.permissions.set('notification', 'granted'));
    const token = await appIdToken(host, backendUrl);
    const id = await createTextNote(backendUrl, token, 'Pushed harvest note', 'The orchard harvest starts in October.');
    await waitForText(page, 'Pushed harvest note');

    // The device registered its token: the message reaches it.
    let sent = 0;
    for (let i = 0; i < 20 && sent === 0; i++) {
      const answer = await post(`${backendUrl}/functions/sendPushMessage`, { data: {
        title: 'Your note is ready', body: 'Pushed harvest note has its summary',
        data: { noteId: id, destination: `tessivane://app/home/note/${id}`, notification_type: 'note_ready' } } }, token);
      sent = answer.result?.sent ?? 0;
      if (sent === 0) await page.waitForTimeout(500);
    }
    assert.equal(sent, 1);
    const banner = page.locator('.banner', { hasText: 'Your note is ready' });
    await banner.waitFor({ timeout: 15000 });
    await screenshot(page, 'notifications-push-shown.png');
    // Arriving while the app is in use does not move the user.
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Listen to Summary'));

    await banner.click();
    await waitForText(page, 'Listen to Summary', 20000);
    await screenshot(page, 'notifications-push-tapped.png');
    assert.doesNotMatch(host.output.join(''), /NotificationService: not available yet/);
  });
});
