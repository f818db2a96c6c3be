// What reaches the app from outside its screens, in `tessivane` against a stand-alone back end:
// links opened in the app (a web-app link to one of the user's notes, while the app runs and from a
// cold start, where the attribution client hands it over) and a link that names a route links may
// not open; files and texts shared through the share sheet's "Save to Tessivane" (a PDF and a text
// become notes, the same PDF shared again opens its note; a link no import takes, a manifest naming
// files outside the app group's container and a file whose name lies about its content are refused
// and leave nothing behind); a spoken audio file shared (asking no language, its staged copy gone
// after the upload) and a PDF opened with the app (another app's "Open in…") become notes; the open note is offered to Handoff and continues at its web
// address. A shared text file and a shared sound over their size limits are refused with their messages, and a failed
// calendar connection shows its dialog. A shared YouTube link is looked up as a pasted one: a video over the length limit is
// refused with its message, a talk becomes its note, and the same link shared again opens that note.
import { test, describe, after } from 'node:test';
import { execFileSync, spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { textPdf } from './lib/text_pdf.js';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost, openRealApp } from './lib/real_host.js';
import { appIdToken, closeNotificationSheet, createTextNote, guestApp, importLanguageSubtitle, post, startBackend, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? null : 'tessivane-backend is not built');

const openLink = (page, url) => page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);

const groupFiles = (dataDir) => fs.readdirSync(path.join(dataDir, 'app_group')).filter((n) => n !== 'shared_defaults.json');

const noteLink = (id) => `https://app.tessivane.app/note/${encodeURIComponent(id)}`;

