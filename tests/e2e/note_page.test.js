// The note page in `tessivane` against a stand-alone local back end: a processed note offers the
// kind of note the user has not made yet; "Change Summary Length" opens the length sheet, whose
// applied length asks the back end for a new summary; a screenshot of the summary offers to share
// the note instead, and sharing (from that prompt or from "Share/Export") opens the share sheet,
// whose plain text reaches the system share sheet; a screenshot of the speaker view offers the same; the header files the note into a folder and then names it. Read-aloud
// audio is made, plays by itself, folds, is shared as an MP3 and is made again in another voice.
// Each later note suggests the next kind not yet suggested; the meeting card opens the meeting link.
// A thumbs-up under the summary throws confetti over the screen, which lets touches through and
// goes by itself. The summary is searched from the top bar's magnifying glass; a long press on the title opens the
// note's options and a double tap its rename sheet. Scrolling a tab moves the note's header out
// under the top bar, which then shows the title; a tab switch or a tap over the top brings it back. A text that held nothing to read fails: its
// page keeps its header but offers no edit, translate or share; it offers the example note (there
// is none in a new account) and "Try Again", which puts the
// failed note in the trash, goes home and opens the text sheet again. A sideways swipe across the
// note moves between its summary and its transcript, as the tabs do; a meeting's recording plays
// from its transcript's bar.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, longPress, post, screenText, startBackend, tapLabel, tapText, waitForText, waitForTextGone } from './lib/app_page.js';
import { waitFor } from './lib/recording_flow.js';

const skip = missingRealHost() ?? missingBrowser();

// The flags a new back end starts with, with the next-note card switched on and two read-aloud
// voices on offer.
function testFlags() {
  const flags = backendFlags();
  flags.is_next_note_kind_card_enabled = true;
  flags.read_aloud_voices = { value: true, payload: { voices: [
    { id: 'ava', name: 'Ava', gender: 'female', languages: [] },
    { id: 'leo', name: 'Leo', gender: 'male', languages: [] },
  ] } };
  return flags;
}

// A guest's app on a back end with the test flags, and a typed note of `title` on its list (not
// opened). `backendData` is the back end's data folder, for a test that rewrites the note.
async function listedTextNote(cleanups, title) {
  let backendData = null;
  const backendUrl = await startBackend(cleanups, [], (data) => {
    backendData = data;
    fs.writeFileSync(path.join(data, 'flags.json'), JSON.stringify(testFlags()));
  });
  const { host, page } = await guestApp(cleanups, backendUrl);
  await waitForText(page, 'Create Your First Summary');
  const token = await appIdToken(host, backendUrl);
  const noteId = await createTextNote(backendUrl, token, title, content);
  await waitForText(page, title, 60000);
  return { backendUrl, backendData, host, page, token, noteId };
}

async function openProcessedNote(cleanups) {
  const { page } = await listedTextNote(cleanups, 'Weekly planning');
  await tapText(page, 'Weekly planning');
  await waitForText(page, 'Does everything look good?', 60000);
  return page;
}

// A mono 16-bit WAV of `ms` milliseconds of a quiet tone.
function toneWav(ms, rate = 8000) {
  const n = Math.round((rate * ms) / 1000);
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i += 1) b.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return b;
}

const uidOf = (token) => {
  const claims = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
  return claims.user_id ?? claims.sub;
};

// Stores `bytes` at `objectPath` in the back end's bucket as the user of `token`; resolves with
// the object's download address.
async function storedRecording(backendUrl, token, objectPath, bytes) {
  const bucket = `${backendUrl}/storage/v0/b/tessivane-local.appspot.com/o`;
  const upload = await fetch(`${bucket}?name=${encodeURIComponent(objectPath)}`,
    { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'audio/wav' }, body: bytes });
  assert.equal(upload.status, 200, await upload.text());
  const meta = await (await fetch(`${bucket}/${encodeURIComponent(objectPath)}`, { headers: { authorization: `Bearer ${token}` } })).json();
  assert.ok(meta.downloadUrl, JSON.stringify(meta));
  return meta.downloadUrl;
}

const label = (page, name) => page.locator(`#app-screen [aria-label="${name}"]`).first();
// The top bar's translate, edit and share buttons.
const barButtons = [['translate', 'span[style*="/translate.svg"]'], ['edit', '[aria-label="Edit"]'], ['share', '[aria-label="Share/Export"]']];

const content = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
  + 'write the release notes for the store and review the budget with the finance team before Friday. '
  + 'Anna owns the release notes and Ben owns the budget review. The design team presented two options for the onboarding flow, '
  + 'and the group chose the shorter one because it tested better with new users. Everyone agreed to meet again next week '
  + 'to check the progress of each goal and to decide on the launch date.';

