// Importing a video link in `tessivane`: "Upload Video" → "YouTube Link" opens the link sheet; a
// link to a video of the back end's video-site stand-in is validated (its preview shows), and
// "Summarize" makes a note whose transcript holds words of the video's spoken audio, which the app
// downloaded from the site and uploaded itself. Unlisted, live and too-long videos are refused
// with their messages. The audio is made at test time with espeak-ng and FFmpeg.
import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { guestApp, screenText, startBackend, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

// The video site's records: a talk with spoken audio, and three the app refuses.
function makeVideoSite(dir) {
  const site = path.join(dir, 'video_site');
  fs.mkdirSync(site, { recursive: true });
  const record = (id, fields) => fs.writeFileSync(path.join(site, `${id}.json`), JSON.stringify(fields));
  record('GardenTalk1', { title: 'Community garden talk', author: 'Garden Club', duration_seconds: 14 });
  record('HiddenTalk1', { title: 'Hidden', author: 'Club', duration_seconds: 60,
    initial_player_response: { microformat: { playerMicroformatRenderer: { isUnlisted: true } } } });
  record('LiveStream1', { title: 'Live now', author: 'Club', is_live: true });
  record('MarathonVid', { title: 'All day', author: 'Club', duration_seconds: 20000 });
  const wav = path.join(dir, 'talk.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', wav,
    'Good morning. The garden club will plant tomatoes in the community garden on Saturday. '
    + 'Please bring gloves and water. The tomatoes need sun, so we plant them near the fence.']);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'aac', '-b:a', '48k', path.join(site, 'GardenTalk1.m4a')]);
  // A thumbnail, so that the preview card shows.
  execFileSync('convert', ['-size', '480x360', 'xc:#2a9d8f', path.join(site, 'GardenTalk1.jpg')]);
}

describe('importing video links', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  let page;
  let data;
  before(async () => {
    // The app downloads the audio itself and uploads it (the on-device download switched on).
    const backendUrl = await startBackend(cleanups, [], async (dir) => {
      data = dir;
      makeVideoSite(dir);
      await writeBackendFlags(dir, backendFlags({ enable_youtube_audio_download_on_device: { value: true, payload: true } }));
    });
    ({ page } = await guestApp(cleanups, backendUrl));
    await waitForText(page, 'Create Your First Summary');
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  const sheetRow = (text) => page.locator('#app-screen [data-id]', { hasText: text }).last();
  const linkField = () => page.locator('#app-screen textarea, #app-screen input').last();

  async function agreeIfAsked() {
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    try {
      await agree.waitFor({ timeout: 4000 });
      await agree.click();
    } catch {
      // asked before
    }
  }

  test('unlisted, live and too-long videos are refused; a spoken video becomes a note', { timeout: 240000 }, async () => {
    await tapText(page, 'Upload Video');
    await waitForText(page, 'YouTube Link');
    await page.waitForTimeout(400);
    await screenshot(page, 'import-links-video-options.png');
    await sheetRow('YouTube Link').click();
    await waitForText(page, 'Video Link');

    for (const [id, message] of [
      ['HiddenTalk1', 'Unlisted YouTube videos are not supported. Please make the video public before importing.'],
      ['LiveStream1', 'Live streams are not supported. Please try a regular video instead.'],
      ['MarathonVid', 'Video duration (333 minutes) exceeds maximum limit of 300 minutes'],
    ]) {
      await linkField().fill(`https://www.youtube.com/watch?v=${id}`);
      await waitForText(page, message, 15000);
    }
    await screenshot(page, 'import-links-too-long.png');

    await linkField().fill('Watch this: https://youtu.be/GardenTalk1?si=share).');
    await waitForText(page, 'Community garden talk', 15000);
    const sheet = await screenText(page);
    assert.ok(sheet.includes('Garden Club'), `the preview's channel: ${sheet.replace(/\n/g, ' | ')}`);
    assert.ok(!sheet.includes('exceeds maximum'), 'the old error is gone');
    await page.waitForTimeout(400);
    await screenshot(page, 'import-links-youtube-preview.png');

    await sheetRow('Summarize').click();
    await agreeIfAsked();
    // The note page opens and fills with the video's words, heard from the uploaded audio.
    for (const w of ['garden', 'gloves']) await waitForText(page, w, 150000);
    await page.waitForTimeout(300);
    await screenshot(page, 'import-links-youtube-note.png');

    // The note was heard from the app's own upload of the audio, not from the link.
    const rows = spawnSync('sqlite3', ['-readonly', '-json', path.join(data, 'backend.sqlite3'),
      "select data from documents where db='velmoro' and parent='notes'"]);
    const notes = JSON.parse(String(rows.stdout)).map((r) => JSON.parse(r.data));
    const video = notes.find((n) => n.input?.type === 'youtube_video_link');
    assert.ok(video, 'a YouTube note');
    assert.equal(video.input.video_url, 'https://youtu.be/GardenTalk1?si=share');
    assert.ok(video.input.external_path?.startsWith('youtube-downloads/'), JSON.stringify(video.input));
  });
});
