// A two-voice meeting recorded through the app, in `tessivane` (TESSIVANE_BIN): the dialogue of two
// synthetic voices plays into Chromium's fake microphone, the app records it (AAC 16 kHz) and the
// back end processes it into a finished note with a title and speakers, none before the first
// voice. What the recogniser and the speaker separation make of the sound differs from machine to
// machine, so the to-do list is tested on the same meeting with its transcript and speakers known
// (lib/recorded_note.js): Note Tools → Todo List holds its two action items, and the speaker view
// its two speakers.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import {
  dialogueWav, backendNotes, clock, pauseAndSummarize, screenText, session, skip as noRecording, startRecording, tapText, useVoice,
  waitFor, waitForText,
} from './lib/recording_flow.js';
import { missingSeedTool, sessionWithRecording, spokenRecording } from './lib/recorded_note.js';

const skip = noRecording ?? missingSeedTool();

// Two voices far apart in pitch, with an action item each: an owner, a task and a day.
const TURNS = [
  ['en-us+m3', 25, 'Good morning Emma. Let us plan the launch of the new library website.'],
  ['en-us+f4', 95, 'Good morning Oliver. The budget is twelve thousand dollars, and the launch is on May fifteenth.'],
  ['en-us+m3', 25, 'Emma, please book the reading room for the launch party by Friday.'],
  ['en-us+f4', 95, 'I will book the room on Friday. Oliver, can you send the invitations to the guests next Monday?'],
  ['en-us+m3', 25, 'Yes, I will send the invitations next Monday.'],
];
const SPEAKERS = ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_00', 'SPEAKER_01', 'SPEAKER_00'];
// Each action item: its day, and words of which a to-do item tells it by holding one.
const ACTIONS = [
  { day: 'friday', words: ['book', 'reading', 'room', 'party'] },
  { day: 'monday', words: ['send', 'invitation', 'guests'] },
];


const words = (text) => text.toLowerCase().split(/[^a-z']+/).filter(Boolean);
const holds = (text, key) => words(text).some((w) => w.startsWith(key.slice(0, Math.max(4, key.length - 2))));

let dialogue;
describe('a two-voice meeting recorded through the app', { skip: skip ?? false }, () => {
  before(async () => {
    dialogue = dialogueWav(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-meeting-')), TURNS, { name: 'meeting.wav', leadInMs: 1500 });
  });

  test('the recorded meeting becomes a note with a title and speakers', { timeout: 360000 }, async (t) => {
    useVoice(dialogue.wav);
    const { host, page } = await session(t);
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= Math.ceil(dialogue.seconds) + 1 ? true : null),
      'the whole meeting recorded', 120000, 250);
    await pauseAndSummarize(page, 'meeting-recorded.png');

    const note = await waitFor(() => backendNotes(host.dataDir).find((n) => n.state === 'COMPLETED' &&
      n.outputs?.DIARIZATION?.state === 'COMPLETED') ?? null, 'the note with its speakers', 180000, 250);
    const segments = note.outputs.DIARIZATION.data.segments;
    console.log(`note ${note.path}: ${segments.map((s) => `${s.start}-${s.end} ${s.speaker}: ${s.text}`).join('\n  ')}`);
    assert.ok(note.title, 'the note has a title');
    assert.ok(segments.length > 0 && segments.every((s) => /^SPEAKER_\d\d$/.test(s.speaker)), 'every segment has its speaker');
    // Chromium plays the file from the moment the microphone opens, a little before the recording
    // starts: no segment may end before the first voice could have spoken.
    assert.ok(segments[0].end > 1.0, `no segment before the first voice: ${JSON.stringify(segments[0])}`);
    await waitForText(page, note.title, 60000);
  });

  test('the meeting\'s two speakers, and its action items in the to-do list', { timeout: 240000 }, async (t) => {
    const meeting = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-meeting-known-')),
      TURNS.map(([voice, pitch, text]) => [0, text, voice, pitch]), { name: 'meeting.m4a' });
    const { page, note, dataDir } = await sessionWithRecording(t, meeting,
      { flags: { is_note_todolist_enabled: true }, seed: { speakers: SPEAKERS } });
    const stored = () => backendNotes(dataDir).find((n) => n.path === `notes/${note.id}`);

    await tapText(page, note.title);
    await waitForText(page, 'Does everything look good?', 60000);
    // The speaker view of the transcript tab names both speakers.
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Speaker 1', 20000);
    await waitForText(page, 'Speaker 2');
    await screenshot(page, 'meeting-speakers.png');
    // The to-do list of the note, from its tools on the summary tab.
    await page.locator('#app-screen').getByText('Summary', { exact: true }).first().click();
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Todo List');
    await page.locator('#app-screen').getByText('Todo List', { exact: true }).last().click();
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.match(/Creating|Generating/i),
      null, { timeout: 60000 });
    const list = await waitFor(() => stored()?.outputs?.TODOLIST?.data?.todo_items ?? null, 'the to-do list made', 60000);
    await waitForText(page, list[0]?.task ?? 'Todo List', 30000);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'meeting-todo-list.png');
    const shown = await screenText(page);
    console.log(`to-do list: ${list.map((i) => i.task).join(' | ')}`);
    for (const item of list) assert.ok(shown.includes(item.task), `"${item.task}" on screen`);

    // Each action item is a to-do item, and no item is something else.
    for (const a of ACTIONS) {
      assert.ok(list.some((i) => a.words.filter((w) => holds(i.task, w)).length >= 2),
        `the ${a.day} action item in the to-do list: ${list.map((i) => i.task).join(' | ')}`);
    }
    const others = list.filter((i) => !ACTIONS.some((a) => a.words.some((w) => holds(i.task, w)) ||
      words(i.task).includes(a.day)));
    assert.deepEqual(others.map((i) => i.task), [], 'no to-do item that is no action item');
  });
});