describe('links opened in the app', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a link to a note opens it, while running and from a cold start', { timeout: 90000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const id = await createTextNote(backendUrl, token, 'Linked planning note', 'We plan the launch of the garden.');

    const answer = await openLink(page, noteLink(id));
    assert.equal(answer.handled, 'other');
    await waitForText(page, 'Listen to Summary');
    await screenshot(page, 'intake-link-running.png');
    assert.match(host.output.join(''), /Found web-app note link/);

    // A link to a route links may not open leaves the screen as it is.
    await openLink(page, 'tessivane://app/onboarding');
    await waitForText(page, 'Linked planning note');

    // Cold start: the app is started by the link itself, with the kept sign-in; the attribution
    // client (on, with a developer key) hands the link over once it has started.
    await host.stop({ keepData: true });
    const key = process.env.TESS_APPSFLYER_DEV_KEY;
    process.env.TESS_APPSFLYER_DEV_KEY = 'e2e-attribution-key';
    let cold;
    try {
      cold = await openRealApp(cleanups, { dataDir: host.dataDir, extraArgs: ['--backend', backendUrl, '--link', noteLink(id)] });
    } finally {
      if (key === undefined) delete process.env.TESS_APPSFLYER_DEV_KEY;
      else process.env.TESS_APPSFLYER_DEV_KEY = key;
    }
    try {
      await waitForText(cold.page, 'Listen to Summary', 30000);
    } catch (e) {
      throw new Error(`${e.message}\n${cold.host.output.join('').split('\n').filter((l) => /[Dd]eep ?link|Startup/.test(l)).join('\n')}`);
    }
    await screenshot(cold.page, 'intake-link-cold-start.png');
    assert.doesNotMatch(cold.host.output.join(''), /DeeplinkListenerService: not available yet/);
    const attribution = fs.readFileSync(path.join(host.dataDir, 'app', 'cloud', 'attribution.jsonl'), 'utf8')
      .trim().split('\n').map((l) => JSON.parse(l));
    const ops = attribution.map((l) => l.op);
    assert.ok(ops.includes('start') && ops.includes('deepLink'), `the attribution client started and took the link (${ops.join(', ')})`);
    assert.equal(attribution.find((l) => l.op === 'deepLink').link.link, noteLink(id));
  });

  test("a note's share link, shared into the app or opened from the invitation mail, opens the note", { timeout: 90000 }, async () => {
    let backendData = null;
    const backendUrl = await startBackend(cleanups, [], (data) => { backendData = data; });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const id = await createTextNote(backendUrl, token, 'Orchard rota', 'The pickers meet at the gate at dawn.');
    const { result } = await post(`${backendUrl}/functions/webUrlCreate`, { data: { noteId: id } }, token);
    assert.equal(result.url, `${backendUrl}/s/${id}`);
    const web = await fetch(result.url);
    assert.equal(web.status, 200, 'the link is also the note\'s web page');

    // Shared into the app from another app's share sheet, as a text.
    await page.locator('#share-panel textarea').fill(result.url);
    await page.locator('#share-panel button', { hasText: 'Share text' }).click();
    await waitForText(page, 'Listen to Summary', 30000);
    await waitForText(page, 'Orchard rota');
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('URLs cannot be imported'));
    await screenshot(page, 'intake-share-link-into-app.png');

    // The invitation mail's link, opened in the app as the mail app hands it over (the device's
    // mail panel reads the built-in back end's outbox; this one keeps its own).
    await openLink(page, 'tessivane://app/home');
    await waitForTextGone(page, 'Listen to Summary');
    await post(`${backendUrl}/functions/shareNoteWithUser`, { data: { noteId: id, email: 'bea@example.com' } }, token);
    const mail = fs.readFileSync(path.join(backendData, 'outbox.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l))
      .find((m) => m.to === 'bea@example.com');
    assert.equal(mail.link, result.url, 'the invitation carries the same link');
    assert.equal((await openLink(page, mail.link)).handled, 'other');
    await waitForText(page, 'Listen to Summary', 30000);
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Page Not Found'));
    await page.waitForTimeout(600); // the note page has slid in
    await screenshot(page, 'intake-invitation-link.png');
  });

  test('files and texts shared with the app become notes; a repeat opens its note; a liar is refused', { timeout: 150000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-share-'));
    cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
    const pdf = path.join(dir, 'minutes.pdf');
    fs.writeFileSync(pdf, textPdf(['The harbour committee approved the lighthouse renovation budget.',
      'Volunteers will repaint the lighthouse before the summer festival.']));
    const liar = path.join(dir, 'song.mp3');
    fs.writeFileSync(liar, 'These are words, not a song.\n');

    const backendUrl = await startBackend(cleanups, [], (data) => writeBackendFlags(data, backendFlags({
      is_share_duplicate_detection_enabled: { value: true, payload: true } })));
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const shareFiles = page.locator('[data-testid="share-files"]');
    const status = page.locator('[data-testid="share-status"]');

    // A link of a host no import takes: refused at once (no consent asked), nothing made.
    await page.locator('#share-panel textarea').fill('https://elsewhere.example/articles/harbour');
    await page.locator('#share-panel button', { hasText: 'Share text' }).click();
    await waitForText(page, 'URLs cannot be imported directly.');
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Agree and Continue'));
    await screenshot(page, 'intake-share-foreign-link.png');
    await waitForTextGone(page, 'URLs cannot be imported directly.', 20000);

    // A manifest naming files outside the app group's container (directly and through a link in
    // it): the entries are dropped, the app says it could not open the share, and the files
    // outside stay untouched.
    const group = path.join(host.dataDir, 'app_group');
    const secret = path.join(dir, 'secret.pdf');
    fs.copyFileSync(pdf, secret);
    fs.symlinkSync(secret, path.join(group, 'innocent.pdf'));
    fs.writeFileSync(path.join(group, 'ShareKey'), JSON.stringify([
      { path: secret, type: 'pdf', mimeType: 'application/pdf' },
      { path: path.join(group, 'innocent.pdf'), type: 'pdf', mimeType: 'application/pdf' },
      { path: `${group}/../documents/../../secret.pdf`, type: 'file' }]));
    await waitForText(page, "Tessivane couldn't open this file.");
    assert.ok(fs.existsSync(secret));
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Agree and Continue'));
    assert.match(host.output.join(''), /share manifest entry outside the app group's container dropped/);
    fs.unlinkSync(path.join(group, 'innocent.pdf'));
    await waitForTextGone(page, "Tessivane couldn't open this file.", 20000);

    // A file that lies about its type: refused by the extension, nothing copied or imported.
    await shareFiles.setInputFiles(liar);
    await status.filter({ hasText: 'song.mp3 is named as audio or video' }).waitFor({ timeout: 15000 });
    // The extension hands over an empty manifest: the app says it could not open the file.
    await waitForText(page, "Tessivane couldn't open this file.");
    assert.deepEqual(groupFiles(host.dataDir).filter((n) => n !== 'ShareKey'), []);
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('song'));
    await screenshot(page, 'intake-share-refused.png');

    // A PDF: consent once, then its note opens and is processed.
    await shareFiles.setInputFiles(pdf);
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    await agree.waitFor({ timeout: 20000 });
    await agree.click();
    // The first note of the run brings the notification permission sheet: turned down here.
    assert.ok(await closeNotificationSheet(page, 30000));
    await waitForText(page, 'lighthouse', 120000);
    await screenshot(page, 'intake-share-pdf.png');
    // The hand-over copy left the container once staged.
    await page.waitForTimeout(500);
    assert.deepEqual(groupFiles(host.dataDir).filter((n) => n !== 'ShareKey'), []);

    // Back home, the same PDF again: its note opens, no second note is made.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
    await waitForTextGone(page, 'Listen to Summary');
    await shareFiles.setInputFiles(pdf);
    await waitForText(page, 'Listen to Summary', 30000);
    assert.match(host.output.join(''), /Shared file already imported as note \S+: opened again/);
    await screenshot(page, 'intake-share-duplicate.png');

    // A shared text becomes a text note.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
    await waitForTextGone(page, 'Listen to Summary');
    await page.locator('#share-panel textarea').fill('The choir rehearses the winter concert on Thursday evening in the chapel.');
    await page.locator('#share-panel button', { hasText: 'Share text' }).click();
    await waitForText(page, 'chapel', 120000);
    await screenshot(page, 'intake-share-text.png');
  });

  test('a shared text file and a shared sound over their limits are refused with their messages and make no note', { timeout: 120000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-share-'));
    cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
    const big = path.join(dir, 'transcript.txt');
    fs.writeFileSync(big, 'The harbour committee met again on Tuesday evening.\n'.repeat(60000)); // about 3 MB
    // Two megabytes of silence in a WAV file.
    const samples = 2 * 1048576 - 44;
    const header = Buffer.alloc(44);
    header.write('RIFF', 0); header.writeUInt32LE(36 + samples, 4); header.write('WAVEfmt ', 8);
    header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(1, 22);
    header.writeUInt32LE(16000, 24); header.writeUInt32LE(32000, 28); header.writeUInt16LE(2, 32); header.writeUInt16LE(16, 34);
    header.write('data', 36); header.writeUInt32LE(samples, 40);
    const loud = path.join(dir, 'rehearsal.wav');
    fs.writeFileSync(loud, Buffer.concat([header, Buffer.alloc(samples)]));

    // Text files 2 MB, the other documents more; sounds 1 MB.
    const backendUrl = await startBackend(cleanups, [], (data) => writeBackendFlags(data, backendFlags({
      limits: { value: true, payload: { default: { max_txt_size_mb: 2, max_document_size_mb: 20, max_audio_size_mb: 1 } } } })));
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');

    await page.locator('[data-testid="share-files"]').setInputFiles(big);
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    await agree.waitFor({ timeout: 20000 });
    await agree.click();
    await waitForText(page, 'File size exceeds the 2MB limit. Please select a smaller file.', 20000);
    await waitForTextGone(page, 'Agree and Continue'); // the consent sheet has slid away
    await screenshot(page, 'intake-share-too-large.png');
    // No note was made, nothing was staged, and the importing banner has gone.
    const screen = await page.locator('#app-screen').innerText();
    assert.ok(screen.includes('Create Your First Summary'));
    assert.ok(!screen.includes('Processing Error') && !screen.includes('Importing your file'));
    const staged = () => fs.readdirSync(host.dataDir, { recursive: true }).filter((n) => /^shared_[0-9a-f-]{36}/i.test(path.basename(n)));
    assert.deepEqual(staged(), []);

    // The sound is held to the audio limit before anything is made of it.
    await page.locator('[data-testid="share-files"]').setInputFiles(loud);
    await waitForText(page, 'Audio file is too large (2.0MB). Please select a file under 1MB.', 20000);
    await screenshot(page, 'intake-share-audio-too-large.png');
    const after = await page.locator('#app-screen').innerText();
    assert.ok(after.includes('Create Your First Summary') && !after.includes('Importing your file'));
    assert.deepEqual(staged(), []);
  });

  test('a failed calendar connection shows its dialog with Reconnect', { timeout: 90000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await openLink(page, 'tessivane://home?calendar_connection_success=false&calendar_connection_reason=auth_rejected');
    await waitForText(page, "Couldn't Connect Calendar", 15000);
    await waitForText(page, 'Microsoft denied access to your calendar. Please reconnect and allow the requested permissions.');
    await waitForText(page, 'Reconnect');
    await page.waitForTimeout(400); // the dialog has faded in
    await screenshot(page, 'intake-calendar-failure-dialog.png');
    await tapText(page, 'Cancel');
    await waitForTextGone(page, "Couldn't Connect Calendar");
  });

  test('a text shared while signed out is kept: the app says so at once and finishes it after the sign-in', { timeout: 150000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, 'Continue as Guest');
    // Nobody is signed in: the share is kept, and the app says so at share time.
    const shared = Date.now();
    await page.locator('#share-panel textarea').fill('The beekeepers meet at the orchard gate every Saturday at dawn.');
    await page.locator('#share-panel button', { hasText: 'Share text' }).click();
    await waitForText(page, "Sign in and we'll finish importing your file.", 10000);
    assert.ok(Date.now() - shared < 10000, `told after ${Date.now() - shared} ms`);
    await screenshot(page, 'intake-share-signed-out.png');

    // Signed in, the kept share goes on by itself: one consent, and its note.
    await page.locator('#app-screen').getByText('Continue as Guest', { exact: true }).last().click();
    await waitForText(page, 'Are you sure?');
    await page.locator('#app-screen').getByText('Continue as Guest', { exact: true }).last().click();
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    await agree.waitFor({ timeout: 30000 });
    await agree.click();
    await closeNotificationSheet(page, 20000);
    await waitForText(page, 'beekeepers', 120000);
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Agree and Continue'), 'consent is asked once');
    await screenshot(page, 'intake-share-after-sign-in.png');
  });

  test('a shared YouTube link is checked as a pasted one: too long is refused, a talk becomes its note, a second share opens it', { timeout: 180000 }, async () => {
    // The video site: a spoken talk and a video over the length limit.
    let data;
    const backendUrl = await startBackend(cleanups, [], (dir) => {
      data = dir;
      const site = path.join(dir, 'video_site');
      fs.mkdirSync(site, { recursive: true });
      fs.writeFileSync(path.join(site, 'HarbourTalk.json'), JSON.stringify({ title: 'Harbour talk', author: 'Harbour Club', duration_seconds: 9 }));
      fs.writeFileSync(path.join(site, 'MarathonVid.json'), JSON.stringify({ title: 'All day', author: 'Club', duration_seconds: 20000 }));
      const wav = path.join(dir, 'harbour.wav');
      execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', wav,
        'The harbour festival starts on Friday. The fishing boats will sail past the lighthouse at noon.']);
      execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'aac', '-b:a', '48k', path.join(site, 'HarbourTalk.m4a')]);
    });
    const { page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const shareLink = async (link) => {
      await page.locator('#share-panel textarea').fill(link);
      await page.locator('#share-panel button', { hasText: 'Share text' }).click();
    };
    const videoNotes = () => {
      const rows = spawnSync('sqlite3', ['-readonly', '-json', path.join(data, 'backend.sqlite3'),
        "select data from documents where db='velmoro' and parent='notes'"]);
      return JSON.parse(String(rows.stdout) || '[]').map((r) => JSON.parse(r.data)).filter((n) => n.input?.type === 'youtube_video_link');
    };

    // Too long: looked up and refused with the link sheet's message; no note is made.
    await shareLink('https://www.youtube.com/watch?v=MarathonVid');
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    await agree.waitFor({ timeout: 20000 });
    await agree.click();
    await waitForText(page, 'Video duration (333 minutes) exceeds maximum limit of 300 minutes', 20000);
    await screenshot(page, 'intake-share-youtube-too-long.png');
    assert.deepEqual(videoNotes(), []);
    await waitForTextGone(page, 'exceeds maximum limit', 20000);

    // A talk: its note opens and is heard from the video's audio.
    await shareLink('https://youtu.be/HarbourTalk?si=shared');
    // The first note brings the notification question; the note opens once it is answered.
    assert.ok(await closeNotificationSheet(page, 30000), 'the notification permission sheet after the first note');
    // Its summary, made from what was heard (whatever the words).
    await waitForText(page, 'Listen to Summary', 180000);
    await screenshot(page, 'intake-share-youtube.png');
    assert.equal(videoNotes().length, 1);

    // Shared again from home: the note made a moment ago opens, nothing is made twice.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
    await waitForTextGone(page, 'Listen to Summary');
    await waitForTextGone(page, 'Summarizing YouTube video...', 20000);
    await shareLink('https://www.youtube.com/watch?v=HarbourTalk');
    await waitForText(page, 'Listen to Summary', 30000);
    await page.waitForTimeout(1500);
    await screenshot(page, 'intake-share-youtube-again.png');
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Summarizing YouTube video...'), 'no second note is being made');
    assert.equal(videoNotes().length, 1);
  });

  test('an audio file shared and a PDF opened with the app become notes', { timeout: 180000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-open-'));
    cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
    const wav = path.join(dir, 'garden.wav');
    execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', wav,
      'Good morning. The garden club will plant tomatoes in the community garden on Saturday.']);
    const pdf = path.join(dir, 'orchard.pdf');
    fs.writeFileSync(pdf, textPdf(['The orchard cooperative planned the apple harvest for October.',
      'Pickers will start in the northern orchard where the apples ripen first.']));

    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');

    await page.locator('[data-testid="open-with"]').setInputFiles(pdf);
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    await agree.waitFor({ timeout: 20000 });
    await agree.click();
    assert.ok(await closeNotificationSheet(page, 30000));
    await waitForText(page, 'orchard', 120000);
    await waitForText(page, 'Listen to Summary', 120000);
    await screenshot(page, 'intake-open-with-pdf.png');
    assert.match(host.output.join(''), /opened with the app: orchard\.pdf \(application\/pdf\)/);
    assert.deepEqual(fs.readdirSync(path.join(host.dataDir, 'documents', 'Inbox')), []);

    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
    await waitForTextGone(page, 'Listen to Summary');
    // A shared sound asks nothing more (its language is detected): the note is made at once, and
    // the staged copy goes once the upload is through.
    const stagedSounds = () => fs.readdirSync(path.join(host.dataDir, 'documents')).filter((n) => /^shared_[0-9a-f-]{36}\.wav$/i.test(n));
    const seen = [];
    const watching = setInterval(() => {
      page.locator('#app-screen').innerText().then((t) => seen.push(t), () => {});
    }, 100);
    try {
      await page.locator('[data-testid="share-files"]').setInputFiles(wav);
      await waitForText(page, 'Note added', 30000);
      await screenshot(page, 'intake-share-audio-added.png');
      // The note page opens on the summary made from the sound (whatever words were heard).
      await waitForText(page, 'Listen to Summary', 150000);
    } finally {
      clearInterval(watching);
    }
    assert.ok(seen.length > 10, 'the screen was read while the share went on');
    assert.ok(!seen.some((t) => t.includes(importLanguageSubtitle)), 'no language sheet was shown for the shared file');
    await screenshot(page, 'intake-share-audio.png');
    const deadline = Date.now() + 20000;
    while (stagedSounds().length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 250));
    assert.deepEqual(stagedSounds(), [], 'the staged copy of the shared sound is gone after its upload');
  });

  test('the open note is offered to Handoff at its web address', { timeout: 60000 }, async () => {
    const backendUrl = await startBackend(cleanups, [], (data) => writeBackendFlags(data, backendFlags({
      is_handoff_enabled: { value: true, payload: true } })));
    // The web app is the back end's own pages here.
    const before = process.env.TESS_WEB_APP_ORIGIN;
    process.env.TESS_WEB_APP_ORIGIN = backendUrl;
    let opened;
    try {
      opened = await guestApp(cleanups, backendUrl);
    } finally {
      if (before === undefined) delete process.env.TESS_WEB_APP_ORIGIN;
      else process.env.TESS_WEB_APP_ORIGIN = before;
    }
    const { host, page } = opened;
    await waitForText(page, 'Create Your First Summary');
    const id = await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Handed over note', 'The bakery opens at seven.');
    await openLink(page, `tessivane://navigate?route=note-detail&id=${id}`);
    await waitForText(page, 'Listen to Summary');
    const link = page.locator('[data-testid="handoff"] a', { hasText: 'Continue on the web' });
    await link.waitFor({ timeout: 10000 });
    assert.equal(await link.getAttribute('href'), `${backendUrl}/note/${id}`);
    await screenshot(page, 'intake-handoff.png');
    const web = await fetch(`${backendUrl}/note/${id}`);
    console.log(`the note's web address answered ${web.status}`);
    // Leaving the note ends the activity.
    await openLink(page, 'tessivane://app/home');
    await link.waitFor({ state: 'detached', timeout: 10000 });
  });
});
