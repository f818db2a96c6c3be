// One recording through the home screen, in `tessivane` (TESSIVANE_BIN) with Chromium's microphone
// fed a spoken sentence: a guest's first-use state, the record button, the note's card while it is
// uploaded and processed, the finished note under its title, a search for a word of its
// transcript, a new folder it is filed into, deletion, recently deleted and restore. Each step
// leaves a screenshot in test-output/.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { longPress, searchNotes, swipeToDelete, tapLabel, waitForTextGone } from './lib/app_page.js';
import {
  QUICK_NOTES, backendNotes, clock, pauseAndSummarize, screenText, session, skip, spokenWav, startRecording, tapText,
  useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';

// The words of a note's transcript, as the back end stored them.
function transcriptWords(note) {
  const segments = note.outputs?.TRANSCRIPT?.data?.segments ?? [];
  return segments.flatMap((s) => String(s.text ?? '').toLowerCase().match(/[a-z]+/g) ?? []);
}

describe('a recording on the home screen', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('first use, record, the card through processing, search, a folder, delete and restore', { timeout: 300000 }, async (t) => {
    const { host, page } = await session(t, { flags: QUICK_NOTES });

    // The first-use state of a guest without notes.
    const first = await screenText(page);
    for (const text of ['Create Your First Summary', 'Welcome to Tessivane!']) assert.ok(first.includes(text), `${text}: ${first}`);
    await screenshot(page, 'home-road-first-use.png');

    // The record button opens the recorder; the sentence a few times over (long enough for its
    // processing to be seen on the card), then stop.
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 20 ? true : null), 'twenty seconds recorded', 60000);
    await screenshot(page, 'home-road-recording.png');
    await pauseAndSummarize(page, 'home-road-stopped.png');
    const closed = Date.now();

    // The note is uploaded, then processed by the back end. Its card shows the upload while the app
    // holds it as uploading; a note being processed is not among the listed notes, so no finished
    // card shows until the back end is done.
    const states = new Set();
    let shownWhileProcessing = null;
    let uploadingShown = false;
    const note = await waitFor(async () => {
      const notes = backendNotes(host.dataDir);
      for (const n of notes) states.add(n.state);
      const text = await screenText(page);
      if (!uploadingShown && text.includes('Please do not close the app while uploading')) {
        uploadingShown = true;
        await screenshot(page, 'home-road-uploading.png');
      }
      if (shownWhileProcessing === null && notes.some((n) => n.state === 'PROCESSING')) {
        shownWhileProcessing = text;
        await screenshot(page, 'home-road-processing.png');
      }
      return notes.find((n) => n.state === 'COMPLETED' && n.title) ?? null;
    }, 'the note to be completed', 150000, 100);
    console.log(`the note went through ${[...states].join(', ')}, finished ${((Date.now() - closed) / 1000).toFixed(1)} s after the recorder closed;`
      + ` the uploading card was ${uploadingShown ? '' : 'not '}caught`);
    assert.ok(shownWhileProcessing !== null, `the back end processed the note (states seen: ${[...states].join(', ')})`);
    assert.ok(!shownWhileProcessing.includes(note.title), `no finished card while the note is processed: ${shownWhileProcessing}`);
    await waitForText(page, note.title, 30000);
    await waitForTextGone(page, 'Processing note...');
    await screenshot(page, 'home-road-finished.png');
    console.log(`the finished note "${note.title}"`);

    // A word of its transcript finds it through the search.
    const words = transcriptWords(note).filter((w) => w.length >= 4);
    assert.ok(words.length > 0, `a transcript to search: ${JSON.stringify(note.outputs?.TRANSCRIPT)}`);
    const titleWords = note.title.toLowerCase().match(/[a-z]+/g) ?? [];
    const word = words.find((w) => !titleWords.includes(w)) ?? words[0];
    await searchNotes(page, word);
    assert.ok((await screenText(page)).includes(note.title), `"${word}" finds the note`);
    await page.waitForTimeout(800);  // the keyboard slides away
    await screenshot(page, 'home-road-search.png');
    await tapLabel(page, 'Cancel');
    await waitForText(page, 'Today');

    // A new folder, and the note filed into it from the card's options.
    await tapLabel(page, 'Folders');
    await waitForText(page, 'New Folder');
    await tapText(page, 'New Folder');
    const name = page.locator('#app-screen input').last();
    await name.waitFor({ timeout: 10000 });
    await name.fill('Recordings');
    await tapText(page, 'Create');
    await waitForText(page, 'Folder created successfully');
    await waitForText(page, 'This folder is empty.');
    await tapText(page, 'All');
    await waitForText(page, note.title);
    // A long press on the card opens its options (pressed again if the list was still settling).
    const options = page.locator('#app-screen').getByText('Move to...', { exact: true });
    for (let attempt = 0; attempt < 3 && !(await options.count()); attempt++) {
      await page.waitForTimeout(500);
      await longPress(page, page.locator('#app-screen [data-id]', { hasText: note.title }).last());
      await options.first().waitFor({ timeout: 5000 }).catch(() => {});
    }
    await waitForText(page, 'Move to...');
    await tapText(page, 'Move to...');
    await waitForText(page, 'Recordings');
    await tapText(page, 'Recordings');
    await waitForText(page, 'Note moved to folder successfully');
    await tapLabel(page, 'Folders');
    await waitForText(page, 'New Folder');
    await tapText(page, 'Recordings');
    await waitForText(page, note.title);
    await waitForTextGone(page, 'New Folder');
    await page.waitForTimeout(600);  // the folders sheet slides away
    await screenshot(page, 'home-road-in-folder.png');
    const stored = await waitFor(() => backendNotes(host.dataDir).find((n) => n.path === note.path && n.folder_id) ?? null,
      'the note filed in the back end');
    assert.ok(stored.folder_id);

    // Back in all notes, the card swiped toward the leading edge offers Delete; confirmed, the
    // note moves to recently deleted, where it is restored.
    await tapText(page, 'All');
    await page.locator('#app-screen [aria-label="Reorder"]').first().waitFor({ state: 'detached', timeout: 15000 });
    await waitForText(page, note.title);
    await swipeToDelete(page, note.title);
    await tapText(page, 'Delete');
    await waitForText(page, 'Are you sure you want to delete this note?');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    await waitForText(page, 'Deleted, not gone');
    await page.waitForTimeout(600);  // the sheet rises
    await screenshot(page, 'home-road-deleted.png');
    await tapText(page, 'View Recently Deleted');
    await waitForText(page, 'Recently Deleted');
    await waitForText(page, note.title);
    await page.waitForTimeout(600);  // the page slides in
    await screenshot(page, 'home-road-recently-deleted.png');
    await tapText(page, note.title);
    await waitForText(page, 'Restore');
    await tapText(page, 'Restore');
    await waitForText(page, 'Note restored');
    await waitForText(page, 'Nothing here yet');
    await waitFor(() => (backendNotes(host.dataDir).find((n) => n.path === note.path && n.state === 'COMPLETED') ? true : null),
      'the note restored in the back end');
    await screenshot(page, 'home-road-restored.png');
  });
});
