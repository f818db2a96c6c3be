// The onboarding's consent in `tessivane` (TESSIVANE_BIN), as shipped: a new user signs in with a
// Google account and goes through the back end's onboarding page, where "Remind me when notes are
// ready" asks the device for the notification permission and "I agree that Tessivane processes
// my recordings" is ticked. The first recording then offers the live transcript, and its
// Summarize makes the note without the data-protection sheet; after the account signs out and in
// again the consent is still there, and the next recording offers the live transcript too.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launch, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { startRealHost } from './lib/real_host.js';
import { onboardingGone, onboardingShown } from './lib/onboarding_flow.js';
import { backFromNewNote } from './lib/app_page.js';
import { openSettings } from './lib/settings_sheet.js';
import {
  QUICK_NOTES, backendNotes, clock, recordingArgs, screenText, skip, spokenWav, startRecording, tapText, timedTap, useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';

const HOME = 'Create Your First Summary';
const EMAIL = 'dana@example.com';
const CONSENT_SHEET = 'Agree and Continue';

async function signInWithGoogle(page) {
  await waitForText(page, 'Continue with Google');
  await tapText(page, 'Continue with Google');
  const frame = page.frameLocator('[data-testid="identity-frame"]');
  await frame.locator('input[name=email]').fill(EMAIL, { timeout: 20000 });
  await frame.locator('button[type=submit]').click();
}

async function signOut(page) {
  await openSettings(page);
  await tapText(page, 'Account');
  await waitForText(page, EMAIL);
  await tapText(page, 'Sign Out');
  await waitForText(page, 'Your notes synced to the cloud will remain accessible when you sign back in.');
  await tapText(page, 'Sign Out');
}

// Pauses the recording and taps Summarize: the note `count` is made without the consent sheet.
async function summarizeUnasked(page, shot, dataDir, count) {
  await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'the clock to reach 2 s');
  await screenshot(page, `${shot}-recording.png`);
  await timedTap(page, 'Pause', 'Resume');
  await tapText(page, 'Summarize');
  const outcome = await waitFor(async () => {
    if ((await screenText(page)).includes(CONSENT_SHEET)) return 'asked';
    return backendNotes(dataDir).length === count ? 'made' : null;
  }, 'the note in the back end', 60000, 100).catch(async (e) => {
    await screenshot(page, `${shot}-failed.png`);
    throw new Error(`${e.message}; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`);
  });
  await screenshot(page, `${shot}.png`);
  assert.equal(outcome, 'made', 'no consent sheet after the onboarding');
}

describe('the onboarding consent', { skip: skip ?? false }, () => {
  before(async () => {
    useVoice(spokenWav(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'))));
  });

  test('stands for the first recording and after a new sign-in; the reminder asks for notifications', { timeout: 300000 }, async (t) => {
    const host = await startRealHost({
      onboarded: false,
      prepare: async (dir) => {
        await fsp.mkdir(path.join(dir, 'backend'), { recursive: true });
        await fsp.writeFile(path.join(dir, 'backend', 'flags.json'), JSON.stringify(backendFlags(QUICK_NOTES)));
      },
    });
    const browser = await launch({ extraArgs: recordingArgs() });
    t.after(async () => {
      await browser.close();
      await host.stop();
    });
    const { page } = browser;
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await signInWithGoogle(page);

    const frame = await onboardingShown(page);
    await frame.locator('#start').click();
    await frame.locator('[data-question="user_type"] [data-value="professional"]').click();
    await frame.locator('[data-question="occupation"] [data-value="sales"]').click();
    await frame.locator('#questions-next').click();
    await frame.locator('#page-consent.active').waitFor();
    // The reminder asks the device for the notification permission.
    await frame.locator('#notifications').click();
    const prompt = page.getByText('“Tessivane” Would Like to Send You Notifications');
    await prompt.waitFor({ timeout: 20000 });
    await screenshot(page, 'onboarding-consent-reminder.png');
    await page.getByText('Allow', { exact: true }).click();
    await prompt.waitFor({ state: 'detached', timeout: 10000 });
    await frame.locator('#consent').check();
    await screenshot(page, 'onboarding-consent-agreed.png');
    await frame.locator('#consent-next').click();
    await frame.locator('#page-finish.active').waitFor();
    await frame.locator('#finish').click();
    await onboardingGone(page);
    await waitForText(page, HOME, 30000);

    // The first recording offers the live transcript.
    await startRecording(page);
    await waitForText(page, 'Live Transcription', 20000);
    await screenshot(page, 'onboarding-consent-first-recording.png');
    await summarizeUnasked(page, 'onboarding-consent-first-summarize', host.dataDir, 1);
    await backFromNewNote(page);

    // Signed out and in again: the account's answers hold the consent.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
    await page.waitForTimeout(1000);
    await signOut(page);
    await signInWithGoogle(page);
    await waitForText(page, 'Record', 60000);
    // The microphone was allowed before: no prompt this time.
    await page.locator('#app-screen').getByText('Record', { exact: true }).last().click();
    const allow = page.getByText('Allow', { exact: true });
    if (await allow.isVisible().catch(() => false)) await allow.click();
    await waitFor(async () => (await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).count()) > 0, 'the recording clock');
    if (!(await screenText(page)).includes('Summarize')) await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).last().click();
    // The switch needs the stored consent: the account's answers gave it back at the sign-in.
    await waitForText(page, 'Live Transcription', 20000);
    await screenshot(page, 'onboarding-consent-after-sign-in.png');
    const prefs = JSON.parse(await fsp.readFile(path.join(host.dataDir, 'app', 'shared_preferences.json'), 'utf8'));
    assert.equal(prefs.data_protection_consent_agreed, true);
  });
});
