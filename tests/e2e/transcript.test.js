// The transcript tab of a processed two-speaker note, in `tessivane` (TESSIVANE_BIN): the note is
// a recorded dialogue of two synthetic voices whose transcript and speakers are known
// (lib/recorded_note.js), so that what the tab shows does not depend on what the recogniser and
// the speaker separation would make of the recording. Then: search highlights and steps through matches, a
// segment moves to the other speaker, a speaker is renamed and then merged by renaming the other
// one alike (the names survive a restart), the transcript by speaker is edited and saved from the
// app bar's pencil, and a translation is shown. A tap on a segment plays the audio from there, and the highlight follows playback.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { startRealHost } from './lib/real_host.js';
import { backendNotes, screenText, skip as noRecording, tapText, waitFor, waitForText } from './lib/recording_flow.js';
import { missingSeedTool, sessionWithRecording, spokenRecording } from './lib/recorded_note.js';

const skip = noRecording ?? missingSeedTool();

// Two voices far apart in pitch, one turn each in order, with pauses between the turns, and the
// speaker of each turn.
const TURNS = [
  ['en-us+m3', 25, 'Good morning everyone. Let us look at the budget for the garden project today.'],
  ['en-us+f4', 95, 'Thank you. The budget is fine, but the opening date has to move to next month.'],
  ['en-us+m3', 25, 'Then we should ask the design team about the new schedule.'],
  ['en-us+f4', 95, 'I agree. I will write to them this afternoon about the budget.'],
];
const SPEAKERS = ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_00', 'SPEAKER_01'];

// A sheet by its title, and a tap on a text inside it.
const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();
const tapInSheet = (page, title, text) => sheet(page, title).getByText(text, { exact: true }).first().click();
const label = (n) => `Speaker ${Number(n.split('_')[1]) + 1}`;


const speakerSegments = (note) => note?.outputs?.DIARIZATION?.data?.segments ?? [];


async function openPage(browser, host) {
  const page = browser.page;
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  return page;
}

// Types into the newest text field on screen (the one of the sheet or page on top), or the
// `index`th one.
async function typeInto(page, text, index = -1) {
  const fields = page.locator('#app-screen input:not([type=range]), #app-screen textarea');
  const field = index < 0 ? fields.last() : fields.nth(index);
  await field.waitFor({ timeout: 10000 });
  await field.fill(text);
  return field;
}

// The note page's second tab (its label is the first "Transcript" on screen).
async function openTranscriptTab(page) {
  await waitForText(page, 'Summary');
  await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
  // The summary's page, laid out beside the transcript's, has a share row of its own: the one shown counts.
  await page.locator('#app-screen [data-type="text"]:visible', { hasText: /^Share\/Export$/ }).first().waitFor({ timeout: 15000 }).catch(async (e) => {
    await screenshot(page, 'transcript-failed.png');
    throw new Error(`${e.message}; the screen shows:\n${await screenText(page)}`);
  });
}

