// A recording whose upload stalled, in `tessivane` against a stand-alone local back end: the note
// has waited in "UPLOADING" for ten minutes with no upload running, and the app has already tried
// it three times (so its own retries wait a quarter of an hour). Its home card reads "Upload
// interrupted — retrying" with "Retry now"; a tap on the link (not on the card) sends the file from
// the device again, and the note is processed.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost, startRealHost } from './lib/real_host.js';
import { appIdToken, guestApp, post, screenText, startBackend, waitForText, waitForTextGone } from './lib/app_page.js';
import { SENTENCE, waitFor } from './lib/recording_flow.js';

const tools = ['sqlite3', 'ffmpeg', 'espeak-ng'].filter((t) => spawnSync(t, ['--version']).error);
const skip = missingRealHost() ?? missingBrowser() ?? (tools.length ? `missing ${tools.join(', ')}` : null);

function sql(db, statement) {
  const r = spawnSync('sqlite3', [db, statement]);
  assert.equal(r.status, 0, String(r.stderr));
  return String(r.stdout).trim();
}

// A spoken recording as the recorder leaves it in the documents folder (AAC in an M4A file).
function writeRecording(file) {
  const raw = path.join(path.dirname(file), 'stalled-raw.wav');
  assert.equal(spawnSync('espeak-ng', ['-s', '140', '-w', raw, SENTENCE]).status, 0);
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', raw, '-ar', '16000', '-ac', '1', '-c:a', 'aac', file]);
  assert.equal(made.status, 0, String(made.stderr));
  fs.rmSync(raw);
}

describe('a stalled upload on its home card', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('"Retry now" sends the recording again and the note is processed', { timeout: 180000 }, async () => {
    let backendData = null;
    const backendUrl = await startBackend(cleanups, [], (data) => { backendData = data; });
    const db = path.join(backendData, 'backend.sqlite3');
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const dataDir = host.dataDir;
    await host.stop({ keepData: true });
    cleanups.push(() => fs.rmSync(dataDir, { recursive: true, force: true }));

    // While the app is away: a recording note created ten minutes ago that never got its file, the
    // file still in the documents folder, and three automatic attempts made just now.
    const documents = path.join(dataDir, 'documents');
    fs.mkdirSync(documents, { recursive: true });
    writeRecording(path.join(documents, 'stalled.m4a'));
    const created = await post(`${backendUrl}/functions/createNote`,
      { data: { type: 'audio_recording', localPath: 'stalled.m4a', durationSeconds: 7, isRecording: true, lang: 'en' } }, token);
    const noteId = created.result.noteId;
    assert.ok(noteId, JSON.stringify(created));
    const tenMinutesAgo = JSON.stringify({ $ts: { seconds: Math.floor(Date.now() / 1000) - 600, nanos: 0 } });
    sql(db, `update documents set data = json_set(data, '$.created_at', json('${tenMinutesAgo}'), `
      + `'$.updated_at', json('${tenMinutesAgo}')) where path='notes/${noteId}'`);
    const field = (f) => sql(db, `select json_extract(data, '$.${f}') from documents where path='notes/${noteId}'`);
    assert.equal(field('state'), 'UPLOADING');
    const prefsFile = path.join(dataDir, 'app', 'shared_preferences.json');
    const prefs = JSON.parse(fs.readFileSync(prefsFile, 'utf8'));
    prefs[`upload_retry_count_${noteId}`] = 3;
    prefs[`upload_retry_last_at_${noteId}`] = Date.now();
    fs.writeFileSync(prefsFile, JSON.stringify(prefs));

    // The app again, on the same data folder.
    const again = await startRealHost({ dataDir, extraArgs: ['--backend', backendUrl] });
    cleanups.push(() => again.stop());
    const browser = await launch();
    cleanups.push(() => browser.close());
    const shown = browser.page;
    await shown.goto(again.url);
    await waitForText(shown, 'Upload interrupted \u2014 retrying', 30000);
    await waitForText(shown, 'Retry now');
    // Nothing sends the file by itself meanwhile: the app's own retries are waiting.
    await shown.waitForTimeout(3000);
    assert.equal(field('input.external_path'), '', 'no upload before the tap');
    assert.equal(field('state'), 'UPLOADING');
    await screenshot(shown, 'upload-retry-interrupted-card.png');

    await shown.locator('#app-screen').getByText('Retry now', { exact: true }).last().click();
    // The file goes up (the card shows the upload, then the processing) and the note is made.
    await waitForTextGone(shown, 'Upload interrupted \u2014 retrying', 20000);
    assert.ok(!(await shown.locator('#app-screen span[style*="caret-left.svg"]').isVisible().catch(() => false)),
      'the link takes the tap: the note page does not open');
    await waitFor(() => field('input.external_path') || null, 'the recording stored by the back end', 60000);
    await screenshot(shown, 'upload-retry-sent.png');
    await waitFor(() => (field('state') === 'COMPLETED' ? true : null), 'the note processed', 120000);
    const title = await waitFor(() => field('title') || null, 'the note\'s title', 30000);
    await waitForText(shown, title, 30000);
    assert.ok(!(await screenText(shown)).includes('Retry now'));
    await screenshot(shown, 'upload-retry-processed.png');
  });
});
