// What a recording shows outside the app's screen, in `tessivane` (TESSIVANE_BIN) with Chromium's
// microphone fed a spoken sentence: the Live Activity on the lock screen, the home-screen widget,
// the screen kept on, the battery warnings and the recording's notifications, as the device page
// draws them while the user records, pauses, leaves the app, dismisses the Live Activity and stops.
// A tap on the low-battery banner goes to the home screen while the recording runs on.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { reconnect, waitForDrop } from './lib/host_restart.js';
import { startRealHost } from './lib/real_host.js';
import {
  clock, clockSeconds, pauseAndSummarize, screenText, session, skip, spokenWav, startRecording, swipeDown, tapText, useVoice, waitFor,
  waitForText,
} from './lib/recording_flow.js';

const activity = (page) => page.locator('#live-activity-panel .live-activity');
const widget = (page) => page.locator('#widget-panel .widget');
const screenStatus = (page) => page.locator('[data-testid="screen-status"]').innerText();
const banner = (page, text) => page.locator('#system-layer .banner').filter({ hasText: text });

async function activityShows(page, status) {
  return waitFor(async () => ((await activity(page).getAttribute('data-status').catch(() => null)) === status ? true : null),
    `the Live Activity to show ${status}`);
}
async function widgetShows(page, status) {
  return waitFor(async () => ((await widget(page).getAttribute('data-status')) === status ? true : null),
    `the widget to show ${status}`);
}
// The widget data App left in the app group, as the widget reads it.
function widgetData(dataDir) {
  const file = path.join(dataDir, 'app_group', 'shared_defaults.json');
  if (!fs.existsSync(file)) return null;
  const text = JSON.parse(fs.readFileSync(file, 'utf8')).recordingWidgetData;
  return typeof text === 'string' ? JSON.parse(text) : null;
}
// The full-screen recording view is the one with the live transcript's switch.
const fullScreen = async (page) => (await screenText(page)).includes('Live Transcription');
// The device panel's battery controls; the status bar shows the host's answer.
async function setBattery(page, level, charging) {
  await page.locator('#rng-battery').fill(String(level));
  await page.locator('#chk-charging').setChecked(charging);
  const shown = `${level}%${charging ? ' ⚡' : ''}`;
  await waitFor(async () => ((await page.locator('#battery').innerText()) === shown ? true : null), `the battery at ${shown}`);
}

