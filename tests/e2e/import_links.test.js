// Importing a video link in `tessivane`: "Upload Video" → "YouTube Link" opens the link sheet; a
// link to a video of the back end's video-site stand-in is validated (its preview shows), and
// "Summarize" makes a note whose transcript holds words of the video's spoken audio, which the app
// downloaded from the site and uploaded itself. Unlisted, live and too-long videos are refused
// with their messages. A video posted on another site is previewed and heard by the back end; when
// its note fails, a retry makes it again and opens the new note. The audio is made at test time
// with espeak-ng and FFmpeg.
import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, closeNotificationSheet, guestApp, longPress, post, screenText, startBackend, tapText, waitForText } from './lib/app_page.js';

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
  // The same talk posted on another site: its link resolves to this record.
  record('7301234567', { title: 'Garden clip on planting day', author: 'Garden Club', duration_seconds: 14,
    thumbnail_video_id: 'GardenTalk1', audio_streams: [{ file: 'GardenTalk1.m4a', bitrate: 48000 }] });
  // Another user's video note is made from this one (its audio: the garden talk's file).
  record('SharedTalk1', { title: 'Shared talk', author: 'Club', duration_seconds: 14,
    audio_streams: [{ file: 'GardenTalk1.m4a', bitrate: 48000 }] });
  const wav = path.join(dir, 'talk.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', wav,
    'Good morning. The garden club will plant tomatoes in the community garden on Saturday. '
    + 'Please bring gloves and water. The tomatoes need sun, so we plant them near the fence.']);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'aac', '-b:a', '48k', path.join(site, 'GardenTalk1.m4a')]);
  // A thumbnail, so that the preview card shows.
  execFileSync('convert', ['-size', '480x360', 'xc:#2a9d8f', path.join(site, 'GardenTalk1.jpg')]);
}

// The podcast directory: one podcast with a spoken episode and one without episodes.
function makePodcasts(dir) {
  const folder = path.join(dir, 'podcasts');
  fs.mkdirSync(path.join(folder, 'audio'), { recursive: true });
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', path.join(folder, 'audio', 'morning.wav'),
    'The weather is nice today. We should go for a walk in the park. The weather is nice for a walk.']);
  fs.writeFileSync(path.join(folder, 'harbour-radio.xml'), `<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel><title>Harbour Radio</title><itunes:author>Harbour Club</itunes:author>
<description>Morning talks from the harbour</description>
<item><title>Episode one: morning talk</title><description>A short morning talk.</description>
<content:encoded><![CDATA[<p>A <b>short</b> morning talk.</p><script>document.title='ran'</script>]]></content:encoded>
<pubDate>Tue, 05 Mar 2024 10:00:00 +0100</pubDate><itunes:duration>0:45</itunes:duration>
<enclosure url="audio/morning.wav" type="audio/wav"/></item>
</channel></rss>`);
  fs.writeFileSync(path.join(folder, 'quiet-hour.xml'),
    '<rss><channel><title>Quiet Hour</title><itunes:author>Nobody</itunes:author></channel></rss>');
}

