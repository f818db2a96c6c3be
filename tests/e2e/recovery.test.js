// A recording cut off by a killed `tessivane` (SIGKILL) is not lost: after a restart the home
// page's attention banner offers it, its sheet leads to the saved recordings page, and the
// recording becomes a note there; the page plays, shares, uploads and deletes a saved recording.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { closeNotificationSheet, waitForTextGone } from './lib/app_page.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { screenText, spokenWav, tapText, waitFor, waitForText } from './lib/recording_flow.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = ['espeak-ng', 'ffmpeg', 'sqlite3'].filter((t) => spawnSync('which', [t]).status !== 0);
const skip = missingRealHost() ?? missingBrowser() ?? (tools.length ? `missing ${tools.join(', ')}` : null);

function backendNotes(dataDir) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  if (!fs.existsSync(db)) return [];
  const r = spawnSync('sqlite3', ['-readonly', '-json', db, "select path, data from documents where db='velmoro' and parent='notes'"]);
  if (r.status !== 0 || !String(r.stdout).trim()) return [];
  return JSON.parse(String(r.stdout)).map((row) => ({ path: row.path, ...JSON.parse(row.data) }));
}

let wav;
describe('a recording survives a killed app', { skip: skip ?? false }, () => {
  before(async () => {
    // Spoken audio, so that the notes made from it complete with a transcript.
    wav = spokenWav(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-')));
  });

  test('killed mid-recording: the banner offers it after a restart and it becomes a note', { timeout: 480000 }, async (t) => {
    const first = await startRealHost();
    const browser = await launch({ extraArgs: [`--use-file-for-fake-audio-capture=${wav}`] });
    let second = null;
    t.after(async () => {
      await browser.close();
      if (second) await second.stop();
      // The first host was killed: only its folder is left to remove.
      if (first.child.exitCode === null && first.child.signalCode === null) first.child.kill('SIGKILL');
      await fsp.rm(first.dataDir, { recursive: true, force: true });
    });
    const page = browser.page;
    await page.goto(first.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, 'Continue as Guest');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary');
    await tapText(page, 'Record');
    await page.getByText('Allow', { exact: true }).waitFor({ timeout: 15000 });
    await page.getByText('Allow', { exact: true }).click();
    await waitForText(page, /00:0[4-9]/, 30000);

    // The app dies without a chance to stop the recording.
    const exited = new Promise((r) => first.child.once('exit', r));
    first.child.kill('SIGKILL');
    await exited;
    const firstDocs = path.join(first.dataDir, 'documents');
    const segments = fs.readdirSync(firstDocs).filter((f) => /^session_.*_segment_\d+\.m4a$/.test(f));
    assert.ok(segments.length >= 1, `segments on disk: ${fs.readdirSync(firstDocs).join(', ')}`);
    if (process.env.TESS_E2E_VERBOSE) console.log(fs.readFileSync(path.join(first.dataDir, 'app', 'shared_preferences.json'), 'utf8'));

    // Started again on a copy of its data folder (the folder moves, as an app container may), with
    // one more recording kept earlier without a note and two recordings nothing lists (found
    // recordings, large enough to be turned into notes).
    const kept = 'recording_1765900000000.m4a';
    // Two found recordings large enough to become notes (they ask for attention), two too small.
    const found = ['session_found1_segment_0.m4a', 'session_found2_segment_0.m4a', 'session_found3_segment_0.m4a',
      'session_found4_segment_0.m4a'];
    second = await startRealHost({
      prepare: async (dataDir) => {
        await fsp.cp(first.dataDir, dataDir, { recursive: true });
        const into = path.join(dataDir, 'documents');
        await fsp.copyFile(path.join(into, segments[0]), path.join(into, kept));
        for (const [i, f] of found.entries()) {
          const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=330:duration=${i < 2 ? 12 : 1}`,
            '-ar', '16000', '-ac', '1', '-c:a', 'aac', '-b:a', '64k', path.join(into, f)]);
          assert.equal(r.status, 0, String(r.stderr));
          assert.equal(fs.statSync(path.join(into, f)).size >= 49152, i < 2);
        }
        const prefsFile = path.join(dataDir, 'app', 'shared_preferences.json');
        const prefs = JSON.parse(await fsp.readFile(prefsFile, 'utf8'));
        const size = fs.statSync(path.join(into, kept)).size;
        prefs.saved_recordings = JSON.stringify([JSON.stringify({ path: kept, createdAt: '2025-12-16T16:53:20.000000', size,
          elapsedTime: 3000, noteId: null })]);
        // The data-protection consent was given earlier (making a note asks for it).
        prefs.data_protection_consent_agreed = true;
        await fsp.writeFile(prefsFile, JSON.stringify(prefs));
      },
    });
    const docs = path.join(second.dataDir, 'documents');
    await page.goto(second.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, '3 recordings need attention', 30000);
    await screenshot(page, 'recovery-banner.png');

    // The sheet: the interrupted section (opened by a tap) and the found recordings' row.
    await tapText(page, '3 recordings need attention');
    await waitForText(page, '1 Interrupted Recording');
    await waitForText(page, '2 Recoverable Recordings Found');
    await new Promise((r) => setTimeout(r, 800)); // the sheet's rise
    await tapText(page, '1 Interrupted Recording');
    await waitForText(page, 'Summarize');
    // Pausing is on in the shipped flags: the notice speaks of the last pause.
    await waitForText(page, 'Anything after your last pause point may be missing.');
    // Its length is measured from the audio left behind (the first run's folder is still there).
    await waitForText(page, /^00:0[3-9]$/m);
    await screenshot(page, 'recovery-sheet.png');
    await tapText(page, '2 Recoverable Recordings Found');
    await waitForText(page, 'Recordings on This Device');
    await waitForText(page, 'Needs your attention');
    await waitForText(page, 'Found recordings');
    await waitForText(page, 'Discard all (4)');
    await waitForText(page, 'Local only');
    // Three found recordings show until the user asks for the rest.
    await waitForText(page, 'Show 1 more found recording');
    await screenshot(page, 'recovery-saved-page.png');

    // The interrupted recording becomes a note.
    const before = backendNotes(second.dataDir).length;
    await tapText(page, 'Summarize');
    await waitFor(() => backendNotes(second.dataDir).length > before, 'the recovered note', 60000);
    await waitFor(async () => !(await screenText(page)).includes('Summarize'), 'the interrupted card to go', 30000);
    // The first note made offers to tell when notes are ready (as shipped): closed, as a user
    // closes it; the note it opens after that is left for the saved recordings again.
    assert.ok(await closeNotificationSheet(page, 30000), 'the notification question');
    // The note page with its tabs, once the back end has processed the note (it shows the note's
    // progress until then, as long as the recogniser takes on a busy machine).
    const notePage = (text) => text.includes('Add to folder') && text.includes('Transcript');
    await waitFor(async () => (notePage(await screenText(page)) ? true : null), 'the recovered note page', 180000);
    const backFromNote = async () => {
      await page.locator('#app-screen span[style*="/caret-left.svg"]').last().click();
      await waitFor(async () => (notePage(await screenText(page)) ? null : true), 'the note page to close', 10000);
      await waitForText(page, 'Recordings on This Device');
    };
    await backFromNote();
    await waitForTextGone(page, 'Your note is ready', 20000);
    await screenshot(page, 'recovery-recovered.png');

    await tapText(page, 'Show 1 more found recording');
    await waitFor(async () => (await screenText(page)).split('Untitled recording').length - 1 === 4, 'the fourth found card', 10000);

    // A found recording's audio can be saved through the share sheet.
    await tapText(page, 'Save audio file');
    await page.getByText('Save to Files', { exact: true }).waitFor({ timeout: 10000 });
    await page.getByText('Close', { exact: true }).last().click({ timeout: 10000 });

    // Discard all: asked first, then every found file goes.
    await tapText(page, 'Discard all (4)');
    await waitForText(page, '4 of these can still be turned into notes');
    await screenshot(page, 'recovery-discard-all-dialog.png');
    await page.getByText('Delete', { exact: true }).last().click({ timeout: 10000 });
    await waitFor(() => found.every((f) => !fs.existsSync(path.join(docs, f))), 'the found files to go', 15000);
    await waitFor(async () => !(await screenText(page)).includes('Found recordings'), 'the found section to go', 15000);

    // The saved recordings: the recovered one linked to its note, the kept one only on the device.
    await waitForText(page, 'Synced', 60000);
    await waitForText(page, 'Local only');
    // Dates as the notes list writes them: the kept one of last year with its day, month and year,
    // the one recorded today by its time, after the calendar icon under the note's title.
    const tiles = await screenText(page);
    assert.ok(tiles.includes('16 Dec 2025, 16:53'), `the kept recording's date: ${tiles.replace(/\n/g, ' | ')}`);
    const details = page.locator('#app-screen').getByText(/^\d\d:\d\d · \d\d:\d\d · /).first();
    await details.waitFor({ timeout: 5000 }); // today's recording is dated by its time
    const detailsBox = await details.boundingBox();
    const calendarIcons = await page.locator('#app-screen span[style*="calendar-blank.svg"]').evaluateAll((els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y + r.height / 2 };
    }));
    assert.ok(calendarIcons.some((i) => i.x < detailsBox.x && Math.abs(i.y - (detailsBox.y + detailsBox.height / 2)) < 8),
      `a calendar icon before the details ${JSON.stringify(detailsBox)}: ${JSON.stringify(calendarIcons)}`);
    await screenshot(page, 'recovery-tiles.png');

    // Play opens the player in place of the idle row; share goes to the share sheet.
    // The kept recording is the older one, listed last.
    const control = (label) => page.locator(`#app-screen [aria-label="${label}"]`);
    await control('Play').last().click();
    await waitFor(async () => (await control('Play').count()) === 1, 'the player', 10000);
    await control('Export recording').last().click();
    await page.getByText('Save to Files', { exact: true }).waitFor({ timeout: 10000 });
    await screenshot(page, 'recovery-share.png');
    await page.getByText('Close', { exact: true }).last().click({ timeout: 10000 });

    // Create Note: a note is made from the kept recording.
    const beforeUpload = backendNotes(second.dataDir).length;
    await tapText(page, 'Create Note');
    await waitFor(() => backendNotes(second.dataDir).length > beforeUpload, 'the uploaded note', 60000);
    await waitFor(async () => !(await screenText(page)).includes('Local only'), 'the kept recording to be linked', 30000);
    // Its note opens by itself: back to the saved recordings.
    await waitFor(async () => (notePage(await screenText(page)) ? true : null), 'the new note page', 180000);
    await backFromNote();
    await screenshot(page, 'recovery-uploaded.png');

    // Delete the recovered recording: its note holds the audio, so only local storage is freed.
    const recoveredName = fs.readdirSync(docs).find((f) => /^recording_\d+\.m4a$/.test(f) && f !== kept);
    await control('Delete recording').first().click();
    await waitForText(page, 'Deleting it will only free up local storage');
    await screenshot(page, 'recovery-delete-dialog.png');
    await page.getByText('Delete', { exact: true }).last().click({ timeout: 10000 });
    await waitFor(() => !fs.existsSync(path.join(docs, recoveredName)), 'the file to go', 15000);

    // Free up space: the kept recording's note is safe at the back end, so its copy can go.
    await waitForText(page, /Free up \d+\.\d\d MB/, 60000);
    await screenshot(page, 'recovery-free-up-space.png');
    await tapText(page, (await screenText(page)).match(/Free up \d+\.\d\d MB/)[0]);
    await waitForText(page, 'Clear Recordings Cache?');
    await page.getByText('Clear Cache', { exact: true }).last().click({ timeout: 10000 });
    await waitFor(() => !fs.existsSync(path.join(docs, kept)), 'the kept file to go', 15000);
    await waitForText(page, 'No recordings on this device');
    await waitForText(page, 'Go to my notes');
    await screenshot(page, 'recovery-empty.png');
  });
});
