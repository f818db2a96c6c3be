// A meeting recorded by the meeting bot, in `tessivane` against a stand-alone local back end: the
// bot joins the back end's meeting room, records its spoken audio and leaves a note; that note's
// player loads the recording and plays it from the transcript tab, and the share menu hands the
// recording's file to the share sheet. (What the recogniser heard does not matter here.)
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { waitFor } from './lib/recording_flow.js';
import { appIdToken, guestApp, post, screenText, startBackend, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

// A document of the stand-alone back end's database, or null.
function backendDocument(dataDir, docPath) {
  const out = execFileSync('sqlite3', ['-readonly', path.join(dataDir, 'backend.sqlite3'),
    `SELECT data FROM documents WHERE path = '${docPath.replace(/'/g, "''")}'`], { encoding: 'utf8' }).trim();
  return out ? JSON.parse(out) : null;
}

describe('a meeting recorded by the bot', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('its note plays the recording and shares its file', { timeout: 240000 }, async () => {
    let backendData;
    const backendUrl = await startBackend(cleanups, ['--output-seconds', '1'], (dir) => { backendData = dir; },
      { TESS_MEETING_BOT_STEP_SECONDS: '1' });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const sent = await post(`${backendUrl}/functions/dispatchMeetingBot`,
      { data: { meetingUrl: `${backendUrl}/meeting-room/harbour-1`, meetingTitle: 'Harbour standup', lang: 'en' } }, token);
    const botId = sent.result.botId;
    assert.ok(botId, JSON.stringify(sent));
    // The bot records the whole room and leaves; the processor then finishes its note.
    const noteId = await waitFor(() => backendDocument(backendData, `meeting_bots/${botId}`)?.note_id ?? null,
      'the meeting\'s note', 120000, 500);
    const note = await waitFor(() => {
      const n = backendDocument(backendData, `notes/${noteId}`);
      return n && ['COMPLETED', 'ERROR'].includes(n.state) ? n : null;
    }, 'the meeting\'s note processed', 120000, 500);

    await page.evaluate((id) => window.tessivane.conn.call('tessivane/deeplink', 'open',
      { url: `tessivane://navigate?route=note-detail&id=${id}` }), noteId);
    await waitForText(page, 'Harbour standup', 30000);
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    // The player's bar loads the recording: its length shows, and no load failure.
    const slider = page.locator('#app-screen input[type=range]:visible').first();
    await slider.waitFor({ timeout: 30000 });
    await waitFor(async () => (Number(await slider.getAttribute('max')) > 0 ? true : null), 'the recording\'s length', 30000, 250);
    assert.ok(!(await screenText(page)).includes('Failed to load audio'), 'the recording loads');
    await page.waitForTimeout(500);
    await screenshot(page, 'meeting-playback-player.png');

    // The recording's file goes to the share sheet.
    await page.locator('#app-screen').getByText('Share/Export', { exact: true }).last().click();
    await waitForText(page, 'Audio', 20000);
    await page.locator('#app-screen').getByText('Audio', { exact: true }).last().click();
    const shareSheet = page.locator('[data-system="share"]');
    await shareSheet.waitFor({ timeout: 30000 });
    assert.match(await shareSheet.innerText(), /Harbour_standup.*\.wav/);
    assert.ok(!(await screenText(page)).includes('Failed to share audio file'));
    await screenshot(page, 'meeting-playback-share.png');
    await shareSheet.getByRole('button', { name: 'Close' }).click();
    assert.match(note.input.external_path, /^https?:\/\//, `the note names its audio by an address: ${note.input.external_path}`);
  });
});
