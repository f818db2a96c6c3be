// One line's speaker renamed on its own, in `tessivane` (TESSIVANE_BIN): a recorded note whose
// transcript and speakers are known (lib/recorded_note.js) has two voices that share "Speaker 2"
// on three lines. Renaming one of those lines through Edit Segment Speaker, with "apply to all" off,
// gives that line a speaker of its own in the back end too: the other lines keep "Speaker 2", the
// next one's sheet names "Speaker 2" as its current speaker, and renaming that one splits it off
// in turn.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { backendNotes, screenText, skip as noRecording, tapText, waitFor, waitForText } from './lib/recording_flow.js';
import { missingSeedTool, sessionWithRecording, spokenRecording } from './lib/recorded_note.js';

const skip = noRecording ?? missingSeedTool();

const TURNS = [
  ['en-us+m3', 25, 'Good morning everyone. Let us look at the garden budget.'],
  ['en-us+f4', 95, 'The budget is fine, but the opening has to move.'],
  ['en-us+f2', 70, 'Then we should ask the design team about it.'],
  ['en-us+f4', 95, 'I will write to them this afternoon.'],
];
const SPEAKERS = ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_01', 'SPEAKER_01'];

const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();
const segmentsOf = (note) => note?.outputs?.DIARIZATION?.data?.segments ?? [];
const count = (text, word) => text.split(word).length - 1;

// Scrolls the transcript with the mouse wheel, as a user would, until `line` stands above the
// player's bar. (Left to the click, the browser's own scrolling into view also moves the page
// pager, which the app takes for a swipe to the summary.)
async function inTheClear(page, line) {
  const bar = page.locator('#app-screen').getByText('Note Tools', { exact: true }).first();
  for (let i = 0; i < 30; i++) {
    const [box, barBox] = [await line.boundingBox(), await bar.boundingBox()];
    const clear = barBox ? barBox.y - 160 : 560;  // the player and the toast stand above the tools
    if (box && box.y + box.height < clear && box.y > 300) return;
    await page.mouse.move(215, 450);
    await page.mouse.wheel(0, box && box.y <= 300 ? -80 : 80);
    await page.waitForTimeout(100);
  }
  throw new Error('the line never came above the player\'s bar');
}

// Renames the speaker of the `nth` line labelled `label` (counted among those shown) to `name`, for
// that line alone.
async function renameLine(page, label, nth, name) {
  const line = page.locator('#app-screen').getByText(label, { exact: true }).filter({ visible: true }).nth(nth);
  await inTheClear(page, line);
  await line.click();
  await waitForText(page, 'Edit Segment Speaker');
  await waitFor(async () => ((await sheet(page, 'Edit Segment Speaker').innerText()).includes(`${label} (Current)`) ? true : null),
    `${label} offered as the line's current speaker`, 10000);
  await screenshot(page, `segment-speaker-${name.toLowerCase()}-sheet.png`);
  await sheet(page, 'Edit Segment Speaker').getByText('Rename', { exact: true }).first().click();
  const field = page.locator('#app-screen input:not([type=range])').last();
  await field.waitFor({ timeout: 10000 });
  await field.fill(name);
  await field.press('Enter');
  await waitForText(page, 'Segment speaker updated');
  // The sheet has closed: its keyboard goes, and the transcript has the screen again.
  await page.locator('#keyboard').waitFor({ state: 'hidden', timeout: 10000 });
}

describe('renaming one line\'s speaker', { skip: skip ?? false }, () => {
  let recording;
  before(async () => {
    recording = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-segment-speaker-')),
      TURNS.map(([voice, pitch, text]) => [0, text, voice, pitch]), { name: 'meeting.m4a' });
  });

  test('splits the line off, in the app and in the back end', { timeout: 300000 }, async (t) => {
    const { page, note, dataDir } = await sessionWithRecording(t, recording, { seed: { speakers: SPEAKERS } });
    const stored = () => segmentsOf(backendNotes(dataDir).find((n) => n.path === `notes/${note.id}`));

    await waitForText(page, note.title, 60000);
    await tapText(page, note.title);
    await waitForText(page, 'Summary');
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitFor(async () => (count(await screenText(page), 'Speaker 2') >= 3 ? true : null), 'three lines of Speaker 2');

    // The first line of Speaker 2 gets a name of its own.
    await renameLine(page, 'Speaker 2', 0, 'Dana');
    await waitFor(() => (stored()[1]?.speakerName === 'Dana' ? true : null), 'the rename stored');
    let segments = stored();
    assert.equal(segments[1].speaker, 'SPEAKER_02', 'the renamed line has a speaker of its own');
    assert.deepEqual(segments.slice(2).map((s) => [s.speaker, s.speakerName ?? null]),
      [['SPEAKER_01', null], ['SPEAKER_01', null]]);
    // What the page shows once the note is read again after the write.
    await waitFor(async () => {
      const shown = await screenText(page);
      return count(shown, 'Dana') === 1 && count(shown, 'Speaker 2') === 2 ? true : null;
    }, 'Dana on one line, Speaker 2 on two', 15000);
    await screenshot(page, 'segment-speaker-dana.png');

    // The next line of Speaker 2 still has Speaker 2 as its current speaker; it is split off too.
    await renameLine(page, 'Speaker 2', 0, 'Eve');
    await waitFor(() => (stored()[2]?.speakerName === 'Eve' ? true : null), 'the second rename stored');
    segments = stored();
    assert.deepEqual(segments.map((s) => [s.speaker, s.speakerName ?? null]),
      [['SPEAKER_00', null], ['SPEAKER_02', 'Dana'], ['SPEAKER_03', 'Eve'], ['SPEAKER_01', null]]);
    await waitFor(async () => {
      const shown = await screenText(page);
      return count(shown, 'Dana') === 1 && count(shown, 'Eve') === 1 && count(shown, 'Speaker 2') === 1 ? true : null;
    }, 'one line each of Dana, Eve and Speaker 2', 15000);
    await screenshot(page, 'segment-speaker-eve.png');

    // Manage Speakers lists all four.
    await tapText(page, 'Manage Speakers');
    await waitForText(page, "We've identified");
    const listed = await sheet(page, 'Manage Speakers').innerText();
    for (const name of ['Speaker 1', 'Speaker 2', 'Dana', 'Eve']) assert.ok(listed.includes(name), `${name} listed: ${listed}`);
    await screenshot(page, 'segment-speaker-manage.png');
  });
});
