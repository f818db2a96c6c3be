// Push messages in `tessivane` against a stand-alone back end: the device registers its token; a
// message that arrives while the app is in use shows no banner and does not move the user; a note
// finished while the app is away brings the back end's note-ready message to the device, its tap
// opens the note, and the delivery is logged once the app is back; a tapped meeting reminder
// opens the meeting's sheet. The settings sheet offers to turn notifications on until
// they are allowed. The first text note of a run brings the app's own permission sheet, whose
// button brings up the device's prompt.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { waitFor } from './lib/recording_flow.js';
import { appIdToken, createTextNote, fontsDrawing, guestApp, notificationSheetTitle, post, startBackend, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? null : 'tessivane-backend is not built');

describe('push messages', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a push in use shows no banner; a note ready while the app is away shows, its tap opens the note', { timeout: 180000 }, async () => {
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
    const push = (data) => post(`${backendUrl}/functions/sendPushMessage`, { data }, token);

    // The device registered its token: a message reaches it. In use, the app receives it
    // without a banner (a push in the foreground only sounds) and the user stays where they are.
    let sent = 0;
    for (let i = 0; i < 20 && sent === 0; i++) {
      const answer = await push({ title: 'A quiet hello', body: 'Nothing to open', data: { notification_type: 'probe' } });
      sent = answer.result?.sent ?? 0;
      if (sent === 0) await page.waitForTimeout(500);
    }
    assert.equal(sent, 1);
    await page.waitForTimeout(4000);
    assert.equal(await page.locator('.banner', { hasText: 'A quiet hello' }).count(), 0, 'no banner while the app is in use');

    // A note finished while the app is away: the back end's note-ready message shows on the
    // device, and its tap brings the app back on that note.
    await page.locator('#btn-background').click();
    await createTextNote(backendUrl, token, 'Pushed harvest note', 'The orchard harvest starts in October.');
    const banner = page.locator('.banner', { hasText: 'Your note is ready. Tap to view.' });
    await banner.waitFor({ timeout: 60000 });
    assert.match(await banner.innerText(), /Pushed harvest note/);
    await screenshot(page, 'notifications-note-ready-background.png');
    await banner.click();
    await waitForText(page, 'Listen to Summary', 20000);
    await waitForText(page, 'Pushed harvest note');
    await screenshot(page, 'notifications-push-tapped.png');
    assert.doesNotMatch(host.output.join(''), /NotificationService: not available yet/);
    // Recorded while away, the delivery is logged once the app is back, as received in the background.
    const analytics = path.join(host.dataDir, 'app', 'cloud', 'analytics.jsonl');
    const received = () => (fs.existsSync(analytics) ? fs.readFileSync(analytics, 'utf8') : '').split('\n').filter((l) => l.trim())
      .map((l) => JSON.parse(l)).filter((l) => l.op === 'logEvent' && l.name === 'notification_received');
    const background = await waitFor(() => {
      const found = received().filter((e) => e.parameters?.source === 'background' && e.parameters?.notification_type === 'note_ready');
      return found.length ? found : null;
    }, 'the background delivery logged', 20000);
    assert.equal(background.length, 1);

    // A meeting reminder: its tap opens the meeting's sheet (the guest has no calendar, so the
    // sheet says the meeting is not in it) instead of going to its destination.
    await page.locator('#btn-background').click();
    const inOneHour = new Date(Date.now() + 3600e3).toISOString();
    const inTwoHours = new Date(Date.now() + 7200e3).toISOString();
    const reminder = await push({
      title: 'Design review starts soon', body: 'Tap to get ready',
      data: { eventId: 'evt-design-review', eventTitle: 'Design review', eventStartTime: inOneHour, eventEndTime: inTwoHours,
        destination: 'tessivane://app/home', notification_type: 'meeting_reminder' } });
    assert.equal(reminder.result?.sent, 1);
    const reminderBanner = page.locator('.banner', { hasText: 'Design review starts soon' });
    await reminderBanner.waitFor({ timeout: 15000 });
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
