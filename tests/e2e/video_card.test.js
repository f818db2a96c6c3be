// A note made from a video-site link in `tessivane` against a stand-alone local back end: its page
// shows the video's card (thumbnail, title, channel and upload date) from the back end's video-site
// stand-in, and a tap on the card opens the video's address outside the app.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, post, screenText, startBackend, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

const videoId = 'Orb1tLaunch';
const videoUrl = `https://www.youtube.com/watch?v=${videoId}`;
const content = 'The keynote opened with the launch plan for the new orbit tracker. The team will ship the first version in May, '
  + 'write the release notes and review the budget before Friday. The speaker showed two designs for the onboarding flow '
  + 'and the audience chose the shorter one. Questions covered pricing, the timeline and the support plan for the launch.';

async function waitFor(what, read, timeout = 90000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} never happened`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

describe('the video card of a note page', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a video note shows the video from the video site and opens it', async () => {
    let data;
    const backendUrl = await startBackend(cleanups, [], (dir) => {
      data = dir;
      fs.mkdirSync(path.join(dir, 'video_site'));
      fs.writeFileSync(path.join(dir, 'video_site', `${videoId}.json`), JSON.stringify({
        title: 'Orbit tracker launch keynote', author: 'Orbit Channel', upload_date: '2025-03-03', duration_seconds: 754,
      }));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    // The thumbnail: a JPEG drawn by the browser.
    const jpeg = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 480;
      c.height = 360;
      const g = c.getContext('2d');
      g.fillStyle = '#1d3557';
      g.fillRect(0, 0, 480, 360);
      g.fillStyle = '#e63946';
      g.fillRect(120, 90, 240, 180);
      return c.toDataURL('image/jpeg').split(',')[1];
    });
    fs.writeFileSync(path.join(data, 'video_site', `${videoId}.jpg`), Buffer.from(jpeg, 'base64'));

    // A processed note whose input is the video's link (a text note, its document changed to what
    // a video note stores: this video has no audio on the site to be heard from).
    const token = await appIdToken(host, backendUrl);
    const id = await createTextNote(backendUrl, token, 'Keynote notes', content);
    await waitFor('the note to be processed', async () => {
      const got = await post(`${backendUrl}/db/velmoro/get`, { path: `notes/${id}` }, token);
      return got.data?.state === 'COMPLETED' && got.data?.outputs?.SUMMARY?.state === 'COMPLETED';
    });
    await post(`${backendUrl}/db/velmoro/commit`, { writes: [{ op: 'update', path: `notes/${id}`, data: {
      input: { type: 'youtube_video_link', video_url: videoUrl, use_audio_only_streams: false },
    } }] }, token);

    await waitForText(page, 'Keynote notes', 60000);
    await tapText(page, 'Keynote notes');
    await waitForText(page, 'Orbit tracker launch keynote', 30000);
    const shown = await screenText(page);
    assert.ok(shown.includes('Orbit Channel · Mar 03, 2025'), `the channel and date: ${shown.replace(/\n/g, ' | ')}`);
    // The thumbnail came from the video site's image path and was decoded.
    const thumb = page.locator(`#app-screen img[src$="/video-site/vi/${videoId}/hqdefault.jpg"]`);
    await thumb.waitFor({ timeout: 10000 });
    await page.waitForFunction((sel) => document.querySelector(sel)?.naturalWidth === 480,
      `#app-screen img[src$="/video-site/vi/${videoId}/hqdefault.jpg"]`, { timeout: 10000 });
    await screenshot(page, 'note-page-video-card.png');

    // A tap opens the video's address outside the app (the device page logs where it went).
    await page.context().route('https://www.youtube.com/**', (route) => route.abort());
    await tapText(page, 'Orbit tracker launch keynote');
    await page.waitForFunction((u) => document.querySelector('#log')?.innerText.includes(`open externally: ${u}`), videoUrl,
      { timeout: 10000 });
  });
});