describe('a recording outside the app', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('Live Activity, widget, keep-awake, battery warnings and notifications follow the recording', { timeout: 240000 }, async (t) => {
    const { host, page } = await session(t, {
      flags: { low_battery_recording_warning: true },
      deviceStore: { permissions: { notification: 'granted' }, battery: { level: 8, charging: false } },
    });
    assert.match(await widget(page).innerText(), /Tap to Record/);
    assert.equal(await screenStatus(page), 'auto-lock');
    assert.equal(await page.locator('#battery').innerText(), '8%');

    // Recording: the Live Activity counts, the widget counts, the screen stays on, and the battery
    // at 8 % warns in the app.
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await activityShows(page, 'recording');
    await widgetShows(page, 'recording');
    await waitFor(async () => ((await screenStatus(page)) === 'kept on' ? true : null), 'the screen to be kept on');
    assert.deepEqual(widgetData(host.dataDir), { status: 'recording', duration: 0 });
    await waitForText(page, 'Battery low (8%). Save your recording soon to avoid losing it.');
    const a0 = clockSeconds(await activity(page).locator('.la-time').innerText());
    await waitFor(async () => (clockSeconds(await activity(page).locator('.la-time').innerText()) >= a0 + 2 ? true : null),
      'the Live Activity timer to run');
    assert.match(await activity(page).innerText(), /Tessivane\s+Recording/);
    await screenshot(page, 'recording-host-recording.png');

    // Paused: both show the time the app paused at; the screen may sleep.
    await tapText(page, 'Pause');
    await waitForText(page, 'Resume');
    const pausedAt = await clock(page);
    await activityShows(page, 'paused');
    await widgetShows(page, 'paused');
    assert.equal(clockSeconds(await activity(page).locator('.la-time').innerText()), pausedAt);
    assert.equal(clockSeconds(await widget(page).locator('.widget-time').innerText()), pausedAt);
    assert.match(await activity(page).innerText(), /Paused[\s\S]*Resume/);
    assert.deepEqual(widgetData(host.dataDir), { status: 'paused', duration: pausedAt });
    await waitFor(async () => ((await screenStatus(page)) === 'auto-lock' ? true : null), 'the screen lock to be released');

    // The recording screen swiped away, then the app left while paused: the paused notification,
    // whose tap brings the app back on the recording screen.
    await swipeDown(page, page.locator('#app-screen').getByText(/^\d\d:\d\d$/).first());
    await waitFor(async () => ((await fullScreen(page)) ? null : true), 'the recording screen to close');
    await page.click('#btn-background');
    await banner(page, 'Recording Paused').waitFor({ timeout: 15000 });
    assert.match(await banner(page, 'Recording Paused').innerText(), /Tap to resume or finish your recording/);
    await screenshot(page, 'recording-host-paused-notification.png');
    await banner(page, 'Recording Paused').click();
    await waitFor(async () => ((await fullScreen(page)) ? true : null), 'the recording screen from the notification');
    await waitForText(page, 'Resume');
    await tapText(page, 'Resume');
    await activityShows(page, 'recording');
    await widgetShows(page, 'recording');

    // The Live Activity's own buttons pause and resume the recording through its links.
    await activity(page).locator('.la-button').click();
    await activityShows(page, 'paused');
    await waitForText(page, 'Resume');
    await screenshot(page, 'recording-host-activity-paused.png');
    await activity(page).locator('.la-button').click();
    await activityShows(page, 'recording');
    await waitForText(page, 'Pause');

    // Out of sight while recording: the Live Activity stands for the recording, no notification;
    // once the user dismisses it, the ongoing notification comes instead.
    await page.click('#btn-background');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await banner(page, 'Recording in progress').count(), 0, 'no notification beside the Live Activity');
    await activity(page).locator('.la-dismiss').click();
    await waitFor(async () => ((await activity(page).count()) === 0 ? true : null), 'the Live Activity to go');
    await banner(page, 'Recording in progress').waitFor({ timeout: 15000 });
    assert.match(await banner(page, 'Recording in progress').innerText(), /Recording in progress - \d\d:\d\d[\s\S]*Tap to return to app/);
    await screenshot(page, 'recording-host-ongoing-notification.png');

    // The battery runs down to 4 % out of sight: the critical notification.
    await setBattery(page, 4, true);
    await banner(page, 'Battery Critical - Save Recording').waitFor({ timeout: 45000 });
    assert.match(await banner(page, 'Battery Critical').innerText(), /Your phone battery is at 4%/);
    await screenshot(page, 'recording-host-battery-critical.png');

    // Back in the app the ongoing notification is withdrawn; stopping ends the widget's recording.
    await page.click('#btn-foreground');
    await waitFor(async () => {
      const list = await page.evaluate(() => window.tessivane.notifications.entries.map((e) => e.id));
      return list.includes(1) ? null : true;
    }, 'the ongoing notification to be withdrawn');
    await waitFor(async () => ((await screenStatus(page)) === 'kept on' ? true : null), 'the screen kept on again');
    await pauseAndSummarize(page, 'recording-host-stopped.png');
    await widgetShows(page, 'stopped');
    assert.match(await widget(page).innerText(), /Tap to Record/);
    assert.deepEqual(widgetData(host.dataDir), { status: 'stopped', duration: 0 });
    assert.equal(await activity(page).count(), 0);
    assert.equal(await screenStatus(page), 'auto-lock');
  });

  test('a host killed while recording leaves no Live Activity or widget showing a recording', { timeout: 180000 }, async (t) => {
    const { host, page } = await session(t);
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await activityShows(page, 'recording');
    await widgetShows(page, 'recording');
    const exited = new Promise((r) => host.child.once('exit', r));
    host.child.kill('SIGKILL');
    await exited;
    await waitForDrop(page);
    const again = await startRealHost({ dataDir: host.dataDir, port: Number(new URL(host.url).port) });
    t.after(() => again.stop());
    await reconnect(page);
    await waitFor(async () => ((await activity(page).count()) === 0 ? true : null), 'the stale Live Activity to go');
    await widgetShows(page, 'stopped');
    await screenshot(page, 'recording-host-after-kill.png');
  });

  test('a reloaded device page draws the Live Activity, the widget and the screen lock again', { timeout: 180000 }, async (t) => {
    const { page } = await session(t);
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await activityShows(page, 'recording');
    const id = await activity(page).getAttribute('data-activity');
    await page.reload();
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await activityShows(page, 'recording');
    assert.equal(await activity(page).getAttribute('data-activity'), id, 'the same activity');
    await widgetShows(page, 'recording');
    await waitFor(async () => ((await screenStatus(page)) === 'kept on' ? true : null), 'the screen kept on after the reload');
  });

  test('a tap on the low-battery banner goes home and leaves the recording running', { timeout: 180000 }, async (t) => {
    const { page } = await session(t, {
      flags: { low_battery_recording_warning: true },
      deviceStore: { battery: { level: 8, charging: false } },
    });
    await startRecording(page);
    await waitForText(page, 'Summarize');
    const warning = 'Battery low (8%). Save your recording soon to avoid losing it.';
    await waitForText(page, warning);
    assert.ok(await fullScreen(page), 'the banner stands over the recording screen');
    await tapText(page, warning);
    await waitFor(async () => ((await fullScreen(page)) ? null : true), 'the recording screen to close', 10000);
    await waitFor(async () => ((await screenText(page)).includes(warning) ? null : true), 'the banner to go', 10000);
    await screenshot(page, 'recording-host-battery-banner-home.png');
    const home = await screenText(page);
    assert.ok(home.includes('Create Your First Summary'), `the home screen: ${home}`);
    await activityShows(page, 'recording');
  });
});