describe('the note page in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('next-note card, summary length sheet, screenshot prompt and sharing', async () => {
    const page = await openProcessedNote(cleanups);

    // The header offers to file the note; the user has made only a text note, so the card under
    // the summary suggests recording one.
    assert.ok((await screenText(page)).includes('Add to folder'), 'the header offers a folder');
    const card = page.locator('#app-screen').getByText('Record your next conversation');
    await card.scrollIntoViewIfNeeded();
    await waitForText(page, 'Start recording');
    await screenshot(page, 'note-page-next-note-card.png');

    // A screenshot of the finished summary offers to share the note instead; sharing opens the
    // share sheet, whose plain text goes to the system share sheet.
    await page.click('#btn-screenshot');
    await waitForText(page, 'Share this note instead?');
    const prompt = await screenText(page);
    for (const t of ['Send a clean, shareable copy instead of a screenshot.', 'Weekly planning', 'Summary', 'Maybe later']) {
      assert.ok(prompt.includes(t), `${t} in the prompt`);
    }
    // Its share button is the design system's gradient button.
    const shareFill = await page.locator('#app-screen').getByText('Share', { exact: true }).last().evaluate((el) => {
      for (let e = el.parentElement; e; e = e.parentElement) {
        const bg = getComputedStyle(e).backgroundImage;
        if (bg && bg !== 'none') return bg;
      }
      return null;
    });
    assert.match(shareFill ?? '', /linear-gradient/, `the prompt's Share is drawn with ${shareFill}`);
    await page.waitForTimeout(400);
    await screenshot(page, 'note-page-screenshot-prompt.png');
    await tapText(page, 'Share');
    const tile = (text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
    await tile('DOCX').waitFor({ timeout: 10000 });
    await tile('Plain Text').click();
    const shareSheet = page.locator('[data-system="share"]');
    await shareSheet.waitFor({ timeout: 10000 });
    assert.match(await shareSheet.innerText(), /planning|budget|release|quarter/i);
    await screenshot(page, 'note-page-system-share.png');
    await shareSheet.getByRole('button', { name: 'Close' }).click();
    await shareSheet.waitFor({ state: 'detached' });
    // A second screenshot on the same page is not prompted again.
    await page.waitForTimeout(2100);
    await page.click('#btn-screenshot');
    await page.waitForTimeout(1000);
    assert.ok(!(await screenText(page)).includes('Share this note instead?'), 'one prompt per page');

    // "Share/Export" opens the share sheet too.
    await page.locator('#app-screen').getByText('Share/Export').scrollIntoViewIfNeeded();
    await tapText(page, 'Share/Export');
    await tile('DOCX').waitFor({ timeout: 10000 });
    await tile('Markdown').click();
    await shareSheet.waitFor({ timeout: 10000 });
    await shareSheet.getByRole('button', { name: 'Close' }).click();
    await shareSheet.waitFor({ state: 'detached' });

    // "Change Summary Length": the sheet starts on the note's length; a tap on the slider's right
    // end picks Long, and applying asks the back end for the longer summary.
    await page.locator('#app-screen').getByText('Change Summary Length').scrollIntoViewIfNeeded();
    await tapText(page, 'Change Summary Length');
    await waitForText(page, 'This note uses Medium summaries');
    await waitForText(page, 'Move the slider to change the length');
    await screenshot(page, 'note-page-length-sheet.png');
    // The track stands 8 above the row of length labels and is 24 high; its right end is over "Long".
    // The sheet may still be sliding up: the label is measured once it stands still.
    const longLabel = page.locator('#app-screen').getByText('Long', { exact: true });
    let long = await longLabel.boundingBox();
    for (let i = 0; i < 50; i++) {
      await page.waitForTimeout(100);
      const now = await longLabel.boundingBox();
      const still = now && long && Math.abs(now.y - long.y) < 0.5 && Math.abs(now.x - long.x) < 0.5;
      long = now;
      if (still) break;
    }
    await page.mouse.click(long.x + long.width - 4, long.y - 8 - 12);
    await waitForText(page, 'Change from Medium to Long');
    await tapText(page, 'Set as my default');
    await tapText(page, 'Apply Changes');
    await waitForText(page, 'Regenerating summary…');
    await waitForTextGone(page, 'Apply Changes');
    await screenshot(page, 'note-page-length-applied.png');
    // Opened again, the sheet knows Long is the user's default now.
    await tapText(page, 'Change Summary Length');
    await waitForText(page, 'Long is already your default');
    await page.locator('#app-screen [aria-label="Close"]').last().click();
    await waitForTextGone(page, 'Apply Changes');

    // Dismissing the next-note card takes it off the page.
    await page.locator('#app-screen').getByText('Start recording').scrollIntoViewIfNeeded();
    await tapLabel(page, 'Dismiss');
    await waitForTextGone(page, 'Record your next conversation');

    // "Add to folder" files the note through the folders sheet; the header then names its folder,
    // and the folder's chip shows the home list of that folder. The header scrolled away with the
    // summary: scrolling back up brings it back.
    const summaryView = await page.locator('#app-screen [data-type="scroll"]', { hasText: 'Does everything look good?' }).last().boundingBox();
    await page.mouse.move(summaryView.x + summaryView.width / 2, summaryView.y + summaryView.height / 2);
    await page.mouse.wheel(0, -5000);
    await page.mouse.wheel(0, -1000);
    await tapText(page, 'Add to folder');
    await waitForText(page, 'New Folder');
    await screenshot(page, 'note-page-move-to-folder.png');
    await tapText(page, 'New Folder');
    await page.locator('#app-screen input').last().waitFor({ timeout: 10000 });
    await page.locator('#app-screen input').last().fill('Planning');
    await page.waitForTimeout(200);
    await tapText(page, 'Create');
    await waitForText(page, 'Folder created successfully');
    await waitForTextGone(page, 'Create');
    await tapText(page, 'Planning');
    await waitForText(page, 'Note moved to folder successfully');
    await waitForTextGone(page, 'Add to folder');
    const chip = page.locator('#app-screen [data-id]', { hasText: /^Planning$/ }).last();
    await chip.waitFor({ timeout: 15000 });
    await screenshot(page, 'note-page-folder-chip.png');
    await chip.click();
    await waitForTextGone(page, 'Does everything look good?');
    await waitForText(page, 'Weekly planning');
    assert.ok((await screenText(page)).includes('Planning'), 'the home list shows the folder');
    await screenshot(page, 'note-page-folder-home.png');
  });

  test('read-aloud: the audio is made, plays, folds, is shared and is made again in another voice', async () => {
    const page = await openProcessedNote(cleanups);
    await page.locator('#app-screen').getByText('Listen to Summary').scrollIntoViewIfNeeded();
    await tapText(page, 'Generate Audio');
    // The audio asked for starts by itself once it has loaded.
    await label(page, 'Voice Ava').waitFor({ timeout: 60000 });
    await label(page, 'Pause').waitFor({ timeout: 30000 });
    await screenshot(page, 'note-page-read-aloud-player.png');
    await tapLabel(page, 'Pause');
    await label(page, 'Play').waitFor();

    // Folded, the player keeps its play button and a progress bar; unfolded again, its controls.
    await tapLabel(page, 'Collapse');
    await label(page, 'Expand').waitFor();
    assert.equal(await label(page, 'Voice Ava').count(), 0, 'no voice pill while folded');
    await screenshot(page, 'note-page-read-aloud-folded.png');
    await tapLabel(page, 'Expand');
    await label(page, 'Voice Ava').waitFor();

    // Sharing offers the audio as an MP3 named after the note.
    await tapLabel(page, 'Share');
    const shareSheet = page.locator('[data-system="share"]');
    await shareSheet.waitFor({ timeout: 10000 });
    assert.match(await shareSheet.innerText(), /Weekly_planning_Read_Aloud\.mp3/);
    await shareSheet.getByRole('button', { name: 'Close' }).click();
    await shareSheet.waitFor({ state: 'detached' });

    // The voice pill opens the voice picker; another voice makes the audio again.
    await tapLabel(page, 'Voice Ava');
    await waitForText(page, 'Choose a Voice');
    const sheet = await screenText(page);
    for (const t of ['Select a voice for your summaries', 'Ava', 'Leo', 'Female', 'Male']) assert.ok(sheet.includes(t), `${t} in the picker`);
    await tapText(page, 'Leo');
    await screenshot(page, 'note-page-voice-picker.png');
    await tapText(page, 'Generate Audio');
    await waitForTextGone(page, 'Choose a Voice');
    await label(page, 'Voice Leo').waitFor({ timeout: 60000 });
    await screenshot(page, 'note-page-read-aloud-new-voice.png');
  });

  test('each note suggests the next kind; the meeting card opens the meeting link', async () => {
    const backendUrl = await startBackend(cleanups, [], (data) => {
      fs.writeFileSync(path.join(data, 'flags.json'), JSON.stringify(testFlags()));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const notes = [['Sync one', 'Record your next conversation'], ['Sync two', 'Got a PDF or document?'],
      ['Sync three', 'Have an online meeting?']];
    for (const [title] of notes) await createTextNote(backendUrl, token, title, content);
    // The card read under a summary counts as suggested (stored in the preferences); the next note
    // suggests the next kind.
    const suggested = () => {
      try {
        const v = JSON.parse(fs.readFileSync(path.join(host.dataDir, 'app', 'shared_preferences.json'), 'utf8')).next_note_kind_suggested;
        return typeof v === 'string' ? JSON.parse(v) : (v ?? []);
      } catch {
        return [];
      }
    };
    for (const [i, [title, card]] of notes.entries()) {
      await waitForText(page, title, 60000);
      await tapText(page, title);
      await waitForText(page, 'Does everything look good?', 60000);
      const shown = page.locator('#app-screen').getByText(card);
      await shown.waitFor({ timeout: 10000 });
      await shown.scrollIntoViewIfNeeded();
      if (title === 'Sync three') break;
      await waitFor(() => suggested().length > i, `the card of ${title} counted as suggested`, 15000, 100);
      await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
      await waitForText(page, 'Sync one');
    }
    await screenshot(page, 'note-page-next-note-meeting-card.png');
    await tapText(page, 'Add to a meeting');
    await waitForText(page, 'Enter Meeting Link');
    await waitForText(page, 'Start Recording');
    await page.waitForTimeout(500);
    await screenshot(page, 'note-page-next-note-meeting-link.png');
  });
  test('a screenshot of the finished speaker view offers to share the note', async () => {
    const { backendUrl, backendData, host, page, token, noteId } = await listedTextNote(cleanups, 'Orchard meeting');
    // The note as a podcast episode whose speakers were separated (as the separation writes them).
    const speakers = [{ speaker: 'SPEAKER_0', text: 'We ship the home screen in May.', start: 0, end: 4.5 },
      { speaker: 'SPEAKER_1', text: 'And the budget review is on Friday.', start: 5, end: 9 }];
    const output = { state: 'COMPLETED', data: { language: 'en', segments: speakers } };
    const input = { type: 'podcast_episode', title: 'Orchard meeting', external_path: 'https://example.invalid/orchard.mp3' };
    const sql = `update documents set data = json_set(data, '$.outputs.DIARIZATION', json('${JSON.stringify(output)}'), `
      + `'$.input', json('${JSON.stringify(input)}')) where path='notes/${noteId}'`;
    const r = spawnSync('sqlite3', [path.join(backendData, 'backend.sqlite3'), sql]);
    assert.equal(r.status, 0, String(r.stderr));
    await post(`${backendUrl}/functions/updateNoteDiarization`, { data: { noteId, segments: speakers } }, token);
    await tapText(page, 'Orchard meeting');
    await waitForText(page, 'Does everything look good?', 60000);
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).last().click();
    await waitForText(page, 'And the budget review is on Friday.', 30000);
    await waitForText(page, 'Manage Speakers');
    await page.waitForTimeout(300);

    await page.click('#btn-screenshot');
    await waitForText(page, 'Share this note instead?');
    const prompt = await screenText(page);
    for (const t of ['Orchard meeting', 'Speaker Identification', 'Maybe later']) {
      assert.ok(prompt.includes(t), `${t} in the prompt: ${prompt.replace(/\n/g, ' | ')}`);
    }
    await screenshot(page, 'note-page-speakers-screenshot-prompt.png');
    const analytics = path.join(host.dataDir, 'app', 'cloud', 'analytics.jsonl');
    const events = () => (fs.existsSync(analytics) ? fs.readFileSync(analytics, 'utf8') : '').split('\n')
      .filter((l) => l.trim()).map((l) => JSON.parse(l)).filter((e) => e.op === 'logEvent');
    await waitFor(() => events().some((e) => e.name === 'screenshot_share_prompt_shown'), 'the prompt logged', 10000);
    const shown = events().filter((e) => e.name === 'screenshot_share_prompt_shown').at(-1);
    assert.equal(shown.parameters?.tab, 'diarization');
    assert.equal(events().filter((e) => e.name === 'screenshot_share_detected').at(-1).parameters?.tab, 'diarization');
    await tapText(page, 'Maybe later');
    await waitForTextGone(page, 'Share this note instead?');
  });

  test('a swipe across the note changes its tab and back; a meeting recording plays from its transcript tab', async () => {
    const { backendUrl, backendData, host, page, token, noteId } = await listedTextNote(cleanups, 'Harbour standup');
    await tapText(page, 'Harbour standup');
    await waitForText(page, 'Does everything look good?', 60000);
    // The note becomes a meeting the bot recorded: no file on the device, its audio at the
    // download address of a recording in the back end's store.
    const input = { type: 'meeting_recording', title: 'Harbour standup', meeting_url: 'https://meet.example/harbour',
      external_path: await storedRecording(backendUrl, token, `raw-audio-uploads/${uidOf(token)}/${noteId}/meeting.wav`, toneWav(3000)) };
    const sql = `update documents set data = json_set(data, '$.input', json('${JSON.stringify(input)}')) where path='notes/${noteId}'`;
    // The second tab of a typed note is its text.
    const secondTab = () => page.evaluate(() => [...document.querySelectorAll('#app-screen [data-type="text"]')]
      .map((el) => el.innerText.trim()).filter((t) => t === 'Text' || t === 'Transcript'));
    assert.deepEqual(await secondTab(), ['Text'], 'the typed note\'s second tab');
    const r = spawnSync('sqlite3', [path.join(backendData, 'backend.sqlite3'), sql]);
    assert.equal(r.status, 0, String(r.stderr));
    await post(`${backendUrl}/functions/updateNoteTitle`, { data: { noteId, title: 'Harbour standup' } }, token);
    // The note page has taken the note's new kind once its second tab is the meeting's transcript.
    await waitFor(async () => ((await secondTab()).join() === 'Transcript' ? true : null), 'the second tab named Transcript', 30000);
    const slider = page.locator('#app-screen input[type=range]:visible');
    assert.equal(await slider.count(), 0, 'no player above the meeting\'s summary');
    // Where each tab's page stands, and what of it is drawn.
    // (The tab pages are the two children of the sideways-snapping view.)
    const pagesView = () => [...document.querySelectorAll('#app-screen [data-type="scroll"]')]
      .filter((el) => getComputedStyle(el).scrollSnapType.startsWith('x'))
      .sort((a, b) => b.offsetHeight - a.offsetHeight)[0];
    const pages = () => page.evaluate((find) => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      const view = eval(find)();
      const at = (el) => (el ? { x: Math.round(el.getBoundingClientRect().left - screen.left), text: el.innerText.trim().length } : null);
      return { summary: at(view?.children[0]), transcript: at(view?.children[1]) };
    }, `(${pagesView})`);
    const analytics = path.join(host.dataDir, 'app', 'cloud', 'analytics.jsonl');
    const tabChanges = () => (fs.existsSync(analytics) ? fs.readFileSync(analytics, 'utf8') : '').split('\n')
      .filter((l) => l.trim()).map((l) => JSON.parse(l))
      .filter((e) => e.op === 'logEvent' && e.name === 'note_detail_tab_change').map((e) => `${e.parameters.from_tab}>${e.parameters.to_tab}`);
    // The player's bar stands in the transcript's page, built once that page is shown: above the
    // summary there is none.
    const box = await (await page.evaluateHandle((find) => eval(find)()?.children[0], `(${pagesView})`)).asElement().boundingBox();
    // A sideways swipe over the summary's text (a trackpad's, as the device page takes it) brings
    // the transcript in.
    const swipe = async (dx) => {
      await page.mouse.move(box.x + box.width / 2, box.y + 250);
      await page.mouse.wheel(dx, 0);
    };
    await swipe(Math.round(box.width * 0.6));
    await waitFor(async () => {
      const p = await pages();
      return p.transcript && Math.abs(p.transcript.x) <= 1 && p.transcript.text > 0 && p.summary.text === 0 ? true : null;
    }, 'the transcript\'s page in place and the summary\'s put away', 10000);
    await waitFor(() => (tabChanges().includes('summary>transcript') ? true : null), 'the swipe logged as a tab change', 10000);
    // The meeting's audio is played from the transcript's bar, its length read from the file.
    await slider.first().waitFor({ timeout: 10000 });
    await waitFor(async () => ((await screenText(page)).includes('00:03') ? true : null), 'the recording\'s length on the player', 30000);
    assert.ok(!(await screenText(page)).includes('Failed to load audio'), 'the recording loads');
    await page.locator('#app-screen span[style*="/play.svg"]:visible').last().click();
    await waitFor(async () => (Number(await slider.first().inputValue()) > 0 ? true : null), 'the recording playing', 30000);
    await page.waitForTimeout(300);
    await screenshot(page, 'note-page-swiped-to-transcript.png');
    // And back.
    await swipe(-Math.round(box.width * 0.6));
    await waitFor(async () => {
      const p = await pages();
      return Math.abs(p.summary.x) <= 1 && p.summary.text > 0 && p.transcript.text === 0 ? true : null;
    }, 'the summary\'s page back in place', 10000);
    await waitFor(() => (tabChanges().includes('transcript>summary') ? true : null), 'the swipe back logged', 10000);
    // A tap on the tab slides the pages too.
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitFor(async () => {
      const p = await pages();
      return Math.abs(p.transcript.x) <= 1 && p.transcript.text > 0 ? true : null;
    }, 'the transcript\'s page after the tap', 10000);
    await page.waitForTimeout(300);
    await screenshot(page, 'note-page-tapped-to-transcript.png');
  });

  test('an image whose original is gone and from which no text came has no second tab', async () => {
    const { backendUrl, backendData, page, noteId } = await listedTextNote(cleanups, 'Whiteboard');
    // The note as a photo whose file is no longer in the store and whose reading found no text.
    const input = { type: 'document', local_path: '', contentType: 'image/png',
      external_path: `${backendUrl}/storage/v0/b/uploads/o/gone.png?alt=media` };
    const sql = `update documents set data = json_set(data, '$.input', json('${JSON.stringify(input)}'), `
      + `'$.outputs.TRANSCRIPT.data.segments', json('[]')) where path='notes/${noteId}'`;
    const r = spawnSync('sqlite3', [path.join(backendData, 'backend.sqlite3'), sql]);
    assert.equal(r.status, 0, String(r.stderr));
    await tapText(page, 'Whiteboard');
    await waitForText(page, 'Does everything look good?', 60000);
    const tabs = page.locator('#app-screen').getByText(/^(Summary|Image)$/);
    await waitFor(async () => (await tabs.count()) === 0, 'the tabs to go', 10000);
    await page.waitForTimeout(300);
    await screenshot(page, 'note-page-image-without-second-tab.png');
  });

  test('find in the summary; the title\'s long press and double tap', async () => {
    const page = await openProcessedNote(cleanups);
    // The magnifying glass of the top bar searches the summary; each match is marked and the
    // counter follows the next/previous buttons.
    await page.locator('#app-screen span[style*="magnifying-glass.svg"]').last().click();
    const field = page.locator('#app-screen input').last();
    await field.waitFor({ timeout: 10000 });
    await field.fill('the');
    await waitForText(page, '1 of ');
    const counter = async () => (await screenText(page)).match(/(\d+) of (\d+)/);
    const [, first, total] = await counter();
    assert.equal(first, '1');
    assert.ok(Number(total) >= 2, `several matches of "the": ${total}`);
    const step = (label) => page.locator(`#app-screen [aria-label="${label}"]`).last().click();
    await step('Next match');
    await waitForText(page, `2 of ${total}`);
    await screenshot(page, 'note-page-summary-search.png');
    // The last match lies at the summary's end: going back from the first reaches it and scrolls it into view.
    await step('Previous match');
    await step('Previous match');
    await waitForText(page, `${total} of ${total}`);
    await page.waitForTimeout(600);
    const marked = page.locator('#app-screen span[style*="background"]').last();
    const box = await marked.boundingBox();
    const screen = await page.locator('#app-screen').boundingBox();
    assert.ok(box && box.y >= screen.y && box.y + box.height <= screen.y + screen.height, 'the current match is on screen');
    await screenshot(page, 'note-page-summary-search-last.png');
    await page.locator('#app-screen span[style*="bold/x.svg"]').last().click();
    await waitForText(page, 'Does everything look good?');

    // A long press on the title opens the note's options; a double tap its rename sheet.
    const title = page.locator('#app-screen [data-id]', { hasText: /^Weekly planning$/ }).last();
    // The page redraws its header as the search bar goes: the title is taken once it stands still.
    await waitFor(() => title.scrollIntoViewIfNeeded({ timeout: 2000 }).then(() => true, () => null), 'the title in view', 15000);
    await longPress(page, title);
    await waitForText(page, 'Rename');
    await screenshot(page, 'note-page-title-long-press.png');
    await page.keyboard.press('Escape');
    await page.mouse.click(screen.x + screen.width / 2, screen.y + 60);
    await waitForTextGone(page, 'Rename');
    await title.dblclick();
    await waitForText(page, 'Rename Note');
    await screenshot(page, 'note-page-title-double-tap.png');
  });

  test('the header scrolls away under the bar, which takes the title, and comes back', async () => {
    const page = await openProcessedNote(cleanups);
    // The note page's header (home's, under the page, collapses too).
    const header = page.locator('#app-screen [data-collapsible]', { hasText: 'Weekly planning' }).last();
    // The note page's top bar: the row of its back button (the list's card, under the page, has the title too).
    const bar = page.locator('#app-screen [data-type="flex"]').filter({ has: page.locator('span[style*="caret-left.svg"]') })
      .filter({ hasText: 'Weekly planning' }).last();
    const barTitle = bar.locator('[data-type="text"]', { hasText: /^Weekly planning$/ });
    const tab = page.locator('#app-screen [data-type="text"]', { hasText: /^Summary$/ }).last();
    const summary = page.locator('#app-screen [data-type="scroll"]', { hasText: 'Does everything look good?' }).last();
    const opacity = (loc) => loc.evaluate((el) => {
      let o = 1;
      for (let e = el; e && e.id !== 'app-screen'; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    });
    // How far the header has moved up, and where the tab bar stands against the top bar.
    const moved = () => header.evaluate((el) => Math.max(0, -parseFloat(getComputedStyle(el).marginTop || '0')));
    const headerHeight = await header.evaluate((el) => el.offsetHeight);
    assert.ok(headerHeight > 20, `the header has a height: ${headerHeight}`);
    assert.equal(await moved(), 0);
    assert.equal(await barTitle.textContent(), 'Weekly planning');
    await waitFor(async () => (await opacity(barTitle)) < 0.05, 'the bar title is hidden at the top', 5000);
    const tabTop = (await tab.boundingBox()).y;

    // Scrolling the summary moves the header out first; the tab bar stays under the top bar.
    const box = await summary.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 600);
    await waitFor(async () => (await moved()) >= headerHeight - 0.5, 'the header scrolled away', 5000);
    await waitFor(async () => (await opacity(barTitle)) > 0.95, 'the bar shows the title', 5000);
    const pinned = (await tab.boundingBox()).y;
    assert.ok(Math.abs(pinned - (tabTop - headerHeight)) < 2, `the tab bar moved up by the header: ${tabTop} -> ${pinned}`);
    assert.ok(await summary.evaluate((el) => el.scrollTop) > 0, 'the summary scrolled on after the header');
    await screenshot(page, 'note-page-header-collapsed.png');

    // Back at the summary's top, scrolling on brings the header back and the title goes.
    await page.mouse.wheel(0, -3000);
    await waitFor(async () => (await moved()) === 0, 'the header came back', 5000);
    await waitFor(async () => (await opacity(barTitle)) < 0.05, 'the bar title went', 5000);

    // A tab switch brings the header back; so does a tap on the strip over the top.
    await page.mouse.wheel(0, 600);
    await waitFor(async () => (await moved()) > 0, 'the header scrolled away again', 5000);
    await page.locator('#app-screen [data-type="text"]', { hasText: /^Text$/ }).last().click();
    await waitFor(async () => (await moved()) === 0, 'the header is back on the transcript', 5000);
    await screenshot(page, 'note-page-header-after-tab-switch.png');
    // The second tab has the actions bar too, and the top bar its buttons.
    for (const [name, css] of barButtons) assert.ok(await page.locator(`#app-screen ${css}`).count() > 0, `the ${name} button`);
    const onText = await screenText(page);
    for (const t of ['Note Tools', 'Ask AI']) assert.ok(onText.includes(t), `${t} on the Text tab: ${onText}`);
    await tab.click();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 600);
    await waitFor(async () => (await moved()) > 0, 'the header scrolled away once more', 5000);
    // The strip is as tall as the status bar and 10 points more.
    const screenBox = await page.locator('#app-screen').boundingBox();
    await page.mouse.click(screenBox.x + screenBox.width / 2, screenBox.y + 47 + 5);
    await waitFor(async () => (await moved()) === 0, 'the strip brought the header back', 5000);
  });

  test('a thumbs-up under the summary throws confetti that lets touches through and goes by itself', async () => {
    const page = await openProcessedNote(cleanups);
    const confetti = page.locator('#app-screen [data-type="lottie"][data-src*="confetti_celebration"]');
    // The page notes when the confetti is put on the screen and taken off it, and when each tap
    // reaches it (what the user sees and does, whenever this test gets to look).
    await page.evaluate(() => {
      const selector = '#app-screen [data-type="lottie"][data-src*="confetti_celebration"]';
      window.confettiSeen = {};
      window.addEventListener('pointerdown', () => { window.lastTap = performance.now(); }, true);
      new MutationObserver(() => {
        const seen = window.confettiSeen;
        const on = !!document.querySelector(selector);
        if (on && seen.shown === undefined) seen.shown = performance.now();
        if (!on && seen.shown !== undefined && seen.gone === undefined) seen.gone = performance.now();
      }).observe(document.querySelector('#app-screen'), { childList: true, subtree: true, attributes: true });
    });
    // A tap on the thumbs-up; resolves with the page's time of the tap once the confetti shows.
    const thumbsUp = async () => {
      const icon = page.locator('#app-screen span[style*="thumbs-up.svg"]').first();
      await icon.scrollIntoViewIfNeeded();
      await icon.click();
      const tapped = await page.evaluate(() => window.lastTap);
      await confetti.waitFor({ timeout: 10000 });
      return tapped;
    };
    const tapped = await thumbsUp();
    await waitForText(page, 'Thank you for your feedback!');
    // Over the whole screen, the square animation scaled to cover it.
    const [box, screen] = [await confetti.boundingBox(), await page.locator('#app-screen').boundingBox()];
    assert.ok(box.x <= screen.x + 1 && box.y <= screen.y + 1 && box.x + box.width >= screen.x + screen.width - 1
      && box.y + box.height >= screen.y + screen.height - 1, `the confetti ${JSON.stringify(box)} covers ${JSON.stringify(screen)}`);
    await page.waitForTimeout(300);
    await screenshot(page, 'note-page-thumbs-up-confetti.png');
    await confetti.waitFor({ state: 'detached', timeout: 15000 });
    // The app takes the confetti away 3 s after the tap reached it, so never sooner than that after
    // the tap on the page. (How long it stood on the page also depends on how soon the frame that
    // put it there arrived, which a loaded machine delays.)
    const seen = await page.evaluate(() => window.confettiSeen);
    const goneAfter = Math.round(seen.gone - tapped);
    console.log(`confetti: on the page ${Math.round(seen.shown - tapped)} ms after the tap, gone after ${goneAfter} ms`);
    assert.ok(goneAfter >= 2950 && goneAfter < 10000,
      `the confetti went ${goneAfter} ms after the tap (it showed after ${Math.round(seen.shown - tapped)} ms)`);
    await screenshot(page, 'note-page-thumbs-up-confetti-gone.png');

    // On the next visit the row asks again; while its confetti plays, the top bar's magnifying
    // glass under it takes the tap.
    await page.locator('#app-screen span[style*="caret-left.svg"]').first().click();
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 30000);
    await page.evaluate(() => { window.confettiSeen = {}; });
    await thumbsUp();
    await page.locator('#app-screen span[style*="magnifying-glass.svg"]').last().click();
    const searchTapped = await page.evaluate(() => window.lastTap);
    await page.locator('#app-screen input').last().waitFor({ timeout: 10000 });
    // The tap on the glass came while the confetti was over it, and the search's field came up.
    const over = await page.evaluate(() => window.confettiSeen);
    assert.ok(over.gone === undefined || searchTapped < over.gone,
      `the glass was tapped ${Math.round(searchTapped - over.shown)} ms after the confetti showed, under it (gone after ${Math.round(over.gone - over.shown)} ms)`);
  });

  test('a failed text note: the example note and Try Again', async () => {
    const backendUrl = await startBackend(cleanups, [], (data) => {
      fs.writeFileSync(path.join(data, 'flags.json'), JSON.stringify(testFlags()));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Blank scan', '... -- !!! ???');
    // The home list names a failed note by its failure.
    await waitForText(page, 'No Readable Text', 60000);
    await tapText(page, 'No Readable Text');
    await waitForText(page, 'Check our Sample Note', 30000);
    await screenshot(page, 'note-page-failed-text.png');
    // Its header stays (its title names the failure, then the folder chip); there is nothing to
    // translate, edit or share, and no actions bar, but its options are there.
    const failedPage = await screenText(page);
    // The failure's title stands in the header as well as in the top bar.
    assert.equal(await page.locator('#app-screen').getByText('No Readable Text Found', { exact: true }).count(), 2);
    for (const t of ['Add to folder', 'Summary', 'Text']) assert.ok(failedPage.includes(t), `${t} on the failed note's page: ${failedPage}`);
    for (const t of ['Note Tools', 'Ask AI']) assert.ok(!failedPage.includes(t), `no ${t} on the failed note's page`);
    for (const [name, css] of barButtons) assert.equal(await page.locator(`#app-screen ${css}`).count(), 0, `no ${name} on the failed note's page`);
    assert.equal(await page.locator('#app-screen [aria-label="Note options"]').count(), 1, 'the options menu stays');
    await tapText(page, 'Check our Sample Note');
    await waitForText(page, 'Example note is not available');
    await screenshot(page, 'note-page-failed-no-example.png');
    await tapText(page, 'Try Again');
    await waitForText(page, 'Write or Paste Text', 20000);
    await screenshot(page, 'note-page-failed-try-again.png');
    await page.keyboard.press('Escape');
  });
});
