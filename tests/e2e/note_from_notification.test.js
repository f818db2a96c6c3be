// A note opened from its "ready" notification, in `tessivane` (TESSIVANE_BIN): the note is a
// recorded dialogue of two voices whose transcript and speakers are known (lib/recorded_note.js).
// The app goes to the background, the back end's note-ready message for the note arrives, and its
// entry in the notification centre is tapped: the phone lands on the note each time, whether the
// note or the home list was open when the app went away. On the page the tap opened, each change
// lands on screen as it does on a page opened from the list: a renamed speaker and an edited line,
// the read-aloud player, and the transcript translated into Spanish with "Show Original".
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { appIdToken, post } from './lib/app_page.js';
import { backendNotes, screenText, skip as noRecording, tapText, waitFor, waitForText } from './lib/recording_flow.js';
import { missingSeedTool, sessionWithRecording, spokenRecording } from './lib/recorded_note.js';

const skip = noRecording ?? missingSeedTool();

const TURNS = [
  ['en-us+m3', 25, 'Good morning everyone. Let us look at the budget for the garden project today.'],
  ['en-us+f4', 95, 'Thank you. The budget is fine, but the opening date has to move to next month.'],
  ['en-us+m3', 25, 'Then we should ask the design team about the new schedule.'],
  ['en-us+f4', 95, 'I agree. I will write to them this afternoon about the budget.'],
];
const SPEAKERS = ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_00', 'SPEAKER_01'];
const READY = 'Your note is ready. Tap to view.';

const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();
const tapInSheet = (page, title, text) => sheet(page, title).getByText(text, { exact: true }).first().click();
const label = (page, name) => page.locator(`#app-screen [aria-label="${name}"]`).first();
const segmentsOf = (note) => note?.outputs?.DIARIZATION?.data?.segments ?? [];

// Types into the newest text field on screen, or the `index`th one.
async function typeInto(page, text, index = -1) {
  const fields = page.locator('#app-screen input:not([type=range]), #app-screen textarea');
  const field = index < 0 ? fields.last() : fields.nth(index);
  await field.waitFor({ timeout: 10000 });
  await field.fill(text);
  return field;
}

// Prompts that came over the page on their own are put away.
async function dismissPrompts(page) {
  for (const text of ['Maybe Later', 'Not Now', 'Got it']) {
    const b = page.locator('#app-screen').getByText(text, { exact: true });
    if (await b.count()) await b.last().click().catch(() => {});
  }
}

// The note page is on top, on its summary: its tabs and its read-aloud card.
async function onTheNote(page, title, what) {
  await waitForText(page, 'Listen to Summary', 20000).catch(async (e) => {
    await screenshot(page, `note-from-notification-missed-${what}.png`);
    throw new Error(`${what}: not on the note (${e.message}); the screen shows:\n${await screenText(page)}`);
  });
  const text = await screenText(page);
  assert.ok(text.includes(title), `${what}: the note's title on screen`);
  assert.ok(!text.includes('Create Your First Summary'), `${what}: not the home list`);
}

