// A podcast note whose creation failed waits as a pending note in the attention sheet, as a user
// finds it after restarting the app, and its card's Try Again makes the note from its episode.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { findFile, screenText, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// Stops a host and waits until its process is gone, so that nothing it writes on the way out
// lands after the test's own changes to its data folder.
async function stopKeepingData(host) {
  await host.stop({ keepData: true });
  for (let i = 0; i < 100 && host.child.exitCode === null && host.child.signalCode === null; i++) {
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('a pending podcast note', { skip: skip ?? false }, () => {
  test('is made again from its card in the attention sheet', { timeout: 180000 }, async (t) => {
    const first = await startRealHost();
    let second = null;
    const browser = await launch();
    t.after(async () => {
      await browser.close();
      if (second) await second.stop();
      else await first.stop();
    });
    const page = browser.page;
    await page.goto(first.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary');
    await page.waitForTimeout(2000);  // the first start's writes settle
    await stopKeepingData(first);

    // An episode whose note could not be made before the app was closed, kept on the device.
    const prefsFile = findFile(first.dataDir, 'shared_preferences.json');
    assert.ok(prefsFile, 'the app keeps its preferences in its data folder');
    const prefs = JSON.parse(fs.readFileSync(prefsFile, 'utf8'));
    const created = new Date(Date.now() - 5 * 60 * 1000).toISOString().replace('Z', '');
    prefs.pending_notes = JSON.stringify([{
      id: 'pending-podcast-1',
      input: {
        type: 'podcast_episode', audio_url: 'https://podcasts.example/garden-hour/soil.mp3', title: 'Soil and seasons',
        description: 'How the garden soil changes through the year.', podcast_title: 'Garden Hour', duration_seconds: 754,
        publish_date: '2026-11-02T08:00:00.000Z',
      },
      created_at: created, retry_count: 0, is_meeting_recording: false, note_title: 'Soil and seasons',
      error_message: 'deadline-exceeded',
    }]);
    fs.writeFileSync(prefsFile, JSON.stringify(prefs));

    second = await startRealHost({ dataDir: first.dataDir });
    await page.goto(second.url);
    await waitForText(page, '1 note needs attention', 60000);
    await tapText(page, '1 note needs attention');
    await waitForText(page, 'Try Again');
    assert.ok((await screenText(page)).includes('Soil and seasons'), 'the card names the episode');
    await page.waitForTimeout(500);
    await screenshot(page, 'podcast-pending-card.png');

    await page.locator('#app-screen [data-id]', { hasText: 'Try Again' }).last().click();
    // The episode goes to the processing services again: their consent is asked first.
    await waitForText(page, 'Your notes are processed by third-party AI', 30000);
    await page.locator('#app-screen').getByText('Agree and Continue', { exact: true }).last().click();
    await waitForText(page, 'Note created successfully', 60000);
    await waitForTextGone(page, 'needs attention', 30000);
    assert.ok(!(await screenText(page)).includes('Imports are not available'), 'the retry reached the podcast import');
    // (The note's processing then fails on the made-up episode address; its creation is what counts.)
    await screenshot(page, 'podcast-pending-retried.png');
  });
});
