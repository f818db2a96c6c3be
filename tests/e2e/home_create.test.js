// The ways a new user creates a first note from the home screen, in `tessivane`: the reduced
// first-use state with its create card, the "New Summary" sheet behind "See all" (an option's
// flow leads back to it), the use-case carousel with its picker, the order a landing page gives
// the carousel, and the illustration layout over the landing page's footer. A note whose creation
// failed on the device waits as a pending note in the attention sheet, where Retry creates it.
// Notes shared with a verified address join the list and make up "Shared with me".
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { launch } from './lib/browser.js';
import { backendBinary, freePort, missingRealHost, openRealApp, startRealHost } from './lib/real_host.js';
import {
  createTextNote, findFile, post, screenText, tapLabel, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();


// The real app on its own back end with these flag changes, its user signed in as a guest.
async function guestWithFlags(cleanups, changes) {
  const { host, page } = await openRealApp(cleanups, {
    prepare: async (dataDir) => {
      await fsp.mkdir(path.join(dataDir, 'backend'), { recursive: true });
      await fsp.writeFile(path.join(dataDir, 'backend', 'flags.json'), JSON.stringify(backendFlags(changes)));
    },
  });
  await continueAsGuest(page);
  return { host, page };
}

// The welcome page's guest sign-in, confirmed.
async function continueAsGuest(page) {
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await tapText(page, 'Continue as Guest');
  await waitForText(page, 'Are you sure?');
  await tapText(page, 'Continue as Guest');
}

// Stops a host and waits until its process is gone, so that nothing it writes on the way out
// lands after the test's own changes to its data folder.
async function stopKeepingData(host) {
  await host.stop({ keepData: true });
  for (let i = 0; i < 100 && host.child.exitCode === null && host.child.signalCode === null; i++) {
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Taps a row of the sheet on top (the page below may hold the same words).
const tapInSheet = (page, text) => page.locator('#app-screen [data-id]', { hasText: text }).last().click();

describe('creating a first note from the home screen', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the create card, the New Summary sheet and the use cases', { timeout: 120000 }, async () => {
    const { page } = await guestWithFlags(cleanups, { home_empty_state_variant_v2: 'with_use_cases' });
    await waitForText(page, 'What do you want to summarize?');
    const first = await screenText(page);
    for (const t of ['Get a full breakdown with a clean transcript.', 'Recording', 'Audio file', 'Document', 'See all',
      'How people like you use Tessivane', 'Turn any meeting into notes', 'Summarize your meeting']) {
      assert.ok(first.includes(t), `${t} on the first-use state`);
    }
    await screenshot(page, 'home-create-reduced.png');

    // "See all" opens every way to create a note.
    await tapText(page, 'See all');
    await waitForText(page, 'New Summary');
    const sheet = await screenText(page);
    for (const t of ['Capture first — we\'ll do the rest.', 'Document & Text', 'YouTube, lectures, & more.', 'Podcast Episode',
      'Image', 'Online Meeting']) {
      assert.ok(sheet.includes(t), `${t} in the New Summary sheet`);
    }
    await page.waitForTimeout(500);  // the sheet slides up
    await screenshot(page, 'home-create-new-summary.png');

    // A choice closes the sheet and opens its flow; going back from it shows the sheet again.
    await tapInSheet(page, 'Voice memos, phone calls, & more.');
    await waitForText(page, 'Browse audio files.');
    await waitForTextGone(page, 'New Summary');
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await waitForText(page, 'New Summary');
    await tapLabel(page, 'Close');
    await waitForTextGone(page, 'New Summary');

    // A use case's call to action: the picker of a live recording or an audio file.
    await tapText(page, 'Summarize your meeting');
    await waitForText(page, 'Record live');
    const picker = await screenText(page);
    assert.ok(picker.includes('Already have a recording? — Upload it'), picker);
    await page.waitForTimeout(500);
    await screenshot(page, 'home-create-use-case-picker.png');
    await tapLabel(page, 'Close');
    await waitForTextGone(page, 'Record live');
  });

  test('a meeting-notes landing page orders the use cases and the control layout points at its footer', { timeout: 120000 }, async () => {
    const { page } = await guestWithFlags(cleanups, { home_empty_state_variant_v2: 'with_use_cases' });
    await waitForText(page, 'How people like you use Tessivane');
    const open = (url) => page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);
    // A landing page's link that names the page and no path: the app keeps the name and opens no
    // screen (a path it does not know would open "Page Not Found" over the home).
    await open('https://example.com/?onboarding_name=meeting_notes_app');
    // The landing page's use cases come first: meeting, online meeting, phone call, then the rest.
    await page.waitForFunction(() => {
      const t = document.querySelector('#app-screen')?.innerText ?? '';
      return t.indexOf('Have a scheduled meeting?') >= 0 && t.indexOf('Have a scheduled meeting?') < t.indexOf('Podcasts worth remembering');
    }, null, { timeout: 15000 });
    const text = await screenText(page);
    const order = ['Turn any meeting into notes', 'Have a scheduled meeting?', 'Have an upcoming call?', 'Podcasts worth remembering']
      .map((t) => text.indexOf(t));
    assert.deepEqual([...order].sort((a, b) => a - b), order, `landing-page order: ${order}`);
    await screenshot(page, 'home-create-landing-use-cases.png');
  });

  test('the control layout of a landing-page user points at the record footer', { timeout: 120000 }, async () => {
    const { page } = await guestWithFlags(cleanups, {});
    await waitForText(page, 'Create Your First Summary');
    const open = (url) => page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);
    await open('https://example.com/?onboarding_name=meeting_notes_app');
    await waitForText(page, 'Create Your First Summary!');
    const text = await screenText(page);
    assert.ok(text.includes('Record'), 'the meeting-notes footer stays up under the illustration');
    assert.ok(!text.includes('Upload Audio'), 'the first-note rows give way to the illustration');
    await screenshot(page, 'home-create-landing-illustration.png');
  });
});

