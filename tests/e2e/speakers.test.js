// The speakers page, reached in `tessivane` (TESSIVANE_BIN) as a user reaches it: a spoken note is
// recorded through Chromium's fake microphone and processed by the local back end; its speaker
// separation is then taken away in the back end's store (as for a note made before separation
// existed) and the recording made long enough to be offered one. On the transcript tab the
// "Identify speakers" banner starts the separation and opens the speakers page, which shows the
// transcript by speaker over the player bar (it plays and seeks) and the speaker management, where
// a rename shows on the page and on the note at once. The transcript editor opens on its own route
// with the player bar: it asks before leaving an edit and saves on "Done". Hiding the speakers
// leaves the note's speaker view without names. The analytics events of both reach the
// analytics layer's file. A speaker's sample plays from the speaker management and stops at the
// end of the speaker's first words. A note another user shares with the user shows its speakers
// on the page without their management.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost, startRealHost } from './lib/real_host.js';
import { missingSeedTool, sessionWithRecording, spokenRecording } from './lib/recorded_note.js';
import {
  createTextNote, findFile, guestApp, post, startBackend, waitForText as waitForAppText,
} from './lib/app_page.js';
import {
  backendNotes, clock, pauseAndSummarize, screenText, session, skip, spokenWav, startRecording, tapText, testFlags, useVoice,
  waitFor, waitForText,
} from './lib/recording_flow.js';

