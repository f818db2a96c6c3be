// One recording from the bottom recorder to a completed note, in `tessivane` (TESSIVANE_BIN) with
// Chromium's microphone fed a spoken sentence: the clock and the levels move, the live transcript
// shows words of it, pause and resume, stop; the merged file is AAC 16 kHz mono of the recorded
// length, and its note is uploaded and completed by the back end. A reload mid-recording loses
// nothing.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { outputDir, screenshot } from './lib/browser.js';
import {
  QUICK_NOTES, backendNotes, clock, documents, levelsImage, pauseAndSummarize, probe, screenText, session, skip, spokenWav,
  startRecording, tapText, timedTap, useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';
import { backFromNewNote, tapLabel, waitForFolderChip } from './lib/app_page.js';

// A short recording, stopped: answers the back end's notes once one more is there.
async function recordBriefly(page, host, shot, { first = true } = {}) {
  const before = backendNotes(host.dataDir).length;
  if (first) {
    await startRecording(page);
  } else {
    // The microphone was allowed at the first recording: the record bar starts the next one.
    await tapText(page, 'Record');
    await waitFor(async () => (await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).count()) > 0, 'the recording clock');
    if (!(await screenText(page)).includes('Summarize')) await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).last().click();
  }
  await waitForText(page, 'Summarize');
  await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'two seconds recorded');
  await pauseAndSummarize(page, shot);
  return waitFor(() => {
    const notes = backendNotes(host.dataDir);
    return notes.length > before ? notes : null;
  }, 'the new note', 60000);
}


