// Push messages in `tessivane` against a stand-alone back end: the device registers its token, a
// message the back end sends to the user shows in the device's notification centre, and its tap
// opens the note it names; a message that merely arrives does not move the user; a tapped meeting
// reminder opens the meeting's sheet. The settings sheet offers to turn notifications on until
// they are allowed. The first text note of a run brings the app's own permission sheet, whose
// button brings up the device's prompt.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, fontsDrawing, guestApp, notificationSheetTitle, post, startBackend, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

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

    // A meeting reminder: its tap opens the meeting's sheet (the guest has no calendar, so the
    // sheet says the meeting is not in it) instead of going to its destination.
    const inOneHour = new Date(Date.now() + 3600e3).toISOString();
    const inTwoHours = new Date(Date.now() + 7200e3).toISOString();
    const reminder = await post(`${backendUrl}/functions/sendPushMessage`, { data: {
      title: 'Design review starts soon', body: 'Tap to get ready',
      data: { eventId: 'evt-design-review', eventTitle: 'Design review', eventStartTime: inOneHour, eventEndTime: inTwoHours,
        destination: 'tessivane://app/home', notification_type: 'meeting_reminder' } } }, token);
    assert.equal(reminder.result?.sent, 1);
    const reminderBanner = page.locator('.banner', { hasText: 'Design review starts soon' });
    await reminderBanner.waitFor({ timeout: 15000 });
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Upcoming Meeting'));
    await reminderBanner.click();
    await waitForText(page, 'Upcoming Meeting', 15000);
    await waitForText(page, 'This meeting is no longer in your calendar.', 15000);
    // Over the note that was open.
    assert.ok((await page.locator('#app-screen').innerText()).includes('Listen to Summary'));
    await page.waitForTimeout(800);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'notifications-meeting-reminder.png');
    assert.match(host.output.join(''), /Meeting reminder for event evt-design-review opened/);
  });

  test('the first text note brings the permission sheet; its button asks the device', { timeout: 120000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    assert.equal(await page.evaluate(() => window.tessivane.permissions.status('notification')), 'denied');

    // A typed text becomes the first note.
    await tapText(page, 'Document & Text');
    await waitForText(page, 'Upload Document & Text');
    await tapText(page, 'Paste anything, get organized notes');
    await waitForText(page, 'Write or Paste Text');
    await page.locator('#app-screen textarea, #app-screen input').last()
      .fill('The rowing club trains on the lake every Tuesday morning before work.');
    await tapText(page, 'Summarize');
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    await agree.waitFor({ timeout: 20000 });
    await agree.click();

    // The app's own sheet, with its close button at the right.
    await waitForText(page, notificationSheetTitle, 30000);
    await waitForText(page, 'Notify Me');
    await waitForText(page, 'Tap to view.');
    await page.waitForTimeout(400);
    const screen = await page.locator('#app-screen').boundingBox();
    const close = await page.locator('#app-screen [aria-label="Close"]').last().boundingBox();
    assert.ok(close.x > screen.x + screen.width * 0.75, `the close button sits at the right (x ${close.x} of ${screen.x}+${screen.width})`);
    // The mock notification's emoji is drawn in colour, not as a box.
    const mockTitle = page.locator('#app-screen [data-type="text"]', { hasText: 'is Ready!' }).last();
    const fonts = await fontsDrawing(page, mockTitle);
    assert.ok(fonts.includes('Noto Color Emoji'), `the mock title is drawn with ${fonts.join(', ')}`);
    await screenshot(page, 'notifications-permission-sheet.png');

    // Its button brings up the device's prompt; allowed there, the sheet closes.
    await tapText(page, 'Notify Me');
    const prompt = page.locator('[data-system="permission-notification"]');
    await prompt.waitFor({ timeout: 15000 });
    await screenshot(page, 'notifications-permission-prompt.png');
    await prompt.getByRole('button', { name: 'Allow', exact: true }).click();
    await waitForTextGone(page, notificationSheetTitle);
    assert.equal(await page.evaluate(() => window.tessivane.permissions.status('notification')), 'granted');
    await waitForText(page, 'rowing', 120000);
    await screenshot(page, 'notifications-permission-granted.png');
  });
});