const analyticsEvents = (dataDir) => {
  const file = path.join(dataDir, 'app', 'cloud', 'analytics.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l))
    .filter((l) => l.op === 'logEvent');
};
const eventNamed = (dataDir, name) => analyticsEvents(dataDir).filter((e) => e.name === name);

// The back arrow of the page on top.
const tapBack = (page) => page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
// The player bar at the bottom of the page on top: its icons by their artwork, its slider, and its
// elapsed time in seconds.
const barIcon = (page, name) => page.locator(`#app-screen span[style*="/${name}.svg"]`).last();
const barSlider = (page) => page.locator('#app-screen input[type=range]').last();
const barElapsed = (page) => page.evaluate(() => {
  const leaves = (root) => [...root.querySelectorAll('*')]
    .filter((n) => n.children.length === 0 && /^\d\d:\d\d(:\d\d)?$/.test(n.textContent.trim()))
    .map((n) => n.textContent.trim());
  let box = [...document.querySelectorAll('#app-screen input[type=range]')].pop();
  while (box && leaves(box).length < 2) box = box.parentElement;
  const m = box ? /(\d\d):(\d\d)$/.exec(leaves(box)[0]) : null;
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
});

// Records, on every animation frame for `ms`, the clipped box that animates the height of the
// element `selector` finds last (its nearest ancestor, itself included, with an inline height and
// hidden overflow), with its children's children's opacity and horizontal shift: the views a
// switcher stacks inside it. Also counts the length of every message from the host meanwhile.
const startSampling = (page, selector, ms) => page.evaluate(([selector, ms]) => {
  const conn = window.tessivane.conn;
  if (!conn.countedMessages) {
    const receive = conn.receive;
    conn.receive = function (text) {
      if (window.sampledMessages) window.sampledMessages.push(text.length);
      return receive.call(this, text);
    };
    conn.countedMessages = true;
  }
  let box = [...document.querySelectorAll(selector)].pop();
  while (box && !(box.style.height && getComputedStyle(box).overflow === 'hidden')) box = box.parentElement;
  if (!box) throw new Error(`no animated box around ${selector}`);
  window.sampledMessages = [];
  window.samples = [];
  const start = performance.now();
  const step = () => {
    const r = box.getBoundingClientRect();
    const views = [...(box.firstElementChild?.firstElementChild?.children ?? [])].map((v) => {
      const style = getComputedStyle(v);
      return {
        label: v.firstElementChild?.getAttribute('aria-label') ?? '',
        opacity: Number(style.opacity),
        shift: style.transform === 'none' ? 0 : new DOMMatrix(style.transform).m41,
        width: v.getBoundingClientRect().width,
      };
    });
    window.samples.push({ t: performance.now() - start, top: r.top, bottom: r.bottom, height: r.height, views });
    if (performance.now() - start < ms) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}, [selector, ms]);
const sampled = async (page, ms) => {
  await new Promise((r) => setTimeout(r, ms + 200));
  return page.evaluate(() => {
    const out = { samples: window.samples, messages: window.sampledMessages };
    window.sampledMessages = null;
    return out;
  });
};
// The heights a box went through on its way from the first sampled height to the last.
const between = (samples) => {
  const first = samples[0].height;
  const last = samples.at(-1).height;
  const lo = Math.min(first, last) + 1;
  const hi = Math.max(first, last) - 1;
  return [...new Set(samples.map((s) => Math.round(s.height)).filter((h) => h > lo && h < hi))];
};

// The back end's store as a note made before speaker separation existed: no speakers output, and
// a recording of three minutes (shorter ones are not offered separation).
function withoutSpeakers(dataDir, notePath) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  const sql = "update documents set data = json_set(json_remove(data, '$.outputs.DIARIZATION'), "
    + `'$.input.duration_seconds', 180) where db='velmoro' and path='${notePath}'`;
  const r = spawnSync('sqlite3', [db, sql]);
  assert.equal(r.status, 0, String(r.stderr));
}

describe('the speakers page and the transcript editor', { skip: skip ?? false }, () => {
  test('identify speakers from the transcript tab, then edit the transcript', { timeout: 300000 }, async (t) => {
    useVoice(spokenWav(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-speakers-'))));
    const started = await session(t);
    let { host, page } = started;
    const dataDir = host.dataDir;
    t.after(async () => {
      if (host !== started.host) await host.stop();
    });

    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 14 ? true : null), 'fourteen seconds recorded', 60000, 250);
    await pauseAndSummarize(page, 'speakers-recorded.png');
    const note = await waitFor(() => backendNotes(dataDir).find((n) => n.state === 'COMPLETED' &&
      n.outputs?.DIARIZATION?.state === 'COMPLETED') ?? null, 'the processed note', 180000, 250);

    // A restart on the changed store, with speaker separation and its banner switched on.
    await started.host.stop({ keepData: true });
    withoutSpeakers(dataDir, note.path);
    const flags = { ...testFlags(), speaker_diarization_enabled: true, is_diarization_banner_enabled: true };
    await fsp.writeFile(path.join(dataDir, 'backend', 'flags.json'), JSON.stringify(flags));
    host = await startRealHost({ dataDir });
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });

    // The note's transcript tab offers to identify the speakers.
    // (A list load that fails while the host starts up is retried as a user would.)
    await waitFor(async () => {
      const shown = await screenText(page);
      if (shown.includes(note.title)) return true;
      if (shown.includes('Retry')) await tapText(page, 'Retry').catch(() => {});
      return null;
    }, `${note.title} in the notes list`, 60000, 500);
    await tapText(page, note.title);
    await waitForText(page, 'Summary');
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Identify speakers', 20000);
    await screenshot(page, 'speakers-banner.png');

    // A tap starts the separation and opens the speakers page, which follows it to the speakers.
    await tapText(page, 'Identify speakers');
    await waitForText(page, 'Speaker Identification', 20000);
    const seenRunning = (await screenText(page)).includes('Identifying Speakers...');
    if (seenRunning) await screenshot(page, 'speakers-page-processing.png');
    await waitForText(page, 'Speaker 1', 60000);
    await waitForText(page, 'Manage Speakers');
    await barIcon(page, 'play').waitFor({ timeout: 20000 });  // the transcript player bar under the speakers
    await screenshot(page, 'speakers-page.png');
    const stored = backendNotes(dataDir).find((n) => n.path === note.path);
    assert.equal(stored.outputs?.DIARIZATION?.state, 'COMPLETED', 'the back end separated the speakers again');
    const firstText = stored.outputs.DIARIZATION.data.segments[0].text;
    assert.ok((await screenText(page)).includes(firstText), 'the page shows the transcript by speaker');

    // A tap on a segment plays the note's audio from there, and the segment played is highlighted.
    // The one tapped is the first after the opening one that leaves the bar a few seconds to play.
    // The recogniser may hear a sentence more than once, so it is found by its place among the
    // segments of the same words, counted from the end (the speakers page is the last one drawn).
    const heard = stored.outputs.DIARIZATION.data.segments;
    const tapped = Math.max(1, heard.findIndex((s, i) => i >= 1 && s.start <= heard.at(-1).end - 5));
    const second = heard[tapped].text;
    const sameAfter = heard.slice(tapped + 1).filter((s) => s.text.trim() === second.trim()).length;
    const lines = page.locator('#app-screen').getByText(second, { exact: true });
    await lines.nth((await lines.count()) - 1 - sameAfter).click();
    const highlighted = () => page.locator('#app-screen *').evaluateAll((els) => els
      .filter((e) => /rgba\(75, 63, 216, 0\.08/.test(getComputedStyle(e).backgroundColor))
      .map((e) => e.innerText).join(' | '));
    await waitFor(async () => (await highlighted()).includes(second), 'the tapped segment highlighted', 20000);
    await screenshot(page, 'speakers-page-playing.png');
    // The bar plays and seeks: its clock runs, and a seek to the start brings the first segment back.
    const from = await barElapsed(page);
    await waitFor(async () => ((await barElapsed(page)) > from ? true : null), 'the bar clock to move', 15000, 100);
    await barSlider(page).evaluate((el) => {
      el.value = '0';
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitFor(async () => ((await barElapsed(page)) <= 2 ? true : null), 'the clock back at the start', 10000, 100);
    await waitFor(async () => (await highlighted()).includes(firstText), 'the first segment highlighted again', 10000);
    await barIcon(page, 'pause').click();
    await barIcon(page, 'play').waitFor({ timeout: 10000 });
    await screenshot(page, 'speakers-page-seeked.png');

    // The caret expands the bar to show its settings: it grows over about a quarter second, its
    // bottom staying where it is, and the page gets little more than the bar's heights meanwhile.
    await startSampling(page, '#app-screen span[style*="/caret-up.svg"]', 1500);
    await barIcon(page, 'caret-up').click();
    await screenshot(page, 'speakers-bar-expanding.png');
    await waitForText(page, 'Auto Scroll');
    const grow = await sampled(page, 1500);
    await screenshot(page, 'speakers-bar-expanded.png');
    const barFrom = grow.samples[0].height;
    const barTo = grow.samples.at(-1).height;
    assert.ok(barTo > barFrom + 100, `the bar grew from ${barFrom} to ${barTo}`);
    assert.ok(between(grow.samples).length >= 3, `the bar went through ${between(grow.samples)} on its way`);
    const bottoms = grow.samples.map((x) => x.bottom);
    assert.ok(Math.max(...bottoms) - Math.min(...bottoms) < 1, 'the bar kept its bottom');
    const growBegan = grow.samples.find((x) => x.height > barFrom + 0.5).t;
    const growEnded = grow.samples.find((x) => Math.abs(x.height - barTo) < 0.5).t;
    assert.ok(growEnded - growBegan >= 150, `the bar took ${Math.round(growEnded - growBegan)} ms`);
    const perFrame = grow.messages.slice(1).sort((a, b) => a - b);
    console.log(`bar ${barFrom}->${barTo} px in ${Math.round(growEnded - growBegan)} ms; ${grow.messages.length} messages, `
      + `first ${grow.messages[0]} chars, then median ${perFrame[perFrame.length >> 1]} and max ${perFrame.at(-1)}`);
    assert.ok(perFrame[perFrame.length >> 1] < 1000, 'a frame of the animation sends a small patch');
    await barIcon(page, 'caret-down').click();
    await waitFor(async () => (!(await screenText(page)).includes('Auto Scroll') ? true : null), 'the settings closed');
    await new Promise((r) => setTimeout(r, 800));

    // The feedback row closes the list; a thumbs-up thanks the user.
    const question = page.locator('#app-screen').getByText('Does everything look good?', { exact: true }).filter({ visible: true });
    await page.mouse.move(230, 500);
    await waitFor(async () => {
      if (await question.count()) return true;
      await page.mouse.wheel(0, 400);
      return null;
    }, 'the feedback row', 15000);
    await question.scrollIntoViewIfNeeded();
    await page.locator('#app-screen span[style*="thumbs-up.svg"]:visible').first().click();
    await waitForText(page, 'Thank you for your feedback!');
    await screenshot(page, 'speakers-page-feedback.png');
    // After the thank-you, the thumbs-up is handed on for the rating prompt.
    const rating = await waitFor(() => eventNamed(dataDir, 'app_rating_thumbs_up_triggered').at(-1) ?? null,
      'the thumbs-up logged', 15000);
    assert.equal(rating.parameters?.output_type, 'thumbs_up_diarization');

    // The speaker management opens from the page; a rename there shows on the page at once.
    await tapText(page, 'Manage Speakers');
    await waitForText(page, "We've identified");
    await screenshot(page, 'speakers-page-manage.png');
    // A speaker's sample: the earliest words of that speaker play, and stop at their end.
    const sheet = page.locator('#app-screen [aria-label="Manage Speakers"]').last();
    const segments = stored.outputs.DIARIZATION.data.segments;
    const firstOfSpeaker = (id) => segments.filter((s) => s.speaker === id).sort((a, b) => a.start - b.start)[0];
    const sample = firstOfSpeaker(segments.map((s) => s.speaker).sort()[0]);  // "Speaker 1"
    const cardOf = (label) => sheet.locator('[data-id]', { hasText: label })
      .filter({ has: page.locator('span[style*="/play.svg"], span[style*="/pause.svg"]') }).last();
    await cardOf('Speaker 1').locator('span[style*="/play.svg"]').click();
    await sheet.locator('span[style*="/pause.svg"]').waitFor({ timeout: 15000 });
    await screenshot(page, 'speakers-sample-playing.png');
    await sheet.locator('span[style*="/pause.svg"]').waitFor({ state: 'detached', timeout: 30000 });
    const stoppedAt = await barElapsed(page);
    assert.ok(stoppedAt >= Math.floor(sample.start) && stoppedAt <= Math.ceil(sample.end) + 1,
      `the sample stopped at ${stoppedAt} s, within ${sample.start}-${sample.end} s`);
    // The rename view comes in from the right as the list leaves to the left, both fading, while
    // the sheet eases to the rename view's height.
    // Long enough for the switch to finish on a busy machine too, where frames come late.
    await startSampling(page, '#app-screen [aria-label="Manage Speakers"]', 2500);
    await page.locator('#app-screen [aria-label="Manage Speakers"]').last().getByText('Speaker 1', { exact: true }).first().click();
    await screenshot(page, 'speakers-sheet-switching.png');
    await waitForText(page, 'Rename Speaker');
    const sheetSwitch = await sampled(page, 2500);
    await screenshot(page, 'speakers-sheet-rename.png');
    const views = sheetSwitch.samples.flatMap((x) => x.views);
    assert.ok(views.some((v) => v.label === 'Rename Speaker' && v.opacity > 0 && v.opacity < 1 && v.shift > 0),
      'the rename view came in from the right, fading in');
    assert.ok(views.some((v) => v.label === 'Manage Speakers' && v.opacity < 1 && v.shift < 0),
      'the list left to the left, fading out');
    const widest = Math.max(...views.map((v) => v.width));
    assert.ok(Math.max(...views.map((v) => Math.abs(v.shift))) <= 0.3 * widest + 1, 'a slide of at most 30 % of the width');
    const last = sheetSwitch.samples.at(-1);
    assert.deepEqual(last.views.map((v) => v.label), ['Rename Speaker'], 'the list gone once switched');
    // Lifted by the keyboard, the rename view may take about the list's height: the sheet eases to
    // it when it differs, and keeps the screen's width throughout.
    const sheetFrom = sheetSwitch.samples[0].height;
    console.log(`sheet ${sheetFrom}->${last.height} px through ${between(sheetSwitch.samples)}; `
      + `${sheetSwitch.messages.length} messages, largest ${Math.max(...sheetSwitch.messages)} chars`);
    if (Math.abs(last.height - sheetFrom) > 20) {
      assert.ok(between(sheetSwitch.samples).length >= 2, `the sheet went through ${between(sheetSwitch.samples)} on its way`);
    }
    assert.ok(views.every((v) => Math.abs(v.width - widest) < 1), 'both views as wide as the sheet');
    const nameField = page.locator('#app-screen input').last();
    await nameField.fill('Ana');
    await nameField.press('Enter');
    await waitForText(page, 'Speaker name updated');
    await tapText(page, 'Update Transcript');
    await waitFor(async () => !(await screenText(page)).includes("We've identified"), 'the sheet closed');
    await waitForText(page, 'Ana');
    assert.ok(!(await screenText(page)).includes('Speaker 1'), 'the page shows the new name');

    // Back on the note: the banner is gone now that the speakers are known, and its speaker view
    // has the new name too.
    await tapBack(page);
    await waitForText(page, 'Manage Speakers', 20000);
    await waitFor(async () => !(await screenText(page)).includes('Identify speakers'), 'the banner gone');
    await waitForText(page, 'Ana');
    await screenshot(page, 'speakers-renamed-on-note.png');

    // The editor on its route (the app bar's pencil): an edit asks before leaving, "Done" saves it.
    await page.locator('#app-screen [aria-label="Edit"]').last().click();
    await waitForText(page, 'Transcript \u2022 Editing');
    assert.ok(!(await screenText(page)).includes('Done'), 'no Done before an edit');
    await barIcon(page, 'play').waitFor({ timeout: 20000 });  // the player bar under the fields
    const field = page.locator('#app-screen textarea').first();
    const edited = 'Hello world, this is the edited first segment.';
    await field.fill(edited);
    await waitForText(page, 'Done');
    await tapBack(page);
    await waitForText(page, 'Unsaved Changes');
    await screenshot(page, 'speakers-editor-discard.png');
    await tapText(page, 'Cancel');
    await tapText(page, 'Done');
    await waitFor(() => backendNotes(dataDir).find((n) => n.path === note.path)?.outputs?.DIARIZATION?.data?.segments?.[0]?.text
      === edited, 'the edit saved in the back end', 30000);
    await waitForText(page, edited);
    await screenshot(page, 'speakers-edited.png');

    // Speakers hidden from the note's speaker view: the times and texts stay, the names go.
    await tapText(page, 'Manage Speakers');
    await waitForText(page, 'Hide Speakers');
    await tapText(page, 'Hide Speakers');
    await tapText(page, 'Update Transcript');
    await waitFor(async () => !(await screenText(page)).includes('Ana'), 'the speaker names hidden');
    await waitForText(page, edited);
    await screenshot(page, 'speakers-hidden.png');

    // The analytics layer got the page's and the editor's events.
    const noteId = note.path.split('/').pop();
    await waitFor(() => eventNamed(dataDir, 'note_edit_session_ended').length > 0 || null, 'the editing session logged', 20000);
    const started0 = eventNamed(dataDir, 'note_detail_diarization_generation_started');
    assert.equal(started0.at(-1)?.parameters?.source, 'identify_speakers_banner');
    assert.equal(eventNamed(dataDir, 'note_detail_diarization_page_viewed').at(-1)?.parameters?.note_id, noteId);
    const ended = eventNamed(dataDir, 'note_edit_session_ended').at(-1).parameters;
    assert.equal(ended.exit_reason, 'saved');
    assert.equal(String(ended.did_edit), 'true');  // the analytics layer keeps parameters as text
    assert.equal(ended.surface, 'diarization');
    assert.equal(String(eventNamed(dataDir, 'diarization_hide_speakers_toggled').at(-1)?.parameters?.hidden), 'true');
    assert.ok(eventNamed(dataDir, 'diarization_speaker_name_updated').some((e) => e.parameters.speaker_id), 'the rename logged');
  });
});

// Stops a host and waits for its process to end, keeping its data folder.
async function stopKeepingData(host) {
  await host.stop({ keepData: true });
  for (let i = 0; i < 100 && host.child.exitCode === null && host.child.signalCode === null; i++) {
    await new Promise((r) => setTimeout(r, 200));
  }
}

const sharedSkip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? false : 'tessivane-backend is not built');

describe('a note another user shares on the speakers page', { skip: sharedSkip }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('shows its speakers without their management', { timeout: 180000 }, async () => {
    let backendData = null;
    const backendUrl = await startBackend(cleanups, [], async (data) => {
      backendData = data;
      const flags = JSON.parse(await fsp.readFile(path.join(data, 'flags.json'), 'utf8'));
      await fsp.writeFile(path.join(data, 'flags.json'), JSON.stringify({ ...flags, speaker_diarization_enabled: true }));
    });
    const first = await guestApp(cleanups, backendUrl);
    await waitForAppText(first.page, 'Create Your First Summary');
    await first.page.waitForTimeout(2000);  // the first start's writes settle
    const sessionFile = findFile(first.host.dataDir, 'auth-session.json');
    await stopKeepingData(first.host);

    // The guest links a verified address; another user shares a note with speakers with it.
    const email = 'ana@example.com';
    const { idToken: guestToken } = await post(`${backendUrl}/auth/token`,
      { refreshToken: JSON.parse(fs.readFileSync(sessionFile, 'utf8')).refreshToken });
    await post(`${backendUrl}/auth/email-link/send`, { email, continueUrl: 'https://example.com/emailSignIn' });
    const mails = fs.readFileSync(findFile(backendData, 'outbox.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const link = mails.filter((m) => m.to === email).pop().link;
    const ana = await post(`${backendUrl}/auth/link`,
      { credential: { providerId: 'password', signInMethod: 'emailLink', email, link } }, guestToken);
    assert.ok(ana.user?.emailVerified, 'a verified session');
    const owner = await post(`${backendUrl}/auth/anonymous`, {});
    const noteId = await createTextNote(backendUrl, owner.idToken, 'Design review', 'We review the design together.');
    const notePath = `notes/${noteId}`;
    const stored = await post(`${backendUrl}/db/velmoro/get`, { path: notePath }, owner.idToken);
    const segments = [
      { start: 0, end: 4, text: 'We review the design together.', speaker: 'SPEAKER_0' },
      { start: 4, end: 9, text: 'The colours need more contrast.', speaker: 'SPEAKER_1', speakerName: 'Bea' },
    ];
    await post(`${backendUrl}/db/velmoro/commit`, {
      writes: [{
        op: 'update',
        path: notePath,
        data: { outputs: { ...stored.data.outputs, DIARIZATION: { state: 'COMPLETED', data: { language: 'en', segments } } } },
      }],
    }, owner.idToken);
    const shared = await post(`${backendUrl}/functions/shareNoteWithUser`, { data: { noteId, email } }, owner.idToken);
    assert.ok(!shared.error, JSON.stringify(shared));

    fs.writeFileSync(sessionFile, JSON.stringify({ user: ana.user, refreshToken: ana.refreshToken }));
    const host = await startRealHost({ dataDir: first.host.dataDir, extraArgs: ['--backend', backendUrl] });
    cleanups.push(() => host.stop());
    const page = first.page;
    await page.goto(host.url);
    await waitForAppText(page, 'Record', 60000);  // signed in with the address, at home

    // The speakers page of the shared note, as a link opens it: the speakers, no management.
    await page.evaluate((id) => window.tessivane.conn.call('tessivane/deeplink', 'open',
      { url: `tessivane://navigate?route=diarization&id=${id}` }), noteId);
    await waitForAppText(page, 'Speaker Identification');
    await waitForAppText(page, 'The colours need more contrast.');
    await waitForAppText(page, 'Bea');
    await waitForAppText(page, 'Speaker 1');
    const shown = await page.locator('#app-screen').innerText();
    assert.ok(!shown.includes('Manage Speakers'), 'no speaker management on a shared note');
    // A speaker's name opens nothing either.
    await page.locator('#app-screen').getByText('Bea', { exact: true }).last().click();
    await page.waitForTimeout(800);
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Edit Segment Speaker'), 'no speaker sheet');
    await screenshot(page, 'speakers-shared-read-only.png');
  });
});

// A meeting with twelve voices: the manage sheet keeps to its share of the screen, its header
// stays, and its list scrolls to the button that closes it.
describe('the manage sheet of a meeting with many speakers', { skip: missingSeedTool() ?? false }, () => {
  test('scrolls its cards under its header to its button', { timeout: 180000 }, async (t) => {
    const lines = Array.from({ length: 12 }, (_, i) => [i * 3, `line number ${i + 1} here`]);
    const recording = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-many-speakers-')), lines);
    const { page, note } = await sessionWithRecording(t, recording,
      { seed: { speakers: lines.map((_, i) => `SPEAKER_${String(i).padStart(2, '0')}`) } });
    await tapText(page, note.title);
    await waitForText(page, 'Summary', 30000);
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Manage Speakers', 20000);
    await tapText(page, 'Manage Speakers');
    const sheet = page.locator('#app-screen [aria-label="Manage Speakers"]').last();
    await sheet.getByText('Speaker 12', { exact: true }).waitFor({ timeout: 15000 });
    await page.waitForTimeout(800);  // the sheet at rest
    const screen = await page.locator('#app-screen').boundingBox();
    const box = await sheet.boundingBox();
    assert.ok(box.height <= screen.height * 0.85 + 1, `the sheet is ${box.height} of ${screen.height} points high`);
    const done = sheet.getByText('Update Transcript', { exact: true });
    const below = await done.boundingBox();
    assert.ok(below.y >= screen.y + screen.height, 'the button waits below the fold');
    await done.scrollIntoViewIfNeeded();
    await page.waitForTimeout(400);
    const title = await sheet.getByText('Manage Speakers', { exact: true }).first().boundingBox();
    assert.ok(title.y >= box.y, 'the header stays in place while the cards scroll');
    await screenshot(page, 'speakers-many-scrolled.png');
    await done.click();
    await sheet.waitFor({ state: 'detached', timeout: 15000 });
  });
});

// The editor's spelling hint: one word of one line changed and saved asks whether to always spell
// it so; "Teach it" opens the vocabulary's add sheet with the word, and a word the vocabulary
// already holds asks nothing the next time.
describe('the transcript editor teaches a changed word to the vocabulary', { skip: missingSeedTool() ?? false }, () => {
  test('the hint opens the add sheet with the word, and asks no more once it is there', { timeout: 180000 }, async (t) => {
    const lines = [[0, 'please book the room for kowalski on friday'], [5, 'thanks i will do it today']];
    const recording = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-vocabulary-')), lines);
    const { page, note, dataDir } = await sessionWithRecording(t, recording, { seed: { speakers: ['SPEAKER_00', 'SPEAKER_01'] } });
    const stored = () => backendNotes(dataDir).find((n) => n.path === `notes/${note.id}`);
    await tapText(page, note.title);
    await waitForText(page, 'Summary', 30000);
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Manage Speakers', 20000);
    const edit = async (from, to) => {
      await page.locator('#app-screen [aria-label="Edit"]').last().click();
      await waitForText(page, 'Transcript \u2022 Editing');
      await page.locator('#app-screen textarea').first().fill(to);
      await waitForText(page, 'Done');
      await tapText(page, 'Done');
      await waitFor(() => (stored()?.outputs?.DIARIZATION?.data?.segments?.[0]?.text === to ? true : null),
        `"${from}" saved as "${to}"`, 30000, 250);
    };
    await edit(lines[0][1], 'please book the room for Kovalsky on friday');
    await waitForText(page, 'Always spell "Kovalsky" this way?', 15000);
    await screenshot(page, 'editor-vocabulary-hint.png');
    await tapText(page, 'Teach it');
    await waitForText(page, 'Add to Vocabulary', 15000);
    const input = page.locator('#app-screen input').last();
    await waitFor(async () => ((await input.inputValue()) === 'Kovalsky' ? true : null), 'the word in the add sheet', 10000);
    await screenshot(page, 'editor-vocabulary-sheet.png');
    await page.locator('#app-screen').getByText('Add Word', { exact: true }).last().click();
    await waitFor(async () => !(await screenText(page)).includes('Add to Vocabulary'), 'the add sheet closed', 15000);
    const vocabulary = () => {
      const r = spawnSync('sqlite3', [path.join(dataDir, 'backend', 'backend.sqlite3'),
        "select data from documents where path like 'users/%' and data like '%Kovalsky%'"], { encoding: 'utf8' });
      return r.stdout.trim() || null;
    };
    await waitFor(vocabulary, 'the word in the user\'s vocabulary', 15000, 250);
    await waitFor(async () => !(await screenText(page)).includes('Always spell'), 'the hint gone', 15000);

    // The same change made again on another line: the vocabulary holds the word, no hint.
    await page.locator('#app-screen [aria-label="Edit"]').last().click();
    await waitForText(page, 'Transcript \u2022 Editing');
    await page.locator('#app-screen textarea').nth(1).fill('thanks Kovalsky will do it today');
    await waitForText(page, 'Done');
    await page.waitForTimeout(1000);
    await tapText(page, 'Done');

    await waitFor(() => (stored()?.outputs?.DIARIZATION?.data?.segments?.[1]?.text === 'thanks Kovalsky will do it today'
      ? true : null), 'the second edit saved', 30000, 250);
    await page.waitForTimeout(1500);
    const after = await screenText(page);
    assert.ok(!after.includes('Always spell'), `no hint for a word the vocabulary holds: ${after.replace(/\n/g, ' | ')}`);
  });
});
