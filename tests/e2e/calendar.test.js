// The calendar tab against the real back end: a calendar connected through the provider's consent
// page, which the app takes up without the user coming back to it; an event added on the
// provider's page shows in the tab, and its sheet shows the brief from an earlier note and leads
// to the online-meeting tutorial; the calendar settings sheet lists the account; a bot sent from
// the sheet of a meeting starting now shows on the notes list, titled after the event, and in the
// active sessions sheet, goes through its statuses, and the meeting becomes a finished note made
// from the room's spoken audio; auto-join sends a bot to an event starting soon; a tapped
// meeting reminder opens the same sheet as the meeting's tile, as wide as the screen; a meeting
// link pasted in Import → Online Meeting gets its bot, and one the bot cannot join says so. The
// back end's bots move one status every three seconds here.
import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { missingRealHost } from './lib/real_host.js';
import { waitFor } from './lib/recording_flow.js';
import { appIdToken, belowStatusBar, closeNotificationSheet, createTextNote, dragVertically, guestApp, post, screenText, startBackend, tapExactControl, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// Waits until the screen shows one of the texts.
async function waitForAny(page, texts, timeout = 30000) {
  await page.waitForFunction((ts) => ts.some((t) => document.querySelector('#app-screen')?.innerText.includes(t)), texts, { timeout })
    .catch(async (e) => {
      throw new Error(`none of ${texts.join(', ')} showed; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
    });
}

// A POSIX time zone whose local time is now between 11:30 and 12:30 ("MID-5" is five hours ahead
// of UTC).
function middayZone() {
  const now = new Date();
  const ahead = Math.round(12 - now.getUTCHours() - now.getUTCMinutes() / 60);
  return `MID${ahead >= 0 ? '-' : '+'}${Math.abs(ahead)}`;
}

// Waits until the element of `locator` is labelled `label`.
const waitForLabel = (locator, label) =>
  waitFor(async () => (await locator.getAttribute('aria-label')) === label, `an element labelled "${label}"`, 20000, 100);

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

// Pulls the calendar tab down from its top, which reloads it.
async function pullToRefresh(page) {
  const box = await page.locator('#app-screen').boundingBox();
  await dragVertically(page, box.x + box.width / 2, box.y + 200, box.y + 420);
}

// Closes the sheet on top by its close button.
async function closeSheet(page) {
  await page.locator('#app-screen span[style*="x.svg"]').last().click();
}

// The widths of the sheet titled `title` (its panel: the nearest box above the title with rounded
// corners) and of the screen.
async function sheetWidth(page, title) {
  return page.evaluate((title) => {
    const screen = document.querySelector('#app-screen');
    const label = [...screen.querySelectorAll('[data-type="text"]')].reverse().find((e) => e.innerText.trim() === title);
    let panel = label;
    while (panel && panel !== screen && getComputedStyle(panel).borderTopLeftRadius === '0px') panel = panel.parentElement;
    return { sheet: panel && panel !== screen ? panel.getBoundingClientRect().width : 0, screen: screen.getBoundingClientRect().width };
  }, title);
}

// The box of the sheet titled `title` (its panel, found as in sheetWidth) and of the screen.
async function sheetBox(page, title) {
  return page.evaluate((title) => {
    const screen = document.querySelector('#app-screen');
    const label = [...screen.querySelectorAll('[data-type="text"]')].reverse().find((e) => e.innerText.trim() === title);
    let panel = label;
    while (panel && panel !== screen && getComputedStyle(panel).borderTopLeftRadius === '0px') panel = panel.parentElement;
    const box = (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height }; };
    return { sheet: panel && panel !== screen ? box(panel) : null, screen: box(screen) };
  }, title);
}

// The box of the spinner on the row showing `label`, of the row's card (its nearest box with a
// border), and whether the spinner is drawn inside the card.
async function spinnerInCard(page, label) {
  await page.locator('#app-screen [data-type="progress"]').first().waitFor({ timeout: 10000 });
  return page.evaluate((label) => {
    const screen = document.querySelector('#app-screen');
    const text = [...screen.querySelectorAll('[data-type="text"]')].find((e) => e.innerText.trim() === label);
    let card = text;
    while (card && card !== screen && getComputedStyle(card).borderTopWidth === '0px') card = card.parentElement;
    const spinner = card?.querySelector('[data-type="progress"]');
    if (!spinner || card === screen) return { inside: false };
    const r = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, top: b.top, right: b.right, bottom: b.bottom }; };
    const s = r(spinner), c = r(card);
    return { inside: s.left >= c.left && s.right <= c.right && s.top >= c.top && s.bottom <= c.bottom, spinner: s, card: c };
  }, label);
}

// Whether a text element reading `text` lies on the phone's screen (not on a page of the home
// laid out beside the one shown).
async function onScreen(page, text) {
  return page.evaluate((text) => {
    const screen = document.querySelector('#app-screen').getBoundingClientRect();
    return [...document.querySelectorAll('#app-screen [data-type="text"]')].some((e) => {
      if (e.innerText.trim() !== text) return false;
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.left >= screen.left && r.right <= screen.right;
    });
  }, text);
}

// The elapsed time beside a bot card's status title, once the card shows one: its text and the
// digit style the page drew it in.
async function elapsedBeside(page, title) {
  const handle = await page.waitForFunction((title) => {
    const screen = document.querySelector('#app-screen');
    const texts = [...screen.querySelectorAll('[data-type="text"]')];
    const label = texts.find((e) => e.innerText.trim() === title);
    if (!label) return null;
    // The status row holds the title (in its flexible box), the pulsing dot and the time.
    let row = label.parentElement;
    while (row && row !== screen && !texts.some((e) => e !== label && row.contains(e))) row = row.parentElement;
    const time = row && row !== screen && texts.find((e) => row.contains(e) && /^\d+:\d\d(:\d\d)?$/.test(e.innerText.trim()));
    return time ? { text: time.innerText.trim(), digits: getComputedStyle(time).fontVariantNumeric } : null;
  }, title, { timeout: 30000 });
  return handle.jsonValue();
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
  let token;  // the user's ID token, taken once: the app's kept sign-in moves on after that
  before(async () => {
    process.env.TESS_MEETING_BOT_STEP_SECONDS = '3';
    // The calendar tab lists today's events. The host, its back end and the browser run at midday
    // of a time zone chosen for now, so that an event due in half an hour is today's at whatever
    // time the suite runs (at 23:50 it would be tomorrow's).
    process.env.TZ = middayZone();
    backendUrl = await startBackend(cleanups, [], (data) => writeBackendFlags(data, backendFlags({ is_calendar_enabled: true, 'desktop-meeting-brief': true })));
    ({ host, page } = await guestApp(cleanups, backendUrl));
    await waitForText(page, 'Create Your First Summary');
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  // Adds an event on the provider's calendar page (its form, posted with the provider's session).
  async function addEvent(title, startsInMinutes, attendees = '') {
    const answer = await provider.context().request.post(`${backendUrl}/calendar-provider/calendar`, {
      form: { action: 'add', title, startsInMinutes: String(startsInMinutes), durationMinutes: '30', room: '1', attendees },
      maxRedirects: 0,
    });
    assert.equal(answer.status(), 303);
    await provider.goto(`${backendUrl}/calendar-provider/calendar`);
    await provider.locator('.event b', { hasText: title }).waitFor({ timeout: 10000 });
  }

  test('connect, read an event sheet and its brief, manage the calendar, send a bot, and get the meeting note', { timeout: 300000 }, async () => {
    token = await appIdToken(host, backendUrl);
    await createTextNote(backendUrl, token, 'Launch checklist',
      'The launch needs release notes, a tested calendar integration and a budget review.');

    await tapExactControl(page, 'Calendar');
    await waitForText(page, 'Sync Your Calendar');
    await waitForText(page, 'Google Calendar');
    await waitForText(page, 'Or, record by link');
    await screenshot(page, 'calendar-01-connect.png');

    // The consent page opens in the browser; the provider's row waits with a spinner inside its card.
    const opened = page.context().waitForEvent('page');
    await tapText(page, 'Google Calendar');
    provider = await opened;
    await provider.waitForSelector('#allow');
    await saveScreenshot(provider, 'calendar-02-consent.png');
    const spinner = await spinnerInCard(page, 'Google Calendar');
    await screenshot(page, 'calendar-02-connecting.png');
    assert.ok(spinner.inside, `the spinner ${JSON.stringify(spinner.spinner)} leaves its card ${JSON.stringify(spinner.card)}`);
    // After "Allow" the page says the calendar is connected and links back to the app; the app
    // takes up the new calendar by itself, without the user coming back to it.
    await provider.click('#allow');
    await provider.locator('#outcome', { hasText: 'Google Calendar is connected' }).waitFor({ timeout: 10000 });
    assert.match(await provider.locator('#return').getAttribute('href'), /^tessivane:\/\/calendar\?calendar_connection_success=true&integration_id=/);
    await saveScreenshot(provider, 'calendar-02-connected.png');
    await waitForText(page, 'No Upcoming Meetings', 15000);
    // A second after the first reload with a connected calendar the app asks for notifications
    // in its own sheet (once a run): turned down here.
    assert.ok(await closeNotificationSheet(page, 10000), 'the notification permission sheet after the connection');
    await waitForText(page, 'me@google.example');
    await waitForText(page, 'Record by Link');

    await addEvent('Launch planning', 30);
    await saveScreenshot(provider, 'calendar-03-provider-page.png');
    await pullToRefresh(page);
    // The mouse's drag pulls the list and selects none of the screen's text.
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '', 'text selected by the drag');
    await waitForText(page, 'Launch planning');
    await screenshot(page, 'calendar-04-tab.png');

    // The meeting's sheet: when it starts, its brief from the earlier note, and auto-join for it.
    await tapText(page, 'Launch planning');
    await waitForText(page, 'Upcoming Meeting');
    await waitForAny(page, ['Starts in 29 minutes', 'Starts in 30 minutes']);
    await waitForText(page, 'Meeting brief', 20000);
    await waitForText(page, 'Launch checklist');  // the brief cites the earlier note
    await waitForText(page, 'Auto-join with bot');
    // The meeting's times follow the device's clock: its locale (en-US) reads them on 12 hours.
    assert.match(await screenText(page), /\b\d{1,2}:\d{2} [AP]M - \d{1,2}:\d{2} [AP]M\b/, 'the sheet shows a 12-hour time range');
    // The event's auto-join switch is a button with its microphone thumb.
    const eventSwitch = page.locator('#app-screen [aria-label^="button, toggle "]').last();
    assert.match(await eventSwitch.getAttribute('aria-label'), /^button, toggle off, Auto-join disabled for this meeting$/);
    assert.equal(await eventSwitch.locator('span[style*="microphone"]').count(), 1, 'the switch\'s thumb carries a microphone');
    await screenshot(page, 'calendar-05-event-sheet.png');
    // Its "Learn how it works" opens the online-meeting tutorial at the host admitting the bot.
    // (The tutorial plays on by itself, a page every few seconds: from its first page it would
    // take longer than this to get there.)
    await tapText(page, 'Learn how it works');
    await waitForText(page, 'admit it to the meeting', 2500);
    await screenshot(page, 'calendar-05-tutorial.png');
    await page.locator('#app-screen span[style*="bold/x.svg"]').last().click();
    await waitForTextGone(page, 'admit it to the meeting');
    await waitForText(page, 'Upcoming Meeting');
    // The tall sheet still starts below the status bar.
    const sheetTitle = page.locator('#app-screen').getByText('Upcoming Meeting', { exact: true }).last();
    assert.ok(await belowStatusBar(page, sheetTitle) >= 0, `the sheet's title ${-(await belowStatusBar(page, sheetTitle))} px under the status bar`);
    await closeSheet(page);
    await waitForTextGone(page, 'Upcoming Meeting');

    // The calendar settings: the account under its provider, the other provider to connect, and
    // the automatic summary sharing.
    await tapText(page, 'me@google.example');
    await waitForText(page, 'Calendar Settings');
    await waitForText(page, 'Auto Join Meetings');
    await waitForText(page, 'Outlook Calendar');
    await waitForText(page, 'Share Summary as Email');
    await screenshot(page, 'calendar-06-settings.png');
    // The sheet opens at the full height below the status bar; dragged by its header it rests at
    // half the screen.
    const full = await sheetBox(page, 'Calendar Settings');
    const bar = await page.locator('#status-bar').boundingBox();
    assert.ok(full.sheet && Math.abs(full.sheet.top - (bar.y + bar.height)) <= 2, `the open sheet's top ${full.sheet?.top}, the status bar's bottom ${bar.y + bar.height}`);
    const titleBox = await page.locator('#app-screen').getByText('Calendar Settings', { exact: true }).last().boundingBox();
    await dragVertically(page, titleBox.x + titleBox.width / 2, titleBox.y + 5, titleBox.y + 5 + full.sheet.height * 0.5);
    await waitFor(async () => {
      const half = await sheetBox(page, 'Calendar Settings');
      return half.sheet && Math.abs(half.sheet.height - full.sheet.height * 0.5) <= full.sheet.height * 0.03 ? half : null;
    }, 'the sheet resting at half its height', 5000, 100);
    await screenshot(page, 'calendar-06-settings-half.png');
    await closeSheet(page);
    await waitForTextGone(page, 'Calendar Settings');

    // A meeting starting now: its sheet sends the bot, whose card shows on the notes list.
    // Recordings slides in beside Upcoming, which leaves the screen; Upcoming slides back.
    await tapExactControl(page, 'Recordings');
    await waitFor(async () => !(await onScreen(page, 'Launch planning')) || null, 'the upcoming page off screen', 5000, 100);
    await screenshot(page, 'calendar-06-recordings.png');
    await tapExactControl(page, 'Upcoming');
    await waitFor(async () => (await onScreen(page, 'Launch planning')) || null, 'the upcoming page back on screen', 5000, 100);

    await addEvent('Team sync', 0, 'bo@example.org');
    await pullToRefresh(page);
    await waitForText(page, 'Team sync');
    await tapText(page, 'Team sync');
    await waitForText(page, 'Meeting in Progress');
    // The sheet's own button, once the event's details have come (until then the sheet holds a
    // spinner, and the only "Send Bot" is the event row's under the sheet).
    await page.locator('#app-screen [role="dialog"]').last().locator('[data-id]')
      .filter({ hasText: /^\s*Send Bot\s*$/ }).last().click({ timeout: 60000 });
    await agreeIfAsked(page);
    await waitForAny(page, ['Joining the Meeting', 'In the Waiting Room']);
    // The sheet closes on the back end's answer, unless the bot showed up in it first (its status
    // then takes the send button's place).
    // (The calendar tab, laid out beside the notes, holds the event's "Meeting in Progress" too: the
    // sheet is told by its close button.)
    // The sheet may close on the back end's answer between the look and the tap: either way it is gone.
    // (The calendar's Recordings page, laid out beside Upcoming, may hold a cross icon of its own
    // off the screen, and once the app has gone to the notes tab the calendar's crosses lie under
    // it: only the crosses on screen and on top count.)
    const crossesOnScreen = () => page.evaluate(() => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      return [...document.querySelectorAll('#app-screen span[style*="x.svg"]')].filter((e) => {
        const r = e.getBoundingClientRect();
        if (!(r.width > 0 && r.left >= screen.left && r.right <= screen.right)) return false;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!hit && (hit === e || e.contains(hit) || (hit.contains(e) && hit !== document.querySelector('#app-screen')));
      }).length;
    });
    const closeButton = page.locator('#app-screen span[style*="x.svg"]');
    if (await crossesOnScreen() > 0) {
      await screenshot(page, 'calendar-07-sheet-bot-status.png');
      await closeButton.last().click({ timeout: 5000 }).catch(() => {});
      await waitFor(async () => (await crossesOnScreen()) === 0 || null, 'the sheet closed', 15000, 100);
    }
    await waitForText(page, 'Online Meeting Sessions');
    await waitForAny(page, ['Joining the Meeting', 'In the Waiting Room', 'Recording in Progress']);
    // The home has turned to the notes, its body with the title: the session's card is on screen.
    await waitFor(async () => (await onScreen(page, 'Online Meeting Sessions')) || null, 'the notes page on screen', 5000, 100);
    assert.ok(await onScreen(page, 'Notes'), 'the title reads Notes');
    // The bot sent from the event carries the event's title.
    await waitForText(page, 'Team sync');
    await screenshot(page, 'calendar-07-bot-card.png');

    // The bots in a meeting, from the meeting-link sheet's banner: each can be ended there.
    await tapExactControl(page, 'Calendar');
    await tapText(page, 'Record by Link');
    await waitForText(page, '1 Active Session');
    await tapText(page, '1 Active Session');
    await waitForText(page, 'End Session');
    await screenshot(page, 'calendar-08-active-sessions.png');
    await closeSheet(page);
    await waitForTextGone(page, 'End Session');
    await closeSheet(page);

    await tapExactControl(page, 'Notes');
    await waitForText(page, 'Recording in Progress', 40000);
    await screenshot(page, 'calendar-09-bot-recording.png');
    await waitForText(page, "We're Almost There", 90000);

    // The meeting's note, finished by the processor from the room's audio, titled after the event.
    await waitForText(page, 'Team sync', 30000);
    assert.ok(!(await screenText(page)).includes('Google Meet -'), 'the note is titled after the event, not the link');
    // A note still being made may not open yet: tapped again until its page is open (which of the
    // room's words the recogniser heard differs from machine to machine: the page is known by its
    // meeting's own button).
    const words = ['View Attendees & Share'];
    const deadline = Date.now() + 120000;
    for (;;) {
      // The note's card on the notes list, which shows its length (the bot's card and the
      // calendar's tile of the event bear the same title).
      const at = await page.evaluate(() => {
        const screen = document.querySelector('#app-screen').getBoundingClientRect();
        for (const e of document.querySelectorAll('#app-screen [data-type="text"]')) {
          if (e.innerText.trim() !== 'Team sync') continue;
          const r = e.getBoundingClientRect();
          if (r.width === 0 || r.left < screen.left || r.right > screen.right || r.top < screen.top || r.bottom > screen.bottom) continue;
          let card = e;
          for (let i = 0; i < 4 && card.parentElement; i++) card = card.parentElement;
          if (/\d+ min/.test(card.innerText)) return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }
        return null;
      });
      if (at) await page.mouse.click(at.x, at.y);
      try {
        await waitForAny(page, words, 5000);
        break;
      } catch (e) {
        if (Date.now() > deadline) throw e;
      }
    }
    await screenshot(page, 'calendar-10-meeting-note.png');
    assert.match(await screenText(page), /Team sync/);

    // The summary e-mailed to an attendee of the event from the note's attendee sheet: the share
    // is logged as tried and as done, and the row then reads as shared.
    await tapText(page, 'View Attendees & Share');
    await waitForText(page, 'bo@example.org');
    await screenshot(page, 'calendar-10-attendees.png');
    await tapExactControl(page, 'Share');
    await waitForText(page, 'Summary sent.', 20000);
    await waitForText(page, 'Shared', 20000);
    await screenshot(page, 'calendar-10-attendee-shared.png');
    const logged = () => fs.readFileSync(path.join(host.dataDir, 'app', 'cloud', 'analytics.jsonl'), 'utf8').split('\n')
      .filter(Boolean).map((l) => JSON.parse(l)).filter((l) => l.op === 'logEvent');
    let result;
    for (let i = 0; i < 50 && !result; i++) {
      result = logged().find((e) => e.name === 'attendees_manual_share_result');
      if (!result) await page.waitForTimeout(200);
    }
    assert.ok(logged().some((e) => e.name === 'attendees_manual_share_attempt'), 'the share attempt is logged');
    assert.equal(String(result?.parameters?.success), 'true', `the share's result is logged: ${JSON.stringify(result?.parameters)}`);
    await closeSheet(page);
  });

  test('auto-join sends a bot to an event starting soon', { timeout: 120000 }, async () => {
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://navigate?route=home' }));
    await tapExactControl(page, 'Calendar');
    await tapText(page, 'me@google.example');
    await waitForText(page, 'Auto Join Meetings');
    // The row's switch (the app's own, labelled "switch on" or "switch off"): the one in the
    // innermost element that holds both the row's title and a switch.
    const switchOf = (scope) => scope.locator('[aria-label^="switch "]');
    const row = page.locator('#app-screen [data-id]').filter({ has: page.getByText('Auto Join Meetings', { exact: true }) })
      .filter({ has: switchOf(page) }).last();
    const autoJoin = switchOf(row);
    await waitForLabel(autoJoin, 'switch off');
    await autoJoin.click();
    await agreeIfAsked(page);
    await waitForLabel(autoJoin, 'switch on');
    await closeSheet(page);
    await waitForTextGone(page, 'Calendar Settings');
    // The event's tile follows the setting with its own switch.
    const tile = page.locator('#app-screen [data-id]').filter({ has: page.getByText('Launch planning', { exact: true }) })
      .filter({ has: page.locator('[aria-label^="button, toggle "]') }).last();
    await waitForLabel(tile.locator('[aria-label^="button, toggle "]'), 'button, toggle on, Auto-join enabled for this meeting');
    await addEvent('Design review', 1);
    await pullToRefresh(page);
    await waitForText(page, 'Design review');
    await tapExactControl(page, 'Notes');
    // On a busy machine the bot's card can take most of a minute to come.
    await waitForAny(page, ['Joining the Meeting', 'In the Waiting Room', 'Recording in Progress'], 60000);
    await screenshot(page, 'calendar-11-auto-join.png');
  });

  test('a tapped meeting reminder opens the meeting sheet as wide as the screen, as its tile does', { timeout: 90000 }, async () => {
    // The meeting's sheet from its tile: the event's id is in the sheet's opening event, in the
    // app's analytics.
    const analytics = path.join(host.dataDir, 'app', 'cloud', 'analytics.jsonl');
    const openings = () => (fs.existsSync(analytics) ? fs.readFileSync(analytics, 'utf8').split('\n') : [])
      .filter((line) => line.trim())
      .map((line) => JSON.parse(line))
      .filter((line) => line.op === 'logEvent' && line.name === 'meeting_reminder_sheet_opened')
      .map((line) => line.parameters);
    const before = openings().length;
    await tapExactControl(page, 'Calendar');
    await tapText(page, 'Launch planning');
    await waitForText(page, 'Upcoming Meeting');
    await waitForText(page, 'Auto-join with bot');
    for (let i = 0; i < 50 && openings().length === before; i++) await page.waitForTimeout(100);
    const fromTile = openings().slice(before).find((o) => o.source === 'calendar_tile');
    assert.ok(fromTile, 'the sheet opened from the tile is logged');
    const tileWidth = await sheetWidth(page, 'Upcoming Meeting');
    assert.ok(Math.abs(tileWidth.sheet - tileWidth.screen) < 1, `the tile's sheet is ${tileWidth.sheet} wide on a ${tileWidth.screen} screen`);
    await closeSheet(page);
    await waitForTextGone(page, 'Upcoming Meeting');

    // Reminders reach the device once it has registered its token; they show while the app is away.
    await page.evaluate(() => window.tessivane.permissions.set('notification', 'granted'));
    const remind = async (eventId, title) => {
      await page.locator('#btn-background').click();
      const start = new Date(Date.now() + 600e3).toISOString();
      const end = new Date(Date.now() + 2400e3).toISOString();
      let sent = 0;
      for (let i = 0; i < 20 && sent === 0; i++) {
        const answer = await post(`${backendUrl}/functions/sendPushMessage`, { data: {
          title: `${title} starts soon`, body: 'Tap to get ready',
          data: { eventId, eventTitle: title, eventStartTime: start, eventEndTime: end, destination: 'tessivane://app/home', notification_type: 'meeting_reminder' } } }, token);
        sent = answer.result?.sent ?? 0;
        if (sent === 0) await page.waitForTimeout(500);
      }
      assert.equal(sent, 1);
      const banner = page.locator('.banner', { hasText: `${title} starts soon` });
      await banner.waitFor({ timeout: 15000 });
      await banner.click();
    };

    // The same meeting from its reminder: the same sheet, as wide.
    await remind(fromTile.event_id, 'Launch planning');
    await waitForText(page, 'Upcoming Meeting', 15000);
    await waitForText(page, 'Auto-join with bot', 15000);
    const pushWidth = await sheetWidth(page, 'Upcoming Meeting');
    await page.waitForTimeout(400);
    await screenshot(page, 'calendar-12-reminder-sheet.png');
    assert.ok(Math.abs(pushWidth.sheet - pushWidth.screen) < 1, `the reminder's sheet is ${pushWidth.sheet} wide on a ${pushWidth.screen} screen`);
    assert.ok(openings().some((o) => o.source === 'fcm_tap' && o.event_id === fromTile.event_id), 'the reminder\'s sheet is logged as opened from it');
    await closeSheet(page);
    await waitForTextGone(page, 'Upcoming Meeting');

    // A meeting no longer in the calendar: only a short message, still across the whole screen.
    await remind('evt-gone', 'Old planning');
    await waitForText(page, 'This meeting is no longer in your calendar.', 15000);
    const goneWidth = await sheetWidth(page, 'Upcoming Meeting');
    await page.waitForTimeout(400);
    await screenshot(page, 'calendar-13-reminder-sheet-gone.png');
    assert.ok(Math.abs(goneWidth.sheet - goneWidth.screen) < 1, `the message's sheet is ${goneWidth.sheet} wide on a ${goneWidth.screen} screen`);
    await tapExactControl(page, 'OK');
    await waitForTextGone(page, 'Upcoming Meeting');
  });

  test('a meeting link pasted in Import → Online Meeting is recorded, and a link the bot cannot join says so', { timeout: 150000 }, async () => {
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://navigate?route=home' }));
    await tapExactControl(page, 'Notes');
    await page.locator('#app-screen [data-id]', { hasText: /^Import$/ }).last().click();
    await waitForText(page, 'Create New Note');
    await page.locator('#app-screen [data-id]', { hasText: 'Online Meeting' }).last().click();
    await waitForText(page, 'Enter Meeting Link');
    const field = page.locator('#app-screen textarea, #app-screen input').last();

    // A Meet address without a meeting passes the sheet's check, and the back end's refusal shows.
    await field.fill('https://meet.google.com/');
    await page.waitForTimeout(300);
    // (The banner is watched for from the tap on: it may come and go while the consent, given
    // before, is still looked for.)
    await tapExactControl(page, 'Start Recording');
    const refused = waitForText(page, 'Something went wrong', 20000);
    await agreeIfAsked(page);
    await refused;
    await screenshot(page, 'calendar-14-meeting-link-refused.png');

    // A company Zoom meeting's invitation link: the bot goes to it and records it.
    await field.fill('https://us02web.zoom.us/j/85512345678?pwd=abc');
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('wrong link'), null, { timeout: 10000 });
    await tapExactControl(page, 'Start Recording');
    await agreeIfAsked(page);
    await waitForTextGone(page, 'Enter Meeting Link', 20000);
    await waitForText(page, 'Zoom Meeting', 20000);
    await screenshot(page, 'calendar-15-meeting-link-bot.png');
    await waitForText(page, 'Recording in Progress', 60000);
    // The running time is drawn with digits of equal width, so the row does not shift as it counts.
    const elapsed = await elapsedBeside(page, 'Recording in Progress');
    assert.equal(elapsed.digits, 'tabular-nums', `elapsed ${elapsed.text}`);
    await screenshot(page, 'calendar-16-meeting-link-recording.png');
  });

  test('a meeting link sent from the Calendar tab lands on the notes tab with its session card', { timeout: 120000 }, async () => {
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://navigate?route=home' }));
    await tapExactControl(page, 'Calendar');
    await tapText(page, 'Record by Link');
    await waitForText(page, 'Enter Meeting Link');
    await page.locator('#app-screen textarea, #app-screen input').last().fill('https://meet.google.com/kqz-wpth-rvn');
    await page.waitForTimeout(300);
    await tapExactControl(page, 'Start Recording');
    await agreeIfAsked(page);
    await waitForTextGone(page, 'Enter Meeting Link', 20000);
    // The home screen switched to its notes tab, where the new session's card is.
    await waitFor(() => onScreen(page, 'Google Meet - kqz-wpth-rvn'), 'the session card on the notes tab', 20000, 200);
    assert.ok(!(await onScreen(page, 'Record by Link')), 'the calendar tab is no longer shown');
    await screenshot(page, 'calendar-17-link-from-calendar-on-notes.png');

    // A card's three dots open its menu hanging from the button over the card: what follows the
    // card stays where it is.
    // The menu's item is a text of those names that was not on screen before the tap (another
    // card may show one of them as a button of its own).
    // The button is the one tapped, the nearest to where the tap was (another card's may come
    // meanwhile, as its bot starts to join).
    const geometry = (shown = [], button = null) => page.evaluate(([shownBefore, buttonAt]) => {
      const screen = document.querySelector('#app-screen');
      // A tinted icon is drawn as a mask of its picture.
      const all = [...screen.querySelectorAll('[style*="/dots-three.svg"], img[src*="/dots-three.svg"]')];
      const centre = (e) => { const r = e.getBoundingClientRect(); return [(r.left + r.right) / 2, (r.top + r.bottom) / 2]; };
      const off = (e) => Math.hypot(centre(e)[0] - buttonAt[0], centre(e)[1] - buttonAt[1]);
      const dots = buttonAt ? all.sort((a, b) => off(a) - off(b))[0] : all[0];
      const texts = [...screen.querySelectorAll('[data-type="text"]')];
      const where = (e) => { const r = e.getBoundingClientRect(); return `${e.innerText.trim()}@${Math.round(r.left)},${Math.round(r.top)}`; };
      const named = texts.filter((e) => ['Stop Recording', 'Dismiss', 'Retry'].includes(e.innerText.trim()));
      const item = named.find((e) => !shownBefore.includes(where(e)));
      const below = texts.find((e) => e.innerText.trim() === 'Today');
      const box = (e) => { if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
      // Nothing of the card under it shows through the menu: every point of the menu's box hits the menu.
      let onTop = null;
      if (item) {
        let menu = item;
        while (menu && menu !== screen && parseFloat(getComputedStyle(menu).borderTopWidth) < 1) menu = menu.parentElement;
        const r = menu.getBoundingClientRect();
        onTop = true;
        for (let i = 1; i < 10; i++) {
          for (let j = 1; j < 5; j++) {
            const hit = document.elementFromPoint(r.left + (r.width * i) / 10, r.top + (r.height * j) / 5);
            if (!menu.contains(hit)) onTop = false;
          }
        }
      }
      return { button: box(dots), item: box(item), below: box(below), onTop, named: named.map(where) };
    }, [shown, button]);
    // The menu comes with the bot past its start (it has none while dispatching).
    const shut = await waitFor(async () => { const g = await geometry(); return g.button ? g : null; }, 'a card with a menu button', 30000, 100);
    const tapped = [(shut.button.left + shut.button.right) / 2, (shut.button.top + shut.button.bottom) / 2];
    await page.mouse.click(tapped[0], tapped[1]);
    // Open once it stands still (it grows from its button as it opens).
    let last = null;
    const open = await waitFor(async () => {
      const g = await geometry(shut.named, tapped);
      const same = g.item && last?.item && JSON.stringify(g) === JSON.stringify(last);
      last = g;
      return same ? g : null;
    }, 'the menu open', 5000, 100);
    await screenshot(page, 'calendar-18-bot-menu.png');
    assert.deepEqual(open.below, shut.below, 'the list under the card stays in place with the menu open');
    assert.ok(open.item.top >= open.button.bottom - 2 && open.item.top <= open.button.bottom + 40, `the menu hangs from its button ${JSON.stringify(open)}`);
    assert.equal(open.onTop, true, 'nothing covers the menu');
    await page.mouse.click((open.button.left + open.button.right) / 2, (open.button.top + open.button.bottom) / 2);
    await waitFor(async () => ((await geometry(shut.named, tapped)).item ? null : true), 'the menu closed', 5000, 100);
  });
});
