// The calendar tab against the real back end: a calendar connected through the provider's consent
// page; an event added on the provider's page shows in the tab with its brief from an earlier note;
// a bot sent to the event's meeting room goes through its statuses and the meeting becomes a
// finished note with words of the room's spoken audio; auto-join sends a bot to an event starting
// soon. The back end's bots move one status every two seconds here.
import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, screenText, startBackend, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// Waits until the screen shows one of the texts.
async function waitForAny(page, texts, timeout = 30000) {
  await page.waitForFunction((ts) => ts.some((t) => document.querySelector('#app-screen')?.innerText.includes(t)), texts, { timeout })
    .catch(async (e) => {
      throw new Error(`none of ${texts.join(', ')} showed; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
    });
}

// Taps the control whose whole text is `text` (not one that only contains it).
async function tapExact(page, text) {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  await page.locator('#app-screen [data-id]').filter({ hasText: new RegExp(`^\\s*${escaped}\\s*$`) }).last().click();
}

// Agrees to the data-protection sheet when it asks (only the first time).
async function agreeIfAsked(page) {
  const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
  try {
    await agree.waitFor({ timeout: 4000 });
    await agree.click();
  } catch {
    // asked before
  }
}

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

describe('calendar and meeting bots', { skip: skip ?? false }, () => {
  const cleanups = [];
  let page;
  let host;
  let backendUrl;
  let provider;  // the provider's pages, in the browser that consented
  before(async () => {
    process.env.TESS_MEETING_BOT_STEP_SECONDS = '2';
    backendUrl = await startBackend(cleanups, [], (data) => writeBackendFlags(data, backendFlags({ is_calendar_enabled: true, 'desktop-meeting-brief': true })));
    ({ host, page } = await guestApp(cleanups, backendUrl));
    await waitForText(page, 'Create Your First Summary');
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  // Adds an event on the provider's calendar page (its form, posted with the provider's session).
  async function addEvent(title, startsInMinutes) {
    const answer = await provider.context().request.post(`${backendUrl}/calendar-provider/calendar`, {
      form: { action: 'add', title, startsInMinutes: String(startsInMinutes), durationMinutes: '30', room: '1' },
      maxRedirects: 0,
    });
    assert.equal(answer.status(), 303);
    await provider.goto(`${backendUrl}/calendar-provider/calendar`);
    await provider.locator('.event b', { hasText: title }).waitFor({ timeout: 10000 });
  }

  test('connect, see an event with its brief, send a bot, and get the meeting note', { timeout: 150000 }, async () => {
    const token = await appIdToken(host, backendUrl);
    await createTextNote(backendUrl, token, 'Launch checklist',
      'The launch needs release notes, a tested calendar integration and a budget review.');

    await tapExact(page, 'Calendar');
    await waitForText(page, 'Sync Your Calendar');
    await waitForText(page, 'Connect Google Calendar');
    await screenshot(page, 'calendar-01-connect.png');

    // The consent page opens in the browser; its answer returns to the app by the app's link.
    const opened = page.context().waitForEvent('page');
    await tapText(page, 'Connect Google Calendar');
    provider = await opened;
    await provider.waitForSelector('#allow');
    await saveScreenshot(provider, 'calendar-02-consent.png');
    const answered = provider.waitForResponse((r) => r.url().includes('/calendar-provider/authorize') && r.request().method() === 'POST');
    await provider.click('#allow');
    const returnLink = (await answered).headers().location;
    assert.match(returnLink, /^tessivane:\/\/calendar\?calendar_connection_success=true&integration_id=/);
    await page.evaluate((url) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url }), returnLink);
    await waitForText(page, 'No Upcoming Meetings');
    await waitForText(page, 'me@google.example');

    await addEvent('Launch planning', 30);
    await saveScreenshot(provider, 'calendar-03-provider-page.png');
    await tapText(page, 'Refresh');
    await waitForText(page, 'Launch planning');
    await waitForText(page, 'Meeting brief', 20000);
    await waitForText(page, 'Launch checklist');  // the brief cites the earlier note
    await screenshot(page, 'calendar-04-event-and-brief.png');

    await tapText(page, 'Send Bot');
    await agreeIfAsked(page);
    await waitForText(page, 'Joining the Meeting');
    await screenshot(page, 'calendar-05-bot-joining.png');
    await waitForText(page, 'In the Waiting Room', 20000);
    await waitForText(page, 'Recording in Progress', 20000);
    await screenshot(page, 'calendar-06-bot-recording.png');
    await waitForText(page, "We're Almost There", 60000);
    await screenshot(page, 'calendar-07-bot-almost-there.png');

    // The meeting's note, finished by the processor from the room's audio.
    await tapExact(page, 'Notes');
    await waitForText(page, 'Google Meet - meeting-room', 30000);
    // A note still being made may not open yet: tapped again until its page shows the meeting's words.
    const words = ['release notes', 'Friday', 'calendar integration'];
    const deadline = Date.now() + 120000;
    for (;;) {
      await tapText(page, 'Google Meet - meeting-room');
      try {
        await waitForAny(page, words, 5000);
        break;
      } catch (e) {
        if (Date.now() > deadline) throw e;
      }
    }
    await screenshot(page, 'calendar-08-meeting-note.png');
    assert.match(await screenText(page), /release notes|Friday|calendar/i);
  });

  test('auto-join sends a bot to an event starting soon', { timeout: 60000 }, async () => {
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://navigate?route=home' }));
    await tapExact(page, 'Calendar');
    await waitForText(page, 'Auto Join Meetings');
    // The global switch is the first one on the tab.
    await page.locator('#app-screen [data-id]').filter({ hasText: /^\s*Off\s*$/ }).first().click();
    await agreeIfAsked(page);
    await addEvent('Design review', 1);
    await tapText(page, 'Refresh');
    await waitForText(page, 'Design review');
    await waitForAny(page, ['Joining the Meeting', 'In the Waiting Room', 'Recording in Progress'], 20000);
    await screenshot(page, 'calendar-09-auto-join.png');
  });
});
