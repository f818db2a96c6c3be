// A new user's first recording, in `tessivane` (TESSIVANE_BIN) with Chromium's microphone fed a
// spoken sentence and pausing off: the Summarize button asks for the data-protection consent first
// and then for the "Summarize recording?" confirmation, the recording running behind both until
// the confirmation; the note is made. The live transcript's switch needs that consent: it is not
// offered on the first recording and is offered on the next one, without a restart. A finished
// recording's note opens by itself.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import {
  QUICK_NOTES, backendNotes, clock, screenText, session, skip, spokenWav, startRecording, tapText, useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';
import { backFromNewNote, closeNotificationSheet, notificationSheetTitle } from './lib/app_page.js';

describe('a first recording', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('consent, then confirmation, then the note; the next recording offers the live transcript', { timeout: 150000 }, async (t) => {
    const { host, page } = await session(t, { pauseEnabled: false, flags: QUICK_NOTES, prefs: { data_protection_consent_agreed: false } });
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'the clock to reach 2 s');
    assert.ok(!(await screenText(page)).includes('Live Transcription'), 'no live transcript before the consent');

    await tapText(page, 'Summarize');
    await waitForText(page, 'Agree and Continue');
    const atConsent = await clock(page);
    await screenshot(page, 'first-recording-consent.png');
    await tapText(page, 'Agree and Continue');
    await waitForText(page, 'Summarize recording?');
    await screenshot(page, 'first-recording-confirmation.png');
    // The recording ran on behind the consent sheet and runs on behind the confirmation.
    await waitFor(async () => ((await clock(page)) > atConsent ? true : null), 'the clock to run behind the dialogs');
    await tapText(page, 'Submit');
    await waitFor(async () => (/^Summarize$/m.test(await screenText(page)) ? null : true), 'the recording screen closed', 15000, 100);
    await waitFor(() => (backendNotes(host.dataDir).length === 1 ? true : null), 'the note in the back end', 60000, 200);
    await backFromNewNote(page);

    // The next recording, same run: the switch is offered.
    await tapText(page, (await page.locator('#app-screen').getByText('Recording', { exact: true }).count()) > 0 ? 'Recording' : 'Record');
    const allow = page.getByText('Allow', { exact: true });
    if (await allow.isVisible().catch(() => false)) await allow.click();
    await waitFor(async () => (await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).count()) > 0, 'the recording clock');
    if (!(await screenText(page)).includes('Summarize')) await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).last().click();
    await waitForText(page, 'Live Transcription');
    await screenshot(page, 'first-recording-second-offers-live-transcript.png');
  });
});

describe('a finished recording', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('opens its note by itself once the note is made', { timeout: 150000 }, async (t) => {
    const { host, page } = await session(t, { pauseEnabled: false, flags: QUICK_NOTES });
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'the clock to reach 2 s');
    await tapText(page, 'Summarize');
    await waitForText(page, 'Summarize recording?');
    await tapText(page, 'Submit');
    await waitFor(() => (backendNotes(host.dataDir).length === 1 ? true : null), 'the note in the back end', 60000, 200);
    // The notifications may be asked for first; then the note's page opens without a tap.
    // Its page, done or still processing (a busy machine opens it before the back end is done).
    const opened = (t) => (t.includes('Add to folder') && t.includes('Transcript')) || t.includes('Did you know?');
    await waitFor(async () => {
      const text = await screenText(page);
      return text.includes(notificationSheetTitle) || opened(text) ? true : null;
    }, 'the note page or the notification question', 30000);
    if ((await screenText(page)).includes(notificationSheetTitle)) await closeNotificationSheet(page);
    await waitFor(async () => (opened(await screenText(page)) ? true : null), 'the note page', 30000);
    assert.ok(!(await screenText(page)).includes('Create Your First Summary'), 'the home page is behind the note page');
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'first-recording-note-opened.png');
  });
});
