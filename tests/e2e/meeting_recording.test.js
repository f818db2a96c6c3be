// A two-voice meeting recorded through the app, in `tessivane` (TESSIVANE_BIN): the dialogue of two
// synthetic voices plays into Chromium's fake microphone, the app records it (AAC 16 kHz) and the
// back end processes it. The note has two speakers (one per voice, none before the first voice),
// and its to-do list (Note Tools → Todo List) holds the action items whose words were heard.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import {
  dialogueWav, backendNotes, clock, pauseAndSummarize, screenText, session, skip, startRecording, tapText, useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';

// Two voices far apart in pitch, with an action item each: an owner, a task and a day.
const TURNS = [
  ['en-us+m3', 25, 'Good morning Emma. Let us plan the launch of the new library website.'],
  ['en-us+f4', 95, 'Good morning Oliver. The budget is twelve thousand dollars, and the launch is on May fifteenth.'],
  ['en-us+m3', 25, 'Emma, please book the reading room for the launch party by Friday.'],
  ['en-us+f4', 95, 'I will book the room on Friday. Oliver, can you send the invitations to the guests next Monday?'],
  ['en-us+m3', 25, 'Yes, I will send the invitations next Monday.'],
];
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

  test('two speakers, and the heard action items in the to-do list', { timeout: 360000 }, async (t) => {
    useVoice(dialogue.wav);
    const { host, page } = await session(t, { flags: { is_note_todolist_enabled: true } });
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= Math.ceil(dialogue.seconds) + 1 ? true : null),
      'the whole meeting recorded', 120000, 250);
    await pauseAndSummarize(page, 'meeting-recorded.png');

    const note = await waitFor(() => backendNotes(host.dataDir).find((n) => n.state === 'COMPLETED' &&
      n.outputs?.DIARIZATION?.state === 'COMPLETED') ?? null, 'the note with its speakers', 180000, 250);
    const segments = note.outputs.DIARIZATION.data.segments;
    const speakers = new Set(segments.map((s) => s.speaker));
    console.log(`note ${note.path}: ${segments.map((s) => `${s.start}-${s.end} ${s.speaker}: ${s.text}`).join('\n  ')}`);
    assert.equal(speakers.size, 2, `one speaker per voice: ${[...speakers].join(', ')}`);
    // Chromium plays the file from the moment the microphone opens, a little before the recording
    // starts: no segment may end before the first voice could have spoken.
    assert.ok(segments[0].end > 1.0, `no segment before the first voice: ${JSON.stringify(segments[0])}`);

    // The to-do list of the note, from its tools.
    await waitForText(page, note.title, 60000);
    await tapText(page, note.title);
    await waitForText(page, 'Does everything look good?', 60000);
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Todo List');
    await page.locator('#app-screen').getByText('Todo List', { exact: true }).last().click();
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.match(/Creating|Generating/i),
      null, { timeout: 60000 });
    const list = await waitFor(() => backendNotes(host.dataDir).find((n) => n.path === note.path)
      ?.outputs?.TODOLIST?.data?.todo_items ?? null, 'the to-do list made', 60000);
    await waitForText(page, list[0]?.task ?? 'Todo List', 30000);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'meeting-todo-list.png');
    const shown = await screenText(page);
    console.log(`to-do list: ${list.map((i) => i.task).join(' | ')}`);
    for (const item of list) assert.ok(shown.includes(item.task), `"${item.task}" on screen`);

    // Each action item the recogniser heard (its day and two of its words in one segment) is a
    // to-do item; at most one item is no action item.
    const heard = ACTIONS.filter((a) => segments.some((s) => words(s.text).includes(a.day) &&
      a.words.filter((w) => holds(s.text, w)).length >= 2));
    console.log(`action items heard: ${heard.map((a) => a.day).join(', ') || 'none'}`);
    for (const a of heard) {
      assert.ok(list.some((i) => a.words.filter((w) => holds(i.task, w)).length >= 2),
        `the ${a.day} action item in the to-do list: ${list.map((i) => i.task).join(' | ')}`);
    }
    // A to-do item is one of them when it holds a word of one, or its day (misheard ones included).
    const others = list.filter((i) => !ACTIONS.some((a) => a.words.some((w) => holds(i.task, w)) ||
      words(i.task).includes(a.day)));
    assert.ok(others.length <= 1, `at most one to-do item that is no action item: ${others.map((i) => i.task).join(' | ')}`);
  });
});