let dialogue;
describe('a note opened from its notification', { skip: skip ?? false }, () => {
  before(async () => {
    dialogue = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-ready-')),
      TURNS.map(([voice, pitch, text]) => [0, text, voice, pitch]), { name: 'dialogue.m4a' });
  });

  test('the tap lands on the note, and the page follows every change of it', { timeout: 420000 }, async (t) => {
    const { host, page, note, dataDir } = await sessionWithRecording(t, dialogue, { seed: { speakers: SPEAKERS } });
    const stored = () => backendNotes(dataDir).find((n) => n.path === `notes/${note.id}`);
    await page.evaluate(() => window.tessivane.permissions.set('notification', 'granted'));
    const backendUrl = host.output.join('').match(/back end at (http\S+)/)?.[1];
    assert.ok(backendUrl, 'the host names its back end');
    const token = await appIdToken(host, backendUrl);
    const push = (message) => post(`${backendUrl}/functions/sendPushMessage`, { data: message }, token);
    // The device's token is registered once the app is up: a quiet message reaches it.
    await waitFor(async () => ((await push({ title: 'Hello', body: 'Nothing to open', data: { notification_type: 'probe' } }))
      .result?.sent === 1 ? true : null), 'the device registered for messages', 20000, 500);

    // The message the back end sends when the note is ready, tapped in the notification centre
    // while the app is away.
    const openFromNotification = async () => {
      await page.locator('#btn-background').click();
      await page.locator('#btn-foreground:not([disabled])').waitFor({ timeout: 10000 });
      const sent = await push({
        title: note.title, body: READY,
        data: { noteId: note.id, destination: `tessivane://app/home/note/${note.id}`, notification_type: 'note_ready',
          note_input_type: 'audio_recording' },
      });
      assert.equal(sent.result?.sent, 1);
      await page.locator('.banner', { hasText: READY }).first().waitFor({ timeout: 30000 });
      await page.locator('#btn-notifications').click();
      const entry = page.locator('[data-system="notification-centre"] .entry', { hasText: READY }).first();
      await entry.waitFor({ timeout: 10000 });
      await entry.click();
    };

    // From the home list and from the note itself, a few times: the tap lands on the note.
    for (let i = 0; i < 2; i++) {
      await openFromNotification();
      await onTheNote(page, note.title, `from the home list, tap ${i + 1}`);
      await page.locator('#app-screen span[style*="caret-left.svg"]').first().click();
      await waitFor(async () => (!(await screenText(page)).includes('Listen to Summary') ? true : null), 'back on the home list', 15000);
      await waitForText(page, note.title);
    }
    await tapText(page, note.title);
    await onTheNote(page, note.title, 'from the list');
    for (let i = 0; i < 3; i++) {
      await openFromNotification();
      await onTheNote(page, note.title, `from the open note, tap ${i + 1}`);
    }
    await page.waitForTimeout(1000);
    await dismissPrompts(page);
    await screenshot(page, 'note-from-notification-opened.png');

    // A speaker renamed and the first line edited from the pencil: both on screen at once.
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Speaker 1');
    await tapText(page, 'Manage Speakers');
    await waitForText(page, "We've identified");
    await tapInSheet(page, 'Manage Speakers', 'Speaker 1');
    await waitForText(page, 'Rename Speaker');
    await (await typeInto(page, 'Alice')).press('Enter');
    await waitForText(page, 'Speaker name updated');
    await tapInSheet(page, 'Manage Speakers', 'Update Transcript');
    await waitFor(async () => (!(await screenText(page)).includes("We've identified") ? true : null), 'the speakers sheet closed');
    await waitForText(page, 'Alice', 8000);
    await page.locator('#app-screen [aria-label="Edit"]').last().click();
    await waitForText(page, 'Transcript \u2022 Editing');
    const edited = 'Good morning everyone, welcome to the garden review.';
    await typeInto(page, edited, 0);
    await tapText(page, 'Done');
    await waitFor(() => (segmentsOf(stored())[0]?.text === edited ? true : null), 'the edit saved in the back end', 20000);
    await waitForText(page, edited, 8000);
    assert.ok(!(await screenText(page)).includes(TURNS[0][2]), 'the old line is gone from the screen');
    await screenshot(page, 'note-from-notification-edited.png');

    // The summary read aloud from the note's tools: the player comes and plays.
    await page.locator('#app-screen').getByText('Summary', { exact: true }).first().click();
    await dismissPrompts(page);
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.locator('#app-screen').getByText('Read Summary Aloud', { exact: true }).last().click();
    // The audio made is loaded into the summary's player, which starts by itself.
    await label(page, 'Pause').waitFor({ timeout: 60000 }).catch(async (e) => {
      await screenshot(page, 'note-from-notification-read-aloud-failed.png');
      throw new Error(`${e.message}; the screen shows:\n${await screenText(page)}`);
    });
    assert.ok(!(await screenText(page)).includes('Generate Audio'), 'the card holds the player');
    await screenshot(page, 'note-from-notification-read-aloud.png');
    await label(page, 'Pause').click();

    // The note into Spanish with its transcript: the transcript turns, with "Show Original".
    await dismissPrompts(page);
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
    await waitForText(page, 'Include Transcript');
    await sheet(page, 'Translate Summary').locator('[role="switch"]').last().click();
    await sheet(page, 'Translate Summary').locator('[role="switch"][aria-checked="true"]').waitFor({ timeout: 5000 });
    await sheet(page, 'Translate Summary').locator('input').first().fill('span');
    await sheet(page, 'Translate Summary').getByText('Español (Spanish)', { exact: true }).first().click();
    const button = sheet(page, 'Translate Summary').getByText('Translate', { exact: true });
    await waitFor(async () => ((await button.evaluate((el) => {
      for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return false;
      return true;
    })) ? true : null), 'the Translate button enabled', 30000, 50);
    await button.click();
    await waitForText(page, 'Change language to Español (Spanish)?');
    await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
    const spanish = await waitFor(() => {
      const data = stored()?.outputs?.DIARIZATION?.data;
      return data?.translated_language === 'es' ? data.translated_segments[0].text : null;
    }, 'the transcript translated in the back end', 120000, 250);
    assert.notEqual(spanish, edited);
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, spanish, 20000);
    await waitForText(page, 'Show Original', 10000);
    await screenshot(page, 'note-from-notification-translated.png');
  });
});
