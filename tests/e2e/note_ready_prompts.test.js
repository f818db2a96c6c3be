// The note page's one-shot prompts in `tessivane` (TESSIVANE_BIN), with Chromium's microphone fed
// a spoken sentence, on an installation that has made two recordings already: the third
// recording's processed note asks whether to learn recording from the home-screen widget, once;
// being the run's one interruption, it leaves the note tools introduction to the next run, where
// the note page shows it once and its button opens the tools. The installation remembers both,
// and a widget the user puts on the home screen is found when the app comes back. After a new user's
// first typed note, the notification sheet comes first and the note page, with its introduction,
// opens once it is closed: the two sheets never lie on top of each other.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { startRealHost } from './lib/real_host.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { closeNotificationSheet, guestApp, notificationSheetTitle, startBackend } from './lib/app_page.js';
import {
  QUICK_NOTES, backendNotes, clock, pauseAndSummarize, screenText, session, skip, spokenWav, startRecording, tapText, useVoice,
  waitFor, waitForText,
} from './lib/recording_flow.js';

const introTitle = 'Get More From Your Notes';
const promptTitle = 'Record from your Home Screen?';

describe('the prompts of a ready note', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('the third recording asks once about the widget; the tools are introduced once per installation',
    { timeout: 300000 }, async (t) => {
      const { host, page } = await session(t, {
        flags: { is_note_tools_intro_enabled: { value: true, payload: true }, ...QUICK_NOTES },
        prefs: { widget_prompt_recording_count: 2 },
      });
      const screen = await page.locator('#app-screen').boundingBox();
      const tapOutside = () => page.mouse.click(screen.x + 15, screen.y + 140);
      const shows = async (text) => (await screenText(page)).includes(text);
      const back = () => page.locator('#app-screen span[style*="caret-left.svg"]').last().click();

      await startRecording(page);
      await waitForText(page, 'Summarize');
      await waitFor(async () => ((await clock(page)) >= 7 ? true : null), 'the sentence recorded once', 60000);
      await pauseAndSummarize(page, 'ready-prompts-summarize.png');
      const note = await waitFor(() => backendNotes(host.dataDir).find((n) => n.state === 'COMPLETED' || n.state === 'ERROR'),
        'the note to be processed', 90000, 200);
      const title = note.title;
      assert.ok(title, 'the processed note has a title');
      // The new note opens by itself, after the question about notifications. Once processed, the
      // note of the third recording asks about the widget. That prompt is the run's one
      // interruption: the tools introduction waits for another run.
      const notePage = (text) => text.includes('Add to folder') && text.includes('Transcript');
      await waitFor(async () => {
        const text = await screenText(page);
        return text.includes(notificationSheetTitle) || notePage(text) ? true : null;
      }, 'the note page or the notification question', 30000);
      if ((await shows(notificationSheetTitle))) await closeNotificationSheet(page);
      await waitFor(async () => (notePage(await screenText(page)) ? true : null), 'the new note page', 30000);
      await waitForText(page, title, 30000);
      await waitForText(page, promptTitle, 30000);
      await waitForText(page, 'Add the Tessivane widget to start a recording in one tap.');
      await screenshot(page, 'ready-prompts-widget-prompt.png');
      await tapText(page, 'Not now');
      await waitFor(async () => ((await shows(promptTitle)) ? null : true), 'the prompt to close');
      assert.ok(!(await shows(introTitle)), 'no introduction in the same run');
      await back();
      await waitForText(page, title);
      await tapText(page, title);
      await page.waitForTimeout(2500);
      assert.ok(!(await shows(promptTitle)), 'the widget prompt does not come back');
      assert.ok(!(await shows(introTitle)));

      // The next run: the note page introduces the tools, and its button opens them.
      await host.stop({ keepData: true });
      const again = await startRealHost({ dataDir: host.dataDir });
      t.after(() => again.stop());
      await page.goto(again.url);
      await waitForText(page, title, 30000);
      await tapText(page, title);
      await waitForText(page, introTitle, 30000);
      await waitForText(page, 'And more...');
      await screenshot(page, 'ready-prompts-note-tools-intro.png');
      assert.ok(!(await shows(promptTitle)));
      await tapText(page, 'See All Tools');
      await waitFor(async () => ((await shows(introTitle)) ? null : true), 'the introduction to close');
      await waitForText(page, 'Quiz');
      await screenshot(page, 'ready-prompts-note-tools.png');
      await page.waitForTimeout(400);
      // The tools sheet takes nine tenths of the screen: its barrier shows above it.
      await page.mouse.click(screen.x + 15, screen.y + 60);
      await waitFor(async () => ((await shows('Quiz')) ? null : true), 'the note tools sheet to close');
      await back();
      await waitForText(page, title);
      await tapText(page, title);
      await page.waitForTimeout(2500);
      assert.ok(!(await shows(introTitle)), 'the introduction does not come back');

      // The installation remembers both, and counted the third recording.
      const stored = () => JSON.parse(fs.readFileSync(path.join(again.dataDir, 'app', 'shared_preferences.json'), 'utf8'));
      const prefs = stored();
      assert.equal(prefs.feature_intro_note_tools_seen, true);
      assert.equal(prefs.widget_prompt_shown, true);
      assert.equal(prefs.widget_prompt_recording_count, 3);

      // The user puts the widget on the home screen; back in the app, the app finds it there.
      assert.notEqual(prefs.widget_installed_local, true);
      await page.locator('#btn-widget-placement').click();
      await page.locator('#btn-widget-placement[data-placed="true"]').waitFor({ timeout: 5000 });
      await page.locator('#btn-background').click();
      await page.waitForTimeout(500);
      await page.locator('#btn-foreground').click();
      await waitFor(() => stored().widget_installed_local === true, 'the app to find the widget', 15000);
    });

  test('after the first typed note the notification sheet comes first, then the note with its introduction',
    { timeout: 120000 }, async () => {
      const cleanups = [];
      try {
        const backendUrl = await startBackend(cleanups, [], (dir) => writeBackendFlags(dir,
          backendFlags({ is_note_tools_intro_enabled: { value: true, payload: true } })));
        const { page } = await guestApp(cleanups, backendUrl);
        const shows = async (text) => (await screenText(page)).includes(text);
        await waitForText(page, 'Create Your First Summary');
        await tapText(page, 'Document & Text');
        await tapText(page, 'Write or Paste Text');
        await page.locator('#app-screen textarea').last().fill('The planning meeting agreed on three goals. Anna should write '
          + 'the release notes before Friday. Ben will check the hiring plan with the managers next week.');
        await tapText(page, 'Summarize');
        await waitForText(page, 'Agree and Continue');
        await tapText(page, 'Agree and Continue');
        await waitForText(page, notificationSheetTitle, 30000);
        // The note is made meanwhile; its page and introduction wait for the sheet.
        await page.waitForTimeout(3000);
        await page.evaluate(() => window.scrollTo(0, 0));
        await screenshot(page, 'ready-prompts-first-text-note-notification.png');
        assert.ok(!(await shows(introTitle)), 'the introduction opened over the notification sheet');
        assert.ok(!(await shows('Does everything look good?')), 'the note page opened over the notification sheet');
        assert.ok(await closeNotificationSheet(page));
        await waitForText(page, introTitle, 30000);
        await page.evaluate(() => window.scrollTo(0, 0));
        await screenshot(page, 'ready-prompts-first-text-note-intro.png');
        assert.ok(!(await shows(notificationSheetTitle)));
      } finally {
        for (const c of cleanups.reverse()) await c();
      }
    });
});
