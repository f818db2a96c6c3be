// The phone's surfaces drawn by the widget extension (`glancebay`) in `tessivane` (TESSIVANE_BIN):
// the home-screen widget's taps start, pause and resume a recording and it shows the recording's
// clock; the Control in the control centre starts one; the Live Activity's button pauses it.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { clockSeconds, session, skip, spokenWav, useVoice, waitFor, waitForText } from './lib/recording_flow.js';

const widget = (page) => page.locator('#widget-panel .widget');
const activity = (page) => page.locator('#live-activity-panel .live-activity');
async function widgetShows(page, status) {
  try {
    return await waitFor(async () => ((await widget(page).getAttribute('data-status').catch(() => null)) === status ? true : null),
      `the widget to show ${status}`, 30000);
  } catch (e) {
    await screenshot(page, `widgets-failed-${status}.png`);
    throw new Error(`${e.message}; the log: ${(await page.evaluate(() => window.tessivane.log.map((l) => l.text).slice(-12).join(' | ')))}`);
  }
}
// The device's own microphone prompt, the first time only.
async function allowMicrophone(page) {
  const allow = page.getByText('Allow', { exact: true });
  await allow.waitFor({ timeout: 15000 }).then(() => allow.click()).catch(() => {});
}

describe('the widget extension', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('the widget starts, pauses and resumes a recording and shows its clock; the Control starts one', { timeout: 240000 }, async (t) => {
    // The microphone was allowed before: a link may start a recording only then.
    const { page } = await session(t, { deviceStore: { permissions: { microphone: 'granted' } } });
    await widget(page).waitFor({ timeout: 15000 });
    assert.match(await widget(page).innerText(), /Tap to Record/);
    assert.match(await widget(page).getAttribute('data-link'), /action=start$/);
    await page.locator('#btn-control-record').waitFor({ timeout: 5000 });

    // Tap to Record: the app records; the widget's clock runs.
    await widget(page).click();
    await allowMicrophone(page);
    await widgetShows(page, 'recording');
    assert.match(await widget(page).getAttribute('data-link'), /action=pause$/);
    const w0 = clockSeconds(await widget(page).locator('.widget-time').innerText());
    await waitFor(async () => (clockSeconds(await widget(page).locator('.widget-time').innerText()) >= w0 + 2 ? true : null),
      'the widget clock to run', 15000);
    await activity(page).waitFor({ timeout: 15000 });
    assert.match(await activity(page).innerText(), /Tessivane\s+Recording/);
    // The island's compact time keeps a frame 42 points wide, right-aligned; on the lock screen at
    // least 8 points stay between the titles and the time, whose changed digits roll in.
    const styleOf = (locator) => locator.evaluate((e) => {
      const s = getComputedStyle(e);
      return { width: s.width, minWidth: s.minWidth, textAlign: s.textAlign };
    });
    const islandTime = await styleOf(page.locator('#island .island-time'));
    assert.equal(islandTime.width, '42px', JSON.stringify(islandTime));
    assert.equal(islandTime.textAlign, 'right');
    assert.equal((await styleOf(activity(page).locator('.cv-spacer'))).minWidth, '8px');
    const lockTime = activity(page).locator('.la-time');
    assert.equal(await lockTime.getAttribute('data-transition'), 'numericTextUp');
    await lockTime.locator('.cv-roll-up').first().waitFor({ timeout: 5000 });
    assert.equal(await page.locator('#island .island-time .cv-roll-up').count(), 0, 'the compact time changes in place');
    await screenshot(page, 'widgets-recording.png');
    // With the app away the island shows the compact presentation: the time in its frame.
    await page.locator('#btn-background').click();
    const shownTime = page.locator('#island .island-time');
    await shownTime.waitFor({ state: 'visible', timeout: 5000 });
    assert.equal(Math.round((await shownTime.evaluate((e) => e.getBoundingClientRect().width))), 42);
    await page.locator('#island').screenshot({ path: await screenshot(page, 'widgets-island.png') });
    await page.locator('#btn-foreground').click();
    await page.waitForTimeout(500);

    // Its tap pauses; the clock stands at the app's time; the next tap resumes.
    await widget(page).click();
    await widgetShows(page, 'paused');
    const pausedAt = clockSeconds(await widget(page).locator('.widget-time').innerText());
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(clockSeconds(await widget(page).locator('.widget-time').innerText()), pausedAt);
    assert.match(await activity(page).innerText(), /Paused[\s\S]*Resume/);
    await screenshot(page, 'widgets-paused.png');
    await widget(page).click();
    await widgetShows(page, 'recording');

    // The Live Activity's button pauses through its link.
    await activity(page).locator('.la-button').click();
    await widgetShows(page, 'paused');

    // Finished in the app; the widget is back to its start.
    await waitForText(page, 'Summarize');
    await page.locator('#app-screen').getByText('Summarize', { exact: true }).last().click();
    await widgetShows(page, 'stopped');
    assert.match(await widget(page).innerText(), /Tap to Record/);

    // The Control in the control centre starts a new recording.
    await page.locator('#btn-control-record').click();
    await widgetShows(page, 'recording');
    await screenshot(page, 'widgets-control-started.png');
  });

  test('for a user never asked, the widget\'s first tap asks for the microphone; without pausing nothing offers a pause', { timeout: 180000 }, async (t) => {
    // No answer stored for the microphone, and pausing off.
    const { page } = await session(t, { pauseEnabled: false });
    await widget(page).waitFor({ timeout: 15000 });
    assert.match(await widget(page).innerText(), /Tap to Record/);
    await widget(page).click();
    // The device's own prompt, as the app's Record button brings it.
    const prompt = page.locator('[data-system="permission-microphone"]');
    await prompt.waitFor({ timeout: 15000 });
    await screenshot(page, 'widgets-first-tap-asks.png');
    await prompt.getByRole('button', { name: 'Allow', exact: true }).click();
    await widgetShows(page, 'recording');
    // A tap on the recording widget opens the recording; there is no pause to offer.
    assert.equal(await widget(page).getAttribute('data-link'), 'tessivanewidget://app/home/recording');
    await activity(page).waitFor({ timeout: 15000 });
    assert.match(await activity(page).innerText(), /Tessivane\s+Recording/);
    assert.equal(await activity(page).locator('.la-button').count(), 0);
    assert.doesNotMatch(await activity(page).innerText(), /Pause/);
    await screenshot(page, 'widgets-recording-without-pause.png');
    // The widget's tap keeps the recording going and shows it.
    await widget(page).click();
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await widget(page).getAttribute('data-status'), 'recording');
    await waitForText(page, 'Summarize');
  });
});