// The word of at least `letters` letters that occurs most often (as the search counts: any case,
// inside other words too).
function mostFrequentWord(texts, letters) {
  const lower = texts.map((t) => t.toLowerCase());
  const occurrences = (w) => lower.reduce((n, t) => n + t.split(w).length - 1, 0);
  const words = [...new Set(lower.join(' ').split(/[^a-z']+/).filter((w) => w.length >= letters))];
  const best = words.map((w) => ({ word: w, count: occurrences(w) })).sort((a, b) => b.count - a.count)[0];
  return best ?? { word: '', count: 0 };
}

let dialogue;
describe('the transcript of a two-speaker note', { skip: skip ?? false }, () => {
  before(async () => {
    dialogue = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-dialogue-')),
      TURNS.map(([voice, pitch, text]) => [0, text, voice, pitch]), { name: 'dialogue.m4a' });
  });

  test('search, speakers, editing and translation', { timeout: 420000 }, async (t) => {
    const started = await sessionWithRecording(t, dialogue, { seed: { speakers: SPEAKERS } });
    const { browser, dataDir } = started;
    let { host, page } = started;
    t.after(async () => {
      if (host !== started.host) await host.stop();
    });
    const note = backendNotes(dataDir).find((n) => n.path === `notes/${started.note.id}`);
    const speakers = new Set(speakerSegments(note).map((s) => s.speaker));
    assert.deepEqual([...speakers], ['SPEAKER_00', 'SPEAKER_01']);
    const stored = () => backendNotes(dataDir).find((n) => n.path === note.path);

    // The note from the home list, on its transcript tab: the speaker view.
    await waitForText(page, note.title, 60000);
    await tapText(page, note.title);
    await openTranscriptTab(page);
    await waitForText(page, 'Speaker 1');
    await waitForText(page, 'Speaker 2');
    await screenshot(page, 'transcript-speakers.png');

    // Search for the word said most often ("budget", three times): the counter steps through its
    // matches (wrapping around) and the matches are marked.
    const { word, count } = mostFrequentWord(speakerSegments(stored()).map((x) => x.text), 4);
    assert.deepEqual([word, count], ['budget', 3]);
    const counter = (text) => waitForText(page, text, 10000);
    // The app bar's search: its bar takes the app bar's place.
    await page.locator('#app-screen [aria-label="Search"]').last().click();
    await typeInto(page, word.toUpperCase());
    await counter(`1 of ${count}`);
    const marked = await page.locator('#app-screen span').evaluateAll((els, w) =>
      els.filter((e) => e.textContent.toLowerCase() === w && getComputedStyle(e).backgroundColor !== 'rgba(0, 0, 0, 0)').length, word);
    assert.ok(marked >= 1, `the matches are highlighted (${marked})`);
    await screenshot(page, 'transcript-search.png');
    const step = (label) => page.locator(`#app-screen [aria-label="${label}"]`).last().click();
    await step('Next match');
    await counter(`2 of ${count}`);
    await step('Previous match');
    await step('Previous match');
    await counter(`${count} of ${count}`);
    await page.locator('#app-screen span[style*="bold/x.svg"]').last().click();
    await waitFor(async () => !/\d+ of \d+/.test(await screenText(page)), 'the search bar closed');

    // A tap on a segment's text plays the note's audio from there; the highlighted segment
    // follows playback into the next one.
    const atStart = speakerSegments(stored());
    await page.locator('#app-screen').getByText(atStart[1].text, { exact: true }).first().click();
    const activeText = () => page.locator('#app-screen *').evaluateAll((els) => els
      .filter((e) => /rgba\(75, 63, 216, 0\.0[78]/.test(getComputedStyle(e).backgroundColor))
      .map((e) => e.innerText).join(' | '));
    await waitFor(async () => (await activeText()).includes(atStart[1].text), 'the tapped segment highlighted', 20000);
    await screenshot(page, 'transcript-playing.png');
    await waitFor(async () => (await activeText()).includes(atStart[2].text), 'the next segment highlighted as playback goes on',
      30000);
    await tapText(page, 'Pause').catch(() => {});

    // One segment moves to the other speaker (each keeps at least one): the second segment of
    // whichever of the two has more.
    const segs = speakerSegments(stored());
    const segmentsOf = (id) => segs.filter((x) => x.speaker === id).length;
    const first = segs[0].speaker;
    const second = [...new Set(segs.map((x) => x.speaker))].filter((id) => id !== first)
      .sort((a, b) => segmentsOf(b) - segmentsOf(a))[0];
    const [from, to] = segmentsOf(second) >= 2 ? [second, first] : [first, second];
    const moved = segs.map((x, i) => [x.speaker, i]).filter(([id]) => id === from)[1][1];
    await page.locator('#app-screen').getByText(label(from), { exact: true }).nth(1).click();
    await waitForText(page, 'Edit Segment Speaker');
    await screenshot(page, 'transcript-segment-speaker.png');
    // Choosing a speaker selects it; "Rename" makes the move.
    await tapInSheet(page, 'Edit Segment Speaker', label(to));
    await tapInSheet(page, 'Edit Segment Speaker', 'Rename');
    await waitForText(page, 'Segment speaker changed');
    assert.equal(speakerSegments(stored())[moved].speaker, to, 'the back end moved the segment');

    // The first speaker is renamed.
    await tapText(page, 'Manage Speakers');
    await waitForText(page, "We've identified");
    await tapInSheet(page, 'Manage Speakers', label(first));
    await waitForText(page, 'Rename Speaker');
    await (await typeInto(page, 'Alice')).press('Enter');
    await waitForText(page, 'Speaker name updated');
    await screenshot(page, 'transcript-speaker-renamed.png');

    // Renaming the other speaker "Alice" too merges the two after a question.
    await tapInSheet(page, 'Manage Speakers', label(second));
    await waitForText(page, 'Rename Speaker');
    await (await typeInto(page, 'Alice')).press('Enter');
    await waitForText(page, 'Merge speakers?');
    await tapText(page, 'Merge');
    await waitForText(page, 'Speakers merged successfully');
    await tapInSheet(page, 'Manage Speakers', 'Update Transcript');
    await waitFor(() => speakerSegments(stored()).every((s) => s.speaker !== second &&
      (s.speaker !== first || s.speakerName === 'Alice')), 'the second speaker merged into Alice in the back end');
    const secondLabel = label(second);
    await waitFor(async () => !(await screenText(page)).includes(secondLabel), `${secondLabel} gone from the screen`);
    await screenshot(page, 'transcript-speakers-merged.png');

    // The transcript by speaker is edited from the app bar's pencil and saved.
    await page.locator('#app-screen [aria-label="Edit"]').last().click();
    await waitForText(page, 'Transcript \u2022 Editing');
    const edited = 'Good morning everyone, welcome to the garden review.';
    await typeInto(page, edited, 0);
    await screenshot(page, 'transcript-editor.png');
    await tapText(page, 'Done');
    await waitFor(() => speakerSegments(stored())[0]?.text === edited, 'the edit saved in the back end');
    await waitForText(page, edited);

    // A translation into Spanish is shown, and the original on request.
    await tapText(page, 'Translate transcript');
    // Typed into the sheet's own search field, once the sheet is up (the editor's field may
    // still be on screen while the sheet opens).
    const languageSearch = sheet(page, 'Translate Transcript').locator('input:not([type=range])').first();
    await languageSearch.waitFor({ timeout: 10000 });
    await languageSearch.fill('Span');
    await tapInSheet(page, 'Translate Transcript', 'Español (Spanish)');
    await tapInSheet(page, 'Translate Transcript', 'Translate');
    await waitForText(page, 'Transcript translated successfully', 120000).catch(async (e) => {
      await screenshot(page, 'transcript-translate-failed.png');
      throw e;
    });
    await waitForText(page, 'Show Original');
    const translation = stored()?.outputs?.DIARIZATION?.data;
    assert.equal(translation?.translated_language, 'es');
    const spanish = translation.translated_segments[0].text;
    assert.notEqual(spanish, edited);
    await waitForText(page, spanish);
    await screenshot(page, 'transcript-translated.png');
    await tapText(page, 'Show Original');
    await waitForText(page, edited);

    // After a restart the merged speaker keeps its name.
    await host.stop({ keepData: true });
    host = await startRealHost({ dataDir });
    page = await openPage(browser, host);
    await waitForText(page, note.title, 60000);
    await tapText(page, note.title);
    await openTranscriptTab(page);
    await waitForText(page, 'Alice');
    assert.ok(!(await screenText(page)).includes(secondLabel));
    await screenshot(page, 'transcript-after-restart.png');
  });
});