describe('a pending note in the attention sheet', { skip: skip ?? false }, () => {
  test('the sheet shows the pending note, Retry creates it and the sheet closes', { timeout: 180000 }, async (t) => {
    const first = await startRealHost();
    let second = null;
    const browser = await launch();
    t.after(async () => {
      if (process.env.HOME_TEST_LOG) console.log((second ?? first).output.join('').split('\n').slice(-80).join('\n'));
      await browser.close();
      if (second) await second.stop();
      else await first.stop();
    });
    const page = browser.page;
    await page.goto(first.url);
    await continueAsGuest(page);
    await waitForText(page, 'Create Your First Summary');
    await page.waitForTimeout(2000);  // the first start's writes settle
    await stopKeepingData(first);

    // A text note whose creation failed before the app was closed, kept on the device.
    const prefsFile = findFile(first.dataDir, 'shared_preferences.json');
    assert.ok(prefsFile, 'the app keeps its preferences in its data folder');
    const prefs = JSON.parse(fs.readFileSync(prefsFile, 'utf8'));
    const created = new Date(Date.now() - 5 * 60 * 1000).toISOString().replace('Z', '');
    const content = 'Call the venue about the catering order and confirm the number of guests by Thursday afternoon.';
    prefs.pending_notes = JSON.stringify([{ id: 'pending-1', input: { type: 'text', content }, created_at: created, retry_count: 0,
      is_meeting_recording: false }]);
    fs.writeFileSync(prefsFile, JSON.stringify(prefs));

    second = await startRealHost({ dataDir: first.dataDir });
    await page.goto(second.url);
    await waitForText(page, '1 note needs attention', 60000);
    await tapText(page, '1 note needs attention');
    await waitForText(page, 'Try Again');
    const sheet = await screenText(page);
    assert.ok(sheet.includes(`${content.slice(0, 50)}...`), `the pending note's title: ${sheet}`);
    assert.ok(sheet.includes('5 minutes ago'), `its age: ${sheet}`);
    assert.ok(sheet.includes('Discard'), 'its Discard button');
    await page.waitForTimeout(500);
    await screenshot(page, 'home-pending-note-card.png');

    // The note goes to the processing services again: their consent is asked first.
    await tapInSheet(page, 'Try Again');
    await waitForText(page, 'Your notes are processed by third-party AI', 30000);
    await page.waitForTimeout(400);
    await screenshot(page, 'home-pending-note-consent.png');
    await page.locator('#app-screen').getByText('Agree and Continue', { exact: true }).last().click();
    await waitForText(page, 'Note created successfully', 60000);
    await waitForTextGone(page, 'needs attention', 30000);
    await screenshot(page, 'home-pending-note-retried.png');
  });
});

