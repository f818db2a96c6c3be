// One recording through the home screen, in `tessivane` (TESSIVANE_BIN) with Chromium's microphone
// fed a spoken sentence: a guest's first-use state, the record button, the note's card while it is
// uploaded and processed (on the list all along), the finished note under its title and opened, a
// translation into a language the back end cannot translate (refused, the note unharmed), a search
// for a word of its transcript edited into another and back, the to-do tab, a new folder it is
// filed into and counted in, deletion, recently deleted and restore, and the home screen in dark
// mode. Each step leaves a screenshot in test-output/.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { backFromNewNote, closeNotificationSheet, longPress, notificationSheetTitle, searchNotes, swipeToDelete, tapLabel, waitForTextGone } from './lib/app_page.js';
import {
  QUICK_NOTES, backendNotes, clock, pauseAndSummarize, screenText, session, skip, spokenWav, startRecording, tapText,
  useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';

// The sheet of a title, an icon by its artwork.
const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();
const icon = (root, name) => root.locator(`span[style*="/${name}.svg"]`).first();

// The nearest painted box behind `locator`'s element: its width and background colour.
const paintedBehind = (locator) => locator.evaluate((el) => {
  const screen = document.querySelector('#app-screen');
  for (let e = el.parentElement; e && e !== screen; e = e.parentElement) {
    const bg = getComputedStyle(e).backgroundColor;
    if (bg !== 'rgba(0, 0, 0, 0)') return { width: e.getBoundingClientRect().width, bg };
  }
  return null;
});
const brightness = (css) => css.match(/\d+/g).slice(0, 3).map(Number).reduce((a, b) => a + b, 0) / 3;

// Whether `text` is drawn inside the phone's screen (not merely in a page scrolled out of view).
async function onScreen(page, text) {
  const screen = await page.locator('#app-screen').boundingBox();
  for (const el of await page.locator('#app-screen').getByText(text, { exact: true }).all()) {
    const box = await el.boundingBox();
    if (box && box.width > 0 && box.x >= screen.x - 1 && box.x + box.width <= screen.x + screen.width + 1) return true;
  }
  return false;
}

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

  test('first use, record, the card through processing, open, translate, search, to-do, a folder, delete, restore, dark',
    { timeout: 420000 }, async (t) => {
    const { host, page } = await session(t, { flags: { ...QUICK_NOTES, show_translate_on_app_bar: true } });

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
    // The new note opens by itself (as shipped), after the question about notifications if it
    // comes: back to the list, where the card follows the note.
    await backFromNewNote(page);

    // The note is uploaded, then processed by the back end. Its card is on the list from the
    // moment the note exists: the upload, then "Processing note..." while the back end works.
    const states = new Set();
    let shownWhileProcessing = null;
    let uploadingShown = false;
    let missing = null;
    const note = await waitFor(async () => {
      // The screen first: a card drawn as finished then means the back end had finished before
      // its state is read (read the other way round, the note could finish in between).
      const text = await screenText(page);
      const notes = backendNotes(host.dataDir);
      for (const n of notes) states.add(n.state);
      if (!uploadingShown && text.includes('Please do not close the app while uploading')) {
        uploadingShown = true;
        await screenshot(page, 'home-road-uploading.png');
      }
      const busy = notes.find((n) => n.state === 'UPLOADING' || n.state === 'PROCESSING');
      const cardShown = ['Please do not close the app while uploading', 'Processing note...', 'Upload interrupted']
        .some((line) => text.includes(line));
      if (busy && (uploadingShown || shownWhileProcessing !== null) && !cardShown && missing === null) missing = `${busy.state}: ${text}`;
      if (shownWhileProcessing === null && notes.some((n) => n.state === 'PROCESSING') && text.includes('Processing note...')) {
        shownWhileProcessing = text;
        await screenshot(page, 'home-road-processing.png');
      }
      return notes.find((n) => n.state === 'COMPLETED' && n.title) ?? null;
    }, 'the note to be completed', 150000, 100);
    console.log(`the note went through ${[...states].join(', ')}, finished ${((Date.now() - closed) / 1000).toFixed(1)} s after the recorder closed;`
      + ` the uploading card was ${uploadingShown ? '' : 'not '}caught`);
    // While the list showed a note still processing, its card said so (the note may also have
    // finished while its own page was open).
    assert.ok(shownWhileProcessing !== null || !states.has('PROCESSING'),
      `the processing card while the back end processed the note (states seen: ${[...states].join(', ')})`);
    assert.equal(missing, null, 'the card stayed on the list while the note was busy');
    await waitForText(page, note.title, 30000);
    await waitForTextGone(page, 'Processing note...');
    await screenshot(page, 'home-road-finished.png');
    console.log(`the finished note "${note.title}"`);

    // Opened, its transcript asked for in Japanese, a pair the back end cannot translate: the
    // user is told so and the note keeps its outputs.
    const stored = () => backendNotes(host.dataDir).find((n) => n.path === note.path);
    await tapText(page, note.title);
    await waitForText(page, 'Summary');
    await page.waitForTimeout(600);  // the page slides in
    await screenshot(page, 'home-road-note.png');
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Share/Export', 20000);
    await icon(page.locator('#app-screen'), 'translate').click();
    await waitForText(page, 'Translate Transcript');
    await sheet(page, 'Translate Transcript').locator('input').first().fill('japa');
    await sheet(page, 'Translate Transcript').getByText('日本語 (Japanese)', { exact: true }).first().click();
    await sheet(page, 'Translate Transcript').getByText('Translate', { exact: true }).click();
    await waitForText(page, "Translation into 日本語 (Japanese) isn't available yet.", 60000);
    await screenshot(page, 'home-road-translate-refused.png');
    await page.waitForTimeout(1500);
    assert.doesNotMatch(await screenText(page), /Processing Error/);
    assert.equal(stored().state, 'COMPLETED');
    assert.equal(stored().outputs?.TRANSCRIPT?.state, 'COMPLETED');
    // Its recording shared from Share/Export: the device's share sheet offers the file.
    await tapText(page, 'Share/Export');
    await waitForText(page, 'Audio');
    await tapText(page, 'Audio');
    const shareSheet = page.locator('[data-system="share"]');
    await shareSheet.waitFor({ timeout: 15000 });
    await screenshot(page, 'home-road-share-audio.png');
    assert.doesNotMatch(await screenText(page), /Failed to share audio file/);
    await shareSheet.getByRole('button', { name: 'Close' }).click();
    await shareSheet.waitFor({ state: 'detached' });
    await icon(page.locator('#app-screen'), 'caret-left').click();
    await waitForText(page, 'Today');
    await waitForText(page, note.title);
    // Back home, the offer to notify when a note is ready may come up (as shipped): closed, as a
    // user closes it.
    await closeNotificationSheet(page, 5000);
    // The toast that the note is ready lies over the app bar for its few seconds.
    await waitForTextGone(page, 'Your note is ready', 20000);
    assert.doesNotMatch(await screenText(page), /Temporary Issue/);

    // A word of its transcript finds it through the search.
    // (Whichever words the recogniser heard: the longer ones, else any of three letters.)
    const heard = transcriptWords(note);
    const words = heard.some((w) => w.length >= 4) ? heard.filter((w) => w.length >= 4) : heard.filter((w) => w.length >= 3);
    assert.ok(words.length > 0, `a transcript to search: ${JSON.stringify(note.outputs?.TRANSCRIPT)}`);
    const titleWords = note.title.toLowerCase().match(/[a-z]+/g) ?? [];
    const word = words.find((w) => !titleWords.includes(w)) ?? words[0];
    await searchNotes(page, word);
    assert.ok((await screenText(page)).includes(note.title), `"${word}" finds the note`);
    await page.waitForTimeout(800);  // the keyboard slides away
    await screenshot(page, 'home-road-search.png');
    // The query edited in the same search: the results follow it, away and back.
    const field = page.locator('#app-screen input, #app-screen textarea').first();
    await field.click();
    await field.fill('zebraquartz');
    await field.press('Enter');
    await waitForText(page, 'No notes found', 30000);
    await page.waitForTimeout(800);
    await screenshot(page, 'home-road-search-edited.png');
    await field.click();
    await field.fill(word);
    await field.press('Enter');
    await waitForText(page, '1 result', 30000);
    await tapLabel(page, 'Cancel');
    await waitForText(page, 'Today');

    // The to-do tab shows its own page (this note has no to-do list), then the notes again.
    await tapText(page, 'To Do');
    await waitFor(async () => ((await onScreen(page, "No To Do's Yet.")) ? true : null), 'the to-do page on screen', 15000);
    assert.ok(!(await onScreen(page, note.title)), 'the notes list has moved away');
    await page.waitForTimeout(400);
    await screenshot(page, 'home-road-todo.png');
    await tapText(page, 'Notes');
    await waitFor(async () => ((await onScreen(page, note.title)) ? true : null), 'the notes page back on screen', 15000);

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
    // The folder counts its note, and the sheet spans the screen below the island.
    await page.waitForTimeout(600);  // the sheet rises
    await screenshot(page, 'home-road-folders.png');
    const counted = page.locator('#app-screen [data-id]', { hasText: /Recordings\s*1 note\b/ });
    await waitFor(async () => ((await counted.count()) ? true : null), `the folder counting its note: ${await screenText(page)}`, 15000);
    const screenBox = await page.locator('#app-screen').boundingBox();
    const rowBox = await counted.filter({ hasNotText: 'Favorites' }).first().boundingBox();
    const titleBox = await page.locator('#app-screen').getByText('Folders', { exact: true }).last().boundingBox();
    assert.ok(rowBox.width >= screenBox.width * 0.8, `the folder rows span the sheet: ${JSON.stringify(rowBox)} in ${JSON.stringify(screenBox)}`);
    assert.ok(titleBox.y - screenBox.y >= 60, `the folders sheet starts below the island: ${JSON.stringify(titleBox)} in ${JSON.stringify(screenBox)}`);
    await tapText(page, 'Recordings');
    await waitForText(page, note.title);
    await waitForTextGone(page, 'New Folder');
    await page.waitForTimeout(600);  // the folders sheet slides away
    await screenshot(page, 'home-road-in-folder.png');
    const filed = await waitFor(() => backendNotes(host.dataDir).find((n) => n.path === note.path && n.folder_id) ?? null,
      'the note filed in the back end');
    assert.ok(filed.folder_id);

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

    // Dark mode: the home screen turns dark, its text light, and the status bar's clock stays
    // readable over it.
    await icon(page.locator('#app-screen'), 'caret-left').click();
    await page.check('#chk-dark');
    await waitForText(page, note.title);
    await page.waitForTimeout(800);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'home-road-dark.png');
    const title = page.locator('#app-screen').getByText(note.title, { exact: true }).last();
    const behind = await paintedBehind(title);
    assert.ok(behind && brightness(behind.bg) < 80, `a dark card behind the title, not ${JSON.stringify(behind)}`);
    const ink = await title.evaluate((el) => getComputedStyle(el).color);
    assert.ok(brightness(ink) > 160, `light text on the dark card, not ${ink}`);
    const clockInk = await page.$eval('#clock', (el) => getComputedStyle(el).color);
    assert.ok(brightness(clockInk) - brightness(behind.bg) > 120, `the clock (${clockInk}) over the page (${behind.bg})`);

    // The note page follows dark mode too: its summary reads light on a dark page, under a
    // readable clock.
    await tapText(page, note.title);
    await waitForText(page, 'Summary');
    // A note whose summary came out short opens on its transcript: the summary tab is chosen.
    await page.locator('#app-screen').getByText('Summary', { exact: true }).first().click();
    await page.waitForTimeout(800);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'home-road-dark-note.png');
    const summary = String(stored().outputs?.SUMMARY?.data?.summary ?? '');
    const summaryWords = summary.replace(/[#*_>`-]/g, ' ').split(/\s+/).filter((w) => /^[a-z]{4,}$/i.test(w));
    assert.ok(summaryWords.length > 0, `a summary to read: ${summary}`);
    const line = page.locator('#app-screen').getByText(summaryWords[0], { exact: false }).first();
    const lineInk = await line.evaluate((el) => getComputedStyle(el).color);
    const lineBehind = await paintedBehind(line);
    assert.ok(lineBehind && brightness(lineBehind.bg) < 80 && brightness(lineInk) - brightness(lineBehind.bg) > 120,
      `the summary (${lineInk}) on its dark page (${JSON.stringify(lineBehind)})`);
    const noteTitle = page.locator('#app-screen').getByText('Summary', { exact: true }).first();
    const pageBehind = await paintedBehind(noteTitle);
    assert.ok(pageBehind && brightness(clockInk) - brightness(pageBehind.bg) > 120,
      `the clock (${clockInk}) over the note page (${JSON.stringify(pageBehind)})`);
    // Its top bar's buttons (edit, share, options) are drawn light as its back arrow is.
    const barIcons = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      return ['caret-left', 'pencil-simple', 'share-network', 'dots-three-vertical'].flatMap((name) =>
        [...document.querySelectorAll(`#app-screen span[style*="${name}.svg"]`)]
          .filter((el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.top - screen.top < 140; })
          .map((el) => ({ name, ink: getComputedStyle(el).backgroundColor })));
    });
    assert.ok(barIcons.length >= 3, `the top bar's buttons: ${JSON.stringify(barIcons)}`);
    for (const { name, ink: iconInk } of barIcons) {
      assert.ok(brightness(iconInk) - brightness(pageBehind.bg) > 120, `the ${name} button (${iconInk}) on the dark page`);
    }
    // The tab (the first "Transcript": a transcript tab built once keeps its own chip of that name).
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await page.waitForTimeout(800);
    await screenshot(page, 'home-road-dark-transcript.png');
  });
});