describe('importing video links and podcasts', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  let page;
  let host;
  let data;
  let backendUrl;
  before(async () => {
    // The app downloads the audio itself and uploads it (the on-device download switched on).
    backendUrl = await startBackend(cleanups, [], async (dir) => {
      data = dir;
      makeVideoSite(dir);
      makePodcasts(dir);
      // The notes of these tests (six, with a retried one) stay under the creation limit.
      await writeBackendFlags(dir, backendFlags({ enable_youtube_audio_download_on_device: { value: true, payload: true },
        retry_note_on_error: true,
        'note-creation-rate-limits': { value: true, payload: { daily_max_notes: 20, velocity_max_notes: 8, velocity_window_minutes: 10 } } }));
    });
    ({ host, page } = await guestApp(cleanups, backendUrl));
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
    // The first note brings the notification question; the note opens once it is answered.
    assert.ok(await closeNotificationSheet(page, 30000), 'the notification permission sheet after the first note');
    // The note page opens and fills with the summary made from the uploaded audio (whatever words
    // were heard).
    for (const w of ['Overview', 'Does everything look good?']) await waitForText(page, w, 150000);
    await page.waitForTimeout(300);
    await screenshot(page, 'import-links-youtube-note.png');

    // The note was heard from the app's own upload of the audio, not from the link.
    const rows = spawnSync('sqlite3', ['-readonly', '-json', path.join(data, 'backend.sqlite3'),
      "select data from documents where db='velmoro' and parent='notes'"]);
    const notes = JSON.parse(String(rows.stdout)).map((r) => JSON.parse(r.data));
    const video = notes.find((n) => n.input?.type === 'youtube_video_link');
    assert.ok(video, 'a YouTube note');
    assert.equal(video.input.video_url, 'https://youtu.be/GardenTalk1?si=share');
    assert.ok(video.input.external_path?.includes('/o/youtube-downloads%2F'), JSON.stringify(video.input));
  });

  test('a video posted on another site is previewed and becomes a note', { timeout: 200000 }, async () => {
    const back = page.locator('#app-screen span[style*="caret-left.svg"]').first();
    if (await back.count()) await back.click();
    const importButton = page.locator('#app-screen [data-id]', { hasText: /^Import$/ }).last();
    await importButton.click();
    await waitForText(page, 'Create New Note');
    await sheetRow('Upload Video').click();
    await waitForText(page, 'YouTube Link');
    await page.waitForTimeout(400);
    await sheetRow('YouTube Link').click();
    await waitForText(page, 'Video Link');

    // A post the site does not have is refused with the sheet's message.
    await linkField().fill('https://www.instagram.com/reel/GoneReel99/');
    await waitForText(page, 'This post is private or no longer available.', 15000);
    await screenshot(page, 'import-links-other-video-missing.png');

    // A TikTok link typed without its scheme: the back end resolves it and the preview shows.
    await linkField().fill('www.tiktok.com/@gardenclub/video/7301234567');
    await waitForText(page, 'Garden clip on planting day', 15000);
    const sheet = await screenText(page);
    assert.ok(sheet.includes('Garden Club'), `the preview's author: ${sheet.replace(/\n/g, ' | ')}`);
    assert.ok(!sheet.includes('no longer available'), 'the old error is gone');
    await page.waitForTimeout(400);
    await screenshot(page, 'import-links-other-video-preview.png');

    await sheetRow('Summarize').click();
    await agreeIfAsked();
    // The back end fetches the post's audio itself and finishes the note.
    const videoNote = () => {
      const rows = spawnSync('sqlite3', ['-readonly', '-json', path.join(data, 'backend.sqlite3'),
        "select data from documents where db='velmoro' and parent='notes'"]);
      return JSON.parse(String(rows.stdout) || '[]').map((r) => JSON.parse(r.data)).find((n) => n.input?.type === 'video_link');
    };
    const end = Date.now() + 150000;
    while (videoNote()?.state !== 'COMPLETED') {
      assert.ok(Date.now() < end, `the video-link note is finished: ${JSON.stringify(videoNote()?.state)}`);
      await page.waitForTimeout(500);
    }
    const video = videoNote();
    assert.equal(video.input.source_url, 'https://www.tiktok.com/@gardenclub/video/7301234567');
    assert.equal(video.input.source_platform, 'tiktok');
    // The note page shows the summary made from its transcript.
    await waitForText(page, 'Overview', 30000);
    assert.ok((await screenText(page)).includes('Summary'), 'the note page');
    await page.waitForTimeout(300);
    await screenshot(page, 'import-links-other-video-note.png');

    // The note's details name the site and the post's link.
    await page.locator('#app-screen [aria-label="Note options"]').last().click();
    const onTop = (text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
    await onTop('Details').waitFor({ timeout: 10000 });
    await page.waitForTimeout(400);
    await onTop('Details').click();
    await waitForText(page, 'Created');
    await page.waitForTimeout(600);
    const details = await screenText(page);
    for (const t of ['TikTok', 'Source', 'https://www.tiktok.com/@gardenclub/video/7301234567', 'Duration', '00:14']) {
      assert.ok(details.includes(t), `${t} in the details: ${details.replace(/\n/g, ' | ')}`);
    }
    await screenshot(page, 'import-links-other-video-details.png');
    await page.mouse.click(230, 40); // the barrier above the sheet
    await page.waitForTimeout(600);
  });

  test('a failed video-link note, retried from its card, is made again and opened', { timeout: 150000 }, async () => {
    const db = path.join(data, 'backend.sqlite3');
    const notes = () => JSON.parse(String(spawnSync('sqlite3', ['-readonly', '-json', db,
      "select path, data from documents where db='velmoro' and parent='notes'"]).stdout) || '[]')
      .map((r) => ({ path: r.path, ...JSON.parse(r.data) }));
    const link = 'https://www.tiktok.com/@gardenclub/video/7301234567';
    const original = notes().find((n) => n.input?.type === 'video_link' && n.input?.source_url === link);
    assert.ok(original, 'the video-link note of the earlier test');
    const originalId = original.path.split('/')[1];
    // The note failed before it had outputs.
    const r = spawnSync('sqlite3', [db, `update documents set data = json_set(data, '$.outputs', json('{}')) where path='${original.path}'`]);
    assert.equal(r.status, 0, String(r.stderr));
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://navigate?route=home' }));
    const token = await appIdToken(host, backendUrl);
    await post(`${backendUrl}/functions/updateNoteState`, { data: { noteId: originalId, state: 'ERROR', error: 'Network timeout' } }, token);
    await waitForText(page, 'Temporary Issue', 30000);
    await page.waitForTimeout(800);
    await longPress(page, page.locator('#app-screen').getByText('Temporary Issue', { exact: true }).first());
    const onTop = (text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
    await onTop('Retry').waitFor({ timeout: 10000 });
    await page.waitForTimeout(400);
    await screenshot(page, 'import-links-video-retry-menu.png');
    await onTop('Retry').click();
    // The failed note goes to the trash; the new one, made from the same link through the link
    // import, opens at once and fills with the video's words.
    const end = Date.now() + 60000;
    let replacement;
    for (;;) {
      replacement = notes().find((n) => n.input?.type === 'video_link' && n.input?.source_url === link && n.path !== original.path);
      if (replacement && notes().find((n) => n.path === original.path)?.state === 'ARCHIVED') break;
      assert.ok(Date.now() < end, 'the failed note is replaced');
      await page.waitForTimeout(500);
    }
    assert.equal(replacement.input.source_platform, 'tiktok');
    await waitForText(page, 'Overview', 120000);
    await onTop('Transcript').waitFor({ timeout: 10000 }); // the note page's tabs: the new note is open
    await onTop('Summary').waitFor({ timeout: 10000 });
    await page.waitForTimeout(300);
    await screenshot(page, 'import-links-video-retry-opened.png');
  });

  test('a podcast found by search becomes a note', { timeout: 200000 }, async () => {
    const back = page.locator('#app-screen span[style*="caret-left.svg"]').first();
    if (await back.count()) await back.click();
    const importButton = page.locator('#app-screen [data-id]', { hasText: /^Import$/ }).last();
    await importButton.click();
    await waitForText(page, 'Create New Note');
    await sheetRow('Podcast Episode').click();
    await waitForText(page, 'Search Podcasts');
    // The first answer, without a term: every podcast of the directory.
    await waitForText(page, 'Quiet Hour', 15000);
    // A term nothing matches: the search's own empty state.
    await linkField().fill('zzqx');
    await waitForText(page, 'No podcasts found', 15000);
    await waitForText(page, 'Try searching with different keywords');
    await linkField().fill('harbour');
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('Quiet Hour'), null, { timeout: 15000 });
    await page.waitForTimeout(300);
    await screenshot(page, 'import-links-podcast-search.png');
    await sheetRow('Harbour Radio').click();
    await waitForText(page, 'Episode one: morning talk', 15000);
    const episodes = await screenText(page);
    assert.ok(episodes.includes('Mar 5, 2024'), `the episode's date: ${episodes.replace(/\n/g, ' | ')}`);
    // An episode without a picture of its own shows the podcast icon on a plain square, not the
    // podcast's tinted one (the first icon is the podcast's artwork, the next the episode's).
    const grounds = await page.locator('#app-screen span[style*="microphone-stage.svg"]').evaluateAll((els) =>
      els.map((e) => getComputedStyle(e.parentElement).backgroundColor));
    assert.ok(grounds.length >= 2, `the artwork and the episode's picture: ${JSON.stringify(grounds)}`);
    const [podcastGround, episodeGround] = grounds;
    assert.ok(episodeGround !== podcastGround && !/rgba\(0, 0, 0, 0\)|transparent/.test(episodeGround),
      `episode picture ${episodeGround}, podcast artwork ${podcastGround}`);
    await page.waitForTimeout(600); // the page's slide and the keyboard's leaving
    await screenshot(page, 'import-links-podcast-episodes.png');
    await sheetRow('Episode one: morning talk').click();
    await waitForText(page, 'Episode Details');
    await waitForText(page, 'A short morning talk.');
    assert.notEqual(await page.title(), 'ran', 'nothing in a description runs');
    await page.waitForTimeout(600);
    await screenshot(page, 'import-links-podcast-detail.png');
    await sheetRow('Summarize').click();
    await agreeIfAsked();
    // The episode's note opens on the summary made from its audio (whatever words were heard).
    for (const w of ['Overview', 'Does everything look good?']) await waitForText(page, w, 150000);
    await page.waitForTimeout(300);
    await screenshot(page, 'import-links-podcast-note.png');
  });

  test('a shared video note is imported into the second user\'s notes', { timeout: 150000 }, async () => {
    const openLink = (url) => page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);
    // Another user's note of a video, shared by web link.
    const owner = await post(`${backendUrl}/auth/anonymous`, {});
    const created = await post(`${backendUrl}/functions/createNote`, { data: { type: 'youtube_video_link',
      videoUrl: 'https://www.youtube.com/watch?v=SharedTalk1', noteTitle: 'Harbour garden lecture' } }, owner.idToken);
    const noteId = created.result.noteId;
    const end = Date.now() + 90000;
    for (;;) {
      const got = await post(`${backendUrl}/db/velmoro/get`, { path: `notes/${noteId}` }, owner.idToken);
      if (got.data?.state === 'COMPLETED' && got.data?.outputs?.SUMMARY?.state === 'COMPLETED') break;
      assert.ok(Date.now() < end, `the shared note was processed: ${JSON.stringify(got.data?.state)}`);
      await new Promise((r) => setTimeout(r, 500));
    }
    await post(`${backendUrl}/functions/webUrlCreate`, { data: { noteId } }, owner.idToken);

    await openLink('tessivane://navigate?route=import-tube&videoId=NoSuchVideo');
    await waitForText(page, 'Video Unavailable', 20000);
    await waitForText(page, 'This shared video is no longer available');
    await page.waitForTimeout(500);
    assert.ok(!(await screenText(page)).includes('Retry'), 'no retry for a removed note');
    await screenshot(page, 'import-links-tube-unavailable.png');
    await tapText(page, 'Go Home');

    await openLink('tessivane://navigate?route=import-tube&videoId=SharedTalk1');
    await waitForText(page, 'Import to My Notes', 20000);
    await waitForText(page, 'Harbour garden lecture');
    // A chip for each output the shared note holds, the summary first and open.
    const preview = await screenText(page);
    assert.ok(preview.includes('Summary') && preview.includes('Transcript'), preview);
    // The video's picture first, then the title, then the chips, all in the one scrolling column.
    const topOf = async (locator) => (await locator.boundingBox())?.y;
    // The picture: the page-wide image (or its placeholder's box around the video-camera icon).
    const imageTop = (await page.locator('#app-screen img, #app-screen span[style*="video-camera.svg"]').evaluateAll((els) => els
      .map((e) => (e.tagName === 'IMG' ? e : e.parentElement).getBoundingClientRect())
      .filter((r) => r.width > 200 && r.height > 100)
      .map((r) => r.y)))[0];
    const titleTop = await topOf(page.locator('#app-screen').getByText('Harbour garden lecture', { exact: true }).last());
    const chipTop = await topOf(page.locator('#app-screen').getByText('Transcript', { exact: true }).last());
    assert.ok(imageTop !== undefined && titleTop !== undefined && chipTop !== undefined, `${imageTop} ${titleTop} ${chipTop}`);
    assert.ok(imageTop < titleTop && titleTop < chipTop, `picture ${imageTop}, title ${titleTop}, chips ${chipTop}`);
    await page.waitForTimeout(300);
    await screenshot(page, 'import-links-tube-preview.png');
    await page.locator('#app-screen [data-id]').filter({ hasText: /^\s*Transcript\s*$/ }).last().click();
    await page.waitForTimeout(500);
    await screenshot(page, 'import-links-tube-transcript.png');
    await tapText(page, 'Import to My Notes');
    // The page leaves by itself, and the copy is in this user's list.
    await page.locator('#app-screen').getByText('Import to My Notes').waitFor({ state: 'detached', timeout: 20000 });
    await waitForText(page, 'Harbour garden lecture', 20000);
    await screenshot(page, 'import-links-tube-imported.png');
    const rows = spawnSync('sqlite3', ['-readonly', '-json', path.join(data, 'backend.sqlite3'),
      "select data from documents where db='velmoro' and parent='notes'"]);
    const copies = JSON.parse(String(rows.stdout)).map((r) => JSON.parse(r.data)).filter((n) => n.title === 'Harbour garden lecture');
    assert.equal(copies.length, 2, 'the original and the copy');
    assert.equal(new Set(copies.map((n) => n.user_id)).size, 2, 'the copy belongs to the second user');
  });

  test('the meeting-link sheet explains a wrong link and takes a meeting link without its scheme', { timeout: 60000 }, async () => {
    const back = page.locator('#app-screen span[style*="caret-left.svg"]').first();
    if (await back.count()) await back.click();
    const importButton = page.locator('#app-screen [data-id]', { hasText: /^Import$/ }).last();
    await importButton.click();
    await waitForText(page, 'Create New Note');
    await sheetRow('Online Meeting').click();
    await waitForText(page, 'Enter Meeting Link');
    await linkField().fill('https://zoom.us/rec/share/abc');
    await waitForText(page, 'It looks like you pasted the wrong link. Please paste an invitation link instead.');
    await screenshot(page, 'import-links-meeting-wrong-link.png');
    await linkField().fill('us02web.zoom.us/j/123456?pwd=x');
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('wrong link'), null, { timeout: 10000 });
    await page.waitForTimeout(300);
    await screenshot(page, 'import-links-meeting-link.png');

    // Control+V in the field pastes as the paste pill does: the field becomes the copied link,
    // whatever it held before.
    await page.evaluate(() => window.tessivane.clipboard.write('https://meet.google.com/abc-defg-hij'));
    await linkField().fill('x');
    await linkField().focus();
    await page.keyboard.press('End');
    await page.keyboard.press('Control+V');
    await page.waitForFunction(() => {
      const fields = document.querySelectorAll('#app-screen textarea, #app-screen input');
      return fields.length && fields[fields.length - 1].value === 'https://meet.google.com/abc-defg-hij';
    }, null, { timeout: 10000 });

    // A remote action opens the sheet by name with its link, validated at once.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open',
      { url: 'tessivane://sheet/meeting-link?url=https%3A%2F%2Fmeet.google.com%2Flookup%2Fabc' }));
    await waitForText(page, 'It looks like you pasted the wrong link. Please paste an invitation link instead.', 10000);
  });

});