describe('notes shared with the user in the home list', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  test('a note shared with a verified address joins the list and fills "Shared with me"', { timeout: 180000 }, async (t) => {
    // A back end of our own, so that its mail outbox can be read.
    const port = await freePort();
    const backendUrl = `http://127.0.0.1:${port}`;
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-backend-'));
    const backend = spawn(backendBinary(), ['--data', data, '--port', String(port)], { stdio: 'ignore' });
    let host = null;
    const browser = await launch();
    t.after(async () => {
      if (process.env.HOME_TEST_LOG && host) console.log(host.output.join('').split('\n').slice(-80).join('\n'));
      await browser.close();
      if (host) await host.stop();
      backend.kill('SIGTERM');
      fs.rmSync(data, { recursive: true, force: true });
    });
    for (let i = 0; i < 75; i++) {
      if (await fetch(`${backendUrl}/`).then(() => true, () => false)) break;
      await new Promise((r) => setTimeout(r, 200));
    }

    // The app's guest, to lay out its data folder and finish its first start.
    host = await startRealHost({ extraArgs: ['--backend', backendUrl] });
    const page = browser.page;
    await page.goto(host.url);
    await continueAsGuest(page);
    await waitForText(page, 'Create Your First Summary');
    await page.waitForTimeout(2000);  // the first start's writes settle
    const sessionFile = findFile(host.dataDir, 'auth-session.json');
    await stopKeepingData(host);

    // Meanwhile the guest links an e-mail address (verified by its link) and writes a note; a
    // second user shares one of theirs with that address.
    const email = 'ana@example.com';
    const { idToken: guestToken } = await post(`${backendUrl}/auth/token`,
      { refreshToken: JSON.parse(fs.readFileSync(sessionFile, 'utf8')).refreshToken });
    await post(`${backendUrl}/auth/email-link/send`, { email, continueUrl: 'https://example.com/emailSignIn' });
    const mails = fs.readFileSync(findFile(data, 'outbox.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const link = mails.filter((m) => m.to === email).pop().link;
    const ana = await post(`${backendUrl}/auth/link`, { credential: { providerId: 'password', signInMethod: 'emailLink', email, link } },
      guestToken);
    assert.ok(ana.user?.emailVerified, `a verified session: ${JSON.stringify(ana)}`);
    await createTextNote(backendUrl, ana.idToken, 'My own agenda', 'Items for the weekly sync: hiring, budget and the launch.');
    const owner = await post(`${backendUrl}/auth/anonymous`, {});
    const sharedId = await createTextNote(backendUrl, owner.idToken, 'Quarterly plan', 'We plan the quarter together and share the goals.');
    const shared = await post(`${backendUrl}/functions/shareNoteWithUser`, { data: { noteId: sharedId, email } }, owner.idToken);
    assert.ok(!shared.error, JSON.stringify(shared));
    // The list of shared notes is fetched once as the app starts (and again on a pull to refresh):
    // a note still being processed then would keep its "Processing note..." card, so the app
    // starts once the shared note is done.
    let state = null;
    for (let i = 0; i < 600 && state !== 'COMPLETED'; i++) {
      if (i) await new Promise((r) => setTimeout(r, 100));
      const viewed = await post(`${backendUrl}/functions/getNoteForViewer`, { data: { noteId: sharedId } }, ana.idToken);
      state = viewed.result?.note?.state ?? null;
    }
    assert.equal(state, 'COMPLETED', 'the shared note is processed');

    fs.writeFileSync(sessionFile, JSON.stringify({ user: ana.user, refreshToken: ana.refreshToken }));
    host = await startRealHost({ dataDir: host.dataDir, extraArgs: ['--backend', backendUrl] });
    await page.goto(host.url);

    // All notes: her own and the shared one, the shared one marked as such.
    await waitForText(page, 'My own agenda', 60000);
    await waitForText(page, 'Quarterly plan', 60000);
    await screenshot(page, 'home-shared-in-all.png');

    // The folders sheet lists "Shared with me"; choosing it shows only the shared note.
    await tapLabel(page, 'Folders');
    await waitForText(page, 'Shared with me');
    await page.waitForTimeout(500);
    await screenshot(page, 'home-shared-folders-sheet.png');
    await tapText(page, 'Shared with me');
    await waitForTextGone(page, 'My own agenda');
    const list = await screenText(page);
    assert.ok(list.includes('Quarterly plan'), `the shared list: ${list}`);
    await page.waitForTimeout(800);  // the sheet slides away
    await screenshot(page, 'home-shared-with-me.png');
  });
});