describe('the road of one recording', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('record with the live transcript, pause, resume, stop: the note is completed', { timeout: 420000 }, async (t) => {
    const { host, page } = await session(t, { flags: QUICK_NOTES });
    await startRecording(page);
    // The recording screen opens over the home page.
    await waitForText(page, 'Summarize');
    const first = await waitFor(async () => ((await clock(page)) >= 1 ? clock(page) : null), 'the clock to move');
    const levelsA = await levelsImage(page);
    await waitFor(async () => ((await clock(page)) >= first + 1 ? true : null), 'the clock to move on');
    const levelsB = await levelsImage(page);
    assert.notDeepEqual(levelsA, levelsB, 'the levels move');
    await screenshot(page, 'recording-road-recording.png');

    // The live transcript shows what it heard, line by line under its speaker: which words is the
    // recogniser's affair (it hears synthetic speech differently from machine to machine).
    await waitForText(page, 'Live Transcription');
    await page.locator('#app-screen .toggle').first().click();
    const heard = await waitFor(async () => /Speaker \d+: (.*\w.*)/.exec(await screenText(page))?.[1] ?? null,
      'a heard line in the live transcript', 60000, 300);
    await screenshot(page, 'recording-road-live-transcript.png');
    console.log(`live transcript heard "${heard}"`);

    await tapText(page, 'Pause');
    await waitForText(page, 'Resume');
    const pausedAt = await clock(page);
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(await clock(page), pausedAt, 'the clock stands while paused');
    await screenshot(page, 'recording-road-paused.png');
    // The clock goes on from the tap, while the recorder opens its next segment (and the page
    // restarts its microphone): that time is on the clock but cannot be in the file.
    const resumeSeconds = await timedTap(page, 'Resume', 'Pause');
    await waitFor(async () => ((await clock(page)) >= pausedAt + 2 ? true : null), 'the clock after resuming');
    const timing = {};
    const shown = await pauseAndSummarize(page, 'recording-road-summarize.png', timing);

    // The note: created, uploaded, processed and completed (a note that ends in error is told at
    // once, and its recording kept beside the screenshots so that what was recorded can be heard).
    const states = new Set();
    const note = await waitFor(() => {
      const notes = backendNotes(host.dataDir);
      for (const n of notes) states.add(n.state);
      return notes.find((n) => n.state === 'COMPLETED') ?? (notes.some((n) => n.state === 'ERROR') ? 'ERROR' : null);
    }, 'the note to be completed', 300000, 100).then((found) => {
      if (found === 'ERROR') throw new Error('the note ended in ERROR');
      return found;
    }).catch(async (e) => {
      // Which states the note went through, and where it stands.
      const notes = backendNotes(host.dataDir).map((n) => ({ state: n.state, error: n.error }));
      await fsp.mkdir(outputDir, { recursive: true });
      const kept = [];
      for (const [i, file] of documents(host.dataDir).entries()) {
        kept.push(path.join(outputDir, `recording-road-failed-${i}.m4a`));
        await fsp.copyFile(file, kept.at(-1));
      }
      throw new Error(`${e.message} (states seen: ${[...states].join(', ')}; now ${JSON.stringify(notes)}; recording kept: ${kept.join(', ') || 'none'})`);
    });
    await screenshot(page, 'recording-road-stopped.png');
    console.log(`note ${note.path} went through ${[...states].join(', ')}`);
    assert.ok(states.has('PROCESSING') || note.state === 'COMPLETED');

    // The merged file: AAC-LC, 16 kHz mono, as long as the clock said.
    const files = documents(host.dataDir);
    assert.equal(files.length, 1, `one recording file: ${files.join(', ')}`);
    const p = probe(files[0]);
    assert.equal(p.codec_name, 'aac');
    assert.equal(Number(p.sample_rate), 16000);
    assert.equal(p.channels, 1);
    // The clock shows whole seconds: the recorded time lies in [shown, shown + 1), and the file
    // holds it within 0.3 s, less the resume's switch and plus the final pause's.
    const within = `file ${p.duration} s, clock ${shown} s, resume took ${resumeSeconds.toFixed(2)} s, pause ${timing.pauseSeconds.toFixed(2)} s`;
    console.log(within);
    assert.ok(p.duration > shown - 0.3 - resumeSeconds && p.duration < shown + 1.3 + timing.pauseSeconds, within);
    if (note.duration != null) assert.ok(Math.abs(note.duration - p.duration) < 1, `note ${note.duration} s`);
  });

  // The app sends the live-transcript stream a keep-alive every 8 s while a recording is paused,
  // and the stream is the same one after a pause longer than the 10 s a stream may go without any
  // message: no drop is told, the service reports no error (Soniox's error 408 used to close the
  // stream during the pause), and what was heard before and after the pause is there.
  for (const provider of ['deepgram', 'soniox']) {
    test(`a pause longer than 10 s keeps the live transcript (${provider})`, { timeout: 240000 }, async (t) => {
      const { host, page } = await session(t, { flags: { ...QUICK_NOTES, ios_live_transcript_provider: provider } });
      await startRecording(page);
      await waitForText(page, 'Summarize');
      await waitForText(page, 'Live Transcription');
      await page.locator('#app-screen .toggle').first().click();
      const heardLines = async () => [...(await screenText(page)).matchAll(/Speaker \d+: .*\w.*/g)].length;
      await waitFor(async () => ((await heardLines()) > 0 ? true : null), 'a heard line in the live transcript', 60000, 300);
      assert.ok(host.output.join('').includes(`[LiveTranscript] starting ${provider}`), `the ${provider} stream was started`);
      await tapText(page, 'Pause');
      await waitForText(page, 'Resume');
      const before = await heardLines();
      const loggedBefore = host.output.join('').length;
      await new Promise((r) => setTimeout(r, 13000));
      await screenshot(page, `recording-road-long-pause-${provider}.png`);
      const lost = 'connection lost';
      assert.ok(!(await screenText(page)).includes(lost), 'the live transcript was not dropped during the pause');
      assert.ok((await heardLines()) >= before, 'the lines heard before the pause are kept');
      await tapText(page, 'Resume');
      await waitForText(page, 'Pause');
      await waitFor(async () => ((await heardLines()) > before ? true : null), 'a line heard after the pause', 60000, 300);
      assert.ok(!(await screenText(page)).includes(lost), 'no drop was told');
      const logged = host.output.join('').slice(loggedBefore);
      assert.ok(!/\[LiveTranscript\] (soniox error|WS error)/.test(logged), `the stream reported no error: ${logged}`);
      await screenshot(page, `recording-road-after-long-pause-${provider}.png`);
    });
  }

  test('a reload mid-recording loses nothing', { timeout: 180000 }, async (t) => {
    const { host, page } = await session(t, { flags: QUICK_NOTES });
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 3 ? true : null), 'three seconds recorded');
    const before = await clock(page);
    await page.reload();
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    // The host paused the recording as an interruption and resumes it on the new page.
    await waitFor(async () => ((await clock(page)) >= before + 3 ? true : null), 'the recording to go on after the reload');
    await screenshot(page, 'recording-road-after-reload.png');
    const timing = {};
    const shown = await pauseAndSummarize(page, 'recording-road-reload-stopped.png', timing);
    await waitFor(() => backendNotes(host.dataDir).find((n) => n.state !== undefined) ?? null, 'the note', 60000);
    const files = documents(host.dataDir);
    assert.equal(files.length, 1, `one recording file: ${files.join(', ')}`);
    const p = probe(files[0]);
    const within = `file ${p.duration} s, clock ${shown} s, pause ${timing.pauseSeconds.toFixed(2)} s`;
    console.log(within);
    // The page's microphone starts again after the reload: on a loaded machine its first frames may
    // come a few tenths of a second after the clock went on. A lost segment would be seconds.
    assert.ok(p.duration >= shown - 0.5 && p.duration < shown + 1.3 + timing.pauseSeconds, within);
  });

  // The list shows a folder when the recording starts: the note is filed into it, and only there;
  // on the whole list its card carries the folder's chip.
  test('a recording made while the list shows a folder is filed into it, its card naming the folder on the whole list', { timeout: 480000 }, async (t) => {
    // Notifications were allowed before: no sheet asks for them over the list.
    const { host, page } = await session(t, { flags: QUICK_NOTES, deviceStore: { permissions: { notification: 'granted' } } });
    await recordBriefly(page, host, 'recording-folder-first.png');
    await backFromNewNote(page);
    await tapLabel(page, 'Folders');
    await waitForText(page, 'New Folder');
    await page.waitForTimeout(800);  // the sheet slides up
    await screenshot(page, 'recording-folder-folders.png');
    await tapText(page, 'New Folder');
    await page.locator('#app-screen input').last().waitFor({ timeout: 10000 });
    await page.locator('#app-screen input').last().fill('Work');
    await tapText(page, 'Create');
    await waitForText(page, 'This folder is empty.');
    // The keyboard of the name field goes down with a tap outside it.
    await tapText(page, 'This folder is empty.');
    await page.waitForTimeout(600);
    await screenshot(page, 'recording-folder-empty.png');

    const notes = await recordBriefly(page, host, 'recording-folder-stopped.png', { first: false });
    await backFromNewNote(page);
    const filed = await waitFor(() => backendNotes(host.dataDir).find((n) => n.folder_id) ?? null, 'a note filed into a folder', 30000);
    assert.equal(notes.length, 2);
    assert.equal(backendNotes(host.dataDir).filter((n) => n.folder_id).length, 1, 'only the second recording is filed');
    // The folder's list holds it, and the folders sheet counts it.
    await waitFor(async () => (!(await screenText(page)).includes('This folder is empty.') ? true : null), 'the note in the folder', 30000);
    await tapLabel(page, 'Folders');
    await waitForText(page, '2 notes');
    await waitForText(page, '1 note');  // the folder's row ("2 notes" is All's)
    await page.waitForTimeout(600);  // the sheet slides up
    await screenshot(page, 'recording-folder-sheet.png');
    console.log(`note ${filed.path} filed into ${filed.folder_id}`);
    // On the whole list its card names the folder.
    await tapText(page, 'All');
    const title = await waitFor(() => backendNotes(host.dataDir).find((n) => n.folder_id && n.state === 'COMPLETED')?.title ?? null,
      'the filed note processed', 300000);
    await waitForFolderChip(page, title, 'Work');
    await page.waitForTimeout(600);
    await screenshot(page, 'recording-folder-chip.png');
  });
});
