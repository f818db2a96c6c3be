// Chat with notes in `tessivane` against a stand-alone back end: three text notes on different
// topics; a question on the smart chat tab streams an answer that cites the note about it, and its
// citation opens the cited passage; a note's own chat answers from that note only and, left after
// four questions, asks how it went (the answer is recorded) and asks before translating the note; a
// stream cut by stopping the back end shows the error under the conversation, and the question
// asked again is answered once the back end is back; a question asked from a search without results
// cites the first conversation, whose peek reopens it; after a restart of the app the history lists both conversations with all notes and
// the note's chat comes back.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, freePort, missingRealHost, openRealApp, startRealHost } from './lib/real_host.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { endsWithTheFile } from './lib/children.js';
import {
  appIdToken, brightness, createTextNote, dragVertically, inkOnGround, post, screenText, submitSearch, tapExactControl, tapLabel, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';
import { waitFor } from './lib/recording_flow.js';

const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? false : 'tessivane-backend is not built');

// The back end on a fixed port and data folder, so it can be stopped and started again; its
// answers stream a piece every 150 ms so that a stop lands mid-answer.
async function runBackend(port, data) {
  const child = endsWithTheFile(spawn(backendBinary(), ['--data', data, '--port', String(port)],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, TESS_CHAT_PIECE_DELAY_MS: '150' } }));
  const output = [];
  await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`the back end did not start:\n${output.join('')}`)), 15000);
    child.stdout.on('data', (c) => { output.push(String(c)); if (output.join('').includes(`127.0.0.1:${port}`)) { clearTimeout(t); resolve(); } });
    child.stderr.on('data', (c) => output.push(String(c)));
    child.on('exit', (code) => { clearTimeout(t); reject(new Error(`the back end exited (${code}):\n${output.join('')}`)); });
  });
  return child;
}

async function stopBackend(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  // One that does not stop in 10 s (stuck in its shutdown) is killed.
  const late = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(late);
}

// The on-screen keyboard slides away once no field has the focus.
async function hideKeyboard(page) {
  for (let i = 0; i < 10 && await page.locator('#keyboard').isVisible(); i++) {
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(300);
  }
}

// The last answer's action, by its icon's file name.
async function tapAction(page, name) {
  await page.locator(`#app-screen span[style*="${name}.svg"]`).last().click();
}

// The tappable box around an icon of the screen, by the icon's file name.
async function tapIcon(page, name) {
  const icon = page.locator(`#app-screen span[style*="${name}.svg"]`).first();
  await icon.waitFor({ timeout: 15000 });
  await icon.click();
}

async function ask(page, question) {
  const field = page.locator('#app-screen textarea, #app-screen input').last();
  await field.fill(question);
  await tapText(page, '\u2191');
}

// Until `text` shows and the screen has stopped changing for a second (the answer has ended).
async function answered(page, text, timeout = 30000) {
  await waitForText(page, text, timeout);
  let last = '';
  let since = Date.now();
  for (const end = Date.now() + timeout; Date.now() < end;) {
    const now = await screenText(page);
    if (now !== last) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since > 1000) {
      return;
    }
    await page.waitForTimeout(100);
  }
  throw new Error(`the answer never settled: ${last}`);
}

const onTop = (page, text, exact = true) => page.locator('#app-screen').getByText(text, { exact }).last();

// Each text (or icon) stands out from what is drawn under it by more than its least gap (120 when
// not given) and, with `dark`, lies on a dark ground.
async function readable(page, where, checks) {
  for (const [what, locator, least = 120, dark = true] of checks) {
    const seen = await inkOnGround(locator);
    assert.ok(seen.gap > least && (!dark || (seen.ground && brightness(seen.ground) < 90)), `${what} ${where}: ${JSON.stringify(seen)}`);
  }
}

// The hint of a field against its ground, the hint's colour blended over it as it is drawn.
async function hintOnGround(field) {
  const { ground } = await inkOnGround(field);
  const hint = await field.evaluate((el) => el.style.getPropertyValue('--placeholder-color') || 'rgba(60, 60, 67, 0.3)');
  const [r, g, b, a = 1] = hint.match(/[\d.]+/g).map(Number);
  const under = ground.match(/[\d.]+/g).map(Number);
  const drawn = ([r, g, b].reduce((sum, c, i) => sum + c * a + under[i] * (1 - a), 0)) / 3;
  return { hint, ground, gap: Math.abs(drawn - brightness(ground)) };
}

// The text of the chat surface only (the home page's notes list stays on the page beneath it).
// The chat with one note fills the screen (the routes under it are hidden).
const noteChatText = (page) => screenText(page);
// The top route's control with the accessible name `label`.
const labelled = (page, label) => page.locator(`#app-screen [aria-label="${label}"]`).last();
const leaveNoteChat = (page) => labelled(page, 'Back').click();

async function chatText(page, from) {
  const all = await screenText(page);
  return all.slice(all.lastIndexOf(from));
}

describe('chat with notes in the real host', { skip }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('answers cite their notes, a cut stream can be asked again, history survives a restart', { timeout: 300000 }, async () => {
    const port = await freePort();
    const backendUrl = `http://127.0.0.1:${port}`;
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-chat-backend-'));
    await writeBackendFlags(data, backendFlags({ cross_note_chat: { value: true, payload: true } }));
    let backend = await runBackend(port, data);
    cleanups.push(async () => {
      await stopBackend(backend);
      fs.rmSync(data, { recursive: true, force: true });
    });

    let { host, page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary');

    const token = await appIdToken(host, backendUrl);
    const notes = {
      garden: await createTextNote(backendUrl, token, 'Garden plans',
        'We will plant tomatoes and basil in the spring. The compost needs turning every week. '
        + 'Watering the tomatoes early in the morning keeps them healthy and stops the leaves from burning.'),
      budget: await createTextNote(backendUrl, token, 'Quarterly budget',
        'The marketing budget grows by ten percent next quarter. Travel costs must stay under the limit we agreed. '
        + 'The finance team reviews the budget every Friday afternoon.'),
      trip: await createTextNote(backendUrl, token, 'Trip to Lisbon',
        'The flight to Lisbon leaves on Friday evening from the north terminal. We booked a hotel near the river '
        + 'and we want to visit the castle and eat custard tarts in Belem.'),
    };
    for (const id of Object.values(notes)) {
      let state = null;
      for (let i = 0; i < 600 && state !== 'COMPLETED'; i++) {
        if (i) await new Promise((r) => setTimeout(r, 100));
        const viewed = await post(`${backendUrl}/functions/getNoteForViewer`, { data: { noteId: id } }, token);
        state = viewed.result?.note?.state ?? null;
      }
      assert.equal(state, 'COMPLETED', `note ${id} is processed`);
    }
    await waitForText(page, 'Trip to Lisbon', 60000);

    // A question across all notes on the smart chat tab: the answer streams in and cites the garden note.
    // The tab first prepares the notes, after the consent to send their content to the assistant.
    await tapExactControl(page, 'Chat');
    await waitForText(page, 'Prepare my notes');
    await page.locator('#app-screen [data-id]', { hasText: 'Prepare my notes' }).last().scrollIntoViewIfNeeded();
    await page.waitForTimeout(600);
    await screenshot(page, 'chat-tab-prepare.png');
    await tapText(page, 'Prepare my notes');
    await waitForText(page, 'Agree and Continue');
    await screenshot(page, 'chat-consent.png');
    await tapText(page, 'Agree and Continue');
    await waitForText(page, 'Highlight any decisions finalized');
    await waitForTextGone(page, 'Agree and Continue');
    await page.waitForTimeout(500);
    await screenshot(page, 'chat-tab-empty.png');
    await ask(page, 'When should I water the tomatoes?');
    await waitForText(page, 'Here is what your notes say');
    await screenshot(page, 'chat-tab-streaming.png');
    await answered(page, 'Garden plans, 0:00');
    let shown = await chatText(page, 'Zivar Izuv');
    assert.ok(shown.includes('Watering the tomatoes early'), shown);
    assert.ok(!shown.includes('Quarterly budget') && !shown.includes('Trip to Lisbon'), shown);
    await screenshot(page, 'chat-tab-answer.png');
    // In dark mode the tab's title, its buttons and the answer read light on the dark page, and
    // the cited passage's sheet is drawn dark too.
    await page.check('#chk-dark');
    await page.waitForTimeout(600);
    await screenshot(page, 'chat-tab-answer-dark.png');
    await readable(page, 'on the dark chat tab', [['the title', onTop(page, 'Zivar Izuv')], ['the history button', page.locator('#app-screen span[style*="clock.svg"]').last()],
      ['the answer', onTop(page, 'Watering the tomatoes early', false)], ['the question', onTop(page, 'When should I water the tomatoes?'), 120, false]]);
    const tabHint = await hintOnGround(page.locator('#app-screen input, #app-screen textarea').last());
    assert.ok(tabHint.gap > 70, `the input's hint on the dark chat tab: ${JSON.stringify(tabHint)}`);
    await tapText(page, 'Garden plans, 0:00');
    await waitForText(page, 'Open transcript at 0:00');
    await page.waitForTimeout(400);
    await screenshot(page, 'chat-source-peek-dark.png');
    await readable(page, 'on the dark peek', [['the title', onTop(page, 'Garden plans')], ['the quote', onTop(page, 'Watering the tomatoes early', false)],
      ['the close button', onTop(page, '\u2715')], ['the open button', onTop(page, 'Open transcript at 0:00'), 120, false]]);
    await tapText(page, '\u2715');
    await waitForTextGone(page, 'Open transcript at');
    await page.uncheck('#chk-dark');
    await page.waitForTimeout(600);

    // The citation opens the cited passage.
    await tapText(page, 'Garden plans, 0:00');
    await waitForText(page, 'Open transcript at 0:00');
    shown = await screenText(page);
    assert.ok(shown.includes('Watering the tomatoes early in the morning'), shown);
    await page.waitForTimeout(400);
    // The sheet's head starts with its drag handle, above the title.
    const peekTitle = await onTop(page, 'Garden plans').boundingBox();
    const handles = await page.locator('#app-screen div').evaluateAll((els, title) => els.map((e) => e.getBoundingClientRect())
      .filter((r) => Math.abs(r.width - 36) < 4 && r.height > 2 && r.height < 8 && r.bottom <= title.y && title.y - r.bottom < 40)
      .map((r) => ({ x: r.x, y: r.y, w: r.width, h: r.height })), peekTitle);
    assert.ok(handles.length >= 1, `a drag handle above the title ${JSON.stringify(peekTitle)}`);
    await screenshot(page, 'chat-source-peek.png');
    // Its button opens the note at the cited moment (the arrival is logged from the citation).
    await tapText(page, 'Open transcript at 0:00');
    await waitForTextGone(page, 'Open transcript at');
    await waitForText(page, 'Add to folder', 30000);
    await page.waitForTimeout(600);
    await screenshot(page, 'chat-source-opened.png');
    await tapIcon(page, 'caret-left');
    await waitForText(page, 'Zivar Izuv');

    // The chat with one note answers from that note only; left after four questions, it asks how it went.
    await tapExactControl(page, 'Notes');
    await tapText(page, 'Trip to Lisbon');
    await waitForText(page, 'Ask AI', 30000);
    await tapText(page, 'Ask AI');
    await waitForText(page, 'Welcome to Zivar Izuv!');
    // Before the first question: the shortcuts back to the note's summary, and the prompts.
    await waitForText(page, 'Change summary length');
    await waitForText(page, 'Apply template');
    await waitForText(page, 'Create from summary');
    await page.waitForTimeout(300);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'note-chat-empty.png');
    // The input sits at the foot of the page, below the empty state's room.
    const bottomGap = async () => {
      const screenBox = await page.locator('#app-screen').boundingBox();
      const field = await page.locator('#app-screen textarea:visible, #app-screen input:visible').last().boundingBox();
      return screenBox.y + screenBox.height - (field.y + field.height);
    };
    assert.ok(await bottomGap() < 90, `the chat input ends ${await bottomGap()} px above the screen's bottom`);
    await ask(page, 'When does the flight leave?');
    await answered(page, 'Here is what this note says');
    shown = await noteChatText(page);
    assert.ok(shown.includes('Friday evening'), shown);
    assert.ok(!shown.includes('tomatoes') && !shown.includes('budget'), shown);
    await screenshot(page, 'note-chat-answer.png');
    // In dark mode the page turns dark under the status bar's light clock, its texts light on it;
    // the question keeps its white on the brand colour.
    await page.check('#chk-dark');
    await page.waitForTimeout(600);
    await screenshot(page, 'note-chat-answer-dark.png');
    const clockInk = await page.$eval('#clock', (el) => getComputedStyle(el).color);
    const chatTitle = await inkOnGround(onTop(page, 'Trip to Lisbon'));
    assert.ok(chatTitle.ground && brightness(clockInk) - brightness(chatTitle.ground) > 120,
      `the clock (${clockInk}) over the dark note chat (${chatTitle.ground})`);
    await readable(page, 'on the dark note chat', [['the title', onTop(page, 'Trip to Lisbon')],
      ['the menu button', page.locator('#app-screen span[style*="dots-three.svg"]').last()],
      ['the back button', page.locator('#app-screen span[style*="caret-left.svg"]').last()],
      ['the answer', onTop(page, 'Friday evening', false)], ['the question', onTop(page, 'When does the flight leave?'), 120, false]]);
    const noteHint = await hintOnGround(page.locator('#app-screen input, #app-screen textarea').last());
    assert.ok(noteHint.gap > 70, `the input's hint on the dark note chat: ${JSON.stringify(noteHint)}`);
    await page.uncheck('#chk-dark');
    await page.waitForTimeout(600);
    assert.ok(await bottomGap() < 90, `the chat input ends ${await bottomGap()} px above the screen's bottom`);
    for (const q of ['Where is the hotel?', 'What do we want to visit?', 'What will we eat?']) {
      await ask(page, q);
      await answered(page, q);
    }
    // An action asked of the note is asked about first, in place of the input, naming the language.
    await ask(page, 'Please translate the transcript into Spanish');
    await waitForText(page, 'Translate transcript to Español (Spanish)?', 30000);
    await page.waitForTimeout(300);
    await screenshot(page, 'note-chat-translate-question.png');
    await tapExactControl(page, 'Cancel');
    await waitForTextGone(page, 'Translate transcript to Español (Spanish)?');
    // The conversation is exported as plain text to the device's share sheet.
    // The bar's menu holds the share and the clear items, in that order.
    await labelled(page, 'Menu').click();
    await waitForText(page, 'Clear History');
    const menuText = await screenText(page);
    assert.ok(menuText.lastIndexOf('Share chat') < menuText.lastIndexOf('Clear History'), menuText);
    await page.waitForTimeout(300);
    await screenshot(page, 'note-chat-menu.png');
    await tapText(page, 'Share chat');
    await waitForText(page, 'Export Conversation');
    await page.waitForTimeout(500);
    await screenshot(page, 'note-chat-export-sheet.png');
    // Every tile's subtitle stays inside its tile, clear of the chevron (the sheet's and the
    // tile's margins and the chevron take the last 54 px of the screen).
    const screenBox = await page.locator('#app-screen').boundingBox();
    for (const subtitle of ['Copy & paste anywhere', 'Formatted for note apps', 'Formatted document with conversation layout']) {
      const text = await onTop(page, subtitle).boundingBox();
      const end = text.x + text.width - screenBox.x;
      assert.ok(end <= screenBox.width - 54, `"${subtitle}" ends ${Math.round(end)} px into the ${screenBox.width} px screen`);
    }
    await page.check('#chk-dark');
    await page.waitForTimeout(600);
    await screenshot(page, 'note-chat-export-sheet-dark.png');
    await readable(page, 'on the dark export sheet', [['the title', onTop(page, 'Export Conversation')],
      ['a tile', onTop(page, 'Plain Text')], ['its subtitle', onTop(page, 'Copy & paste anywhere'), 70]]);
    await page.uncheck('#chk-dark');
    await page.waitForTimeout(600);
    await tapText(page, 'Plain Text');
    const deviceShare = page.locator('[data-system="share"]');
    await deviceShare.waitFor({ timeout: 15000 });
    const exported = await deviceShare.innerText();
    assert.ok(exported.includes('Chat: Trip to Lisbon') && exported.includes('[You]:')
      && exported.includes('When does the flight leave?') && exported.includes('[AI]:'), exported);
    await screenshot(page, 'note-chat-export-shared.png');
    await deviceShare.getByRole('button', { name: 'Copy' }).click();
    await deviceShare.waitFor({ state: 'detached' });
    await waitForTextGone(page, 'Export Conversation');
    // Left after four questions: how did it go? Bad, in the user's own words.
    await leaveNoteChat(page);
    await waitForText(page, 'How was your chat experience?');
    await page.waitForTimeout(500);
    await screenshot(page, 'note-chat-feedback.png');
    await page.check('#chk-dark');
    await page.waitForTimeout(600);
    await screenshot(page, 'note-chat-feedback-dark.png');
    await readable(page, 'on the dark feedback dialog', [['the title', onTop(page, 'How was your chat experience?')],
      ['its text', onTop(page, 'Your feedback helps us improve'), 70], ['the Bad button', onTop(page, 'Bad')]]);
    await page.uncheck('#chk-dark');
    await page.waitForTimeout(600);
    await tapText(page, 'Bad');
    await waitForText(page, 'Pick the closest reason so we can improve');
    await waitForText(page, "Didn't understand my question");
    await page.waitForTimeout(400);
    const ownWords = page.locator('#app-screen [placeholder="Or describe in your own words\u2026"]').last();
    await ownWords.fill('  The hotel answer was too short  ');
    await page.waitForTimeout(300);
    await screenshot(page, 'note-chat-feedback-reasons.png');
    await hideKeyboard(page);
    await page.locator('#app-screen span[style*="arrow-up.svg"]').last().click();
    await waitForTextGone(page, 'Pick the closest reason so we can improve');
    // The feedback is recorded, with the opening and the closing of the note's chat.
    for (const event of ['"feedback_text":"The hotel answer was too short"', 'chat_export_success', 'chat_session_opened', 'chat_session_closed',
      '"source":"chat_citation"']) {
      let recorded = false;
      for (let i = 0; i < 100 && !recorded; i++) {
        if (i) await new Promise((r) => setTimeout(r, 200));
        for (const dir of [host.dataDir, data]) {
          for (const f of fs.readdirSync(dir, { recursive: true })) {
            const file = path.join(dir, String(f));
            if (!String(f).endsWith('.jsonl') || !fs.statSync(file).isFile()) continue;
            if (fs.readFileSync(file, 'utf8').includes(event)) recorded = true;
          }
        }
      }
      assert.ok(recorded, `${event} was recorded: ${fs.readdirSync(host.dataDir, { recursive: true }).filter((f) => String(f).endsWith('.jsonl')).join(', ')}`);
    }

    // A stream cut by stopping the back end mid-answer ends the turn with the error under the
    // conversation; the question asked again is answered once the back end is back.
    await tapIcon(page, 'caret-left');
    await waitForText(page, 'Zivar Izuv');
    await tapText(page, 'Quarterly budget');
    await waitForText(page, 'Ask AI', 30000);
    await tapText(page, 'Ask AI');
    await waitForText(page, 'Welcome to Zivar Izuv!');
    await ask(page, 'What happens with the marketing budget?');
    await waitForText(page, 'Here is what');
    await stopBackend(backend);
    await waitForText(page, 'The connection was lost', 30000);
    await page.waitForTimeout(300);
    await screenshot(page, 'note-chat-stream-cut.png');
    backend = await runBackend(port, data);
    await ask(page, 'What happens with the marketing budget?');
    await answered(page, 'Quarterly budget, 0:00');
    shown = await noteChatText(page);
    assert.ok(!shown.includes('The connection was lost') && shown.includes('ten percent'), shown);
    await screenshot(page, 'note-chat-retry.png');
    // An answer added to the note's summary, after the question that takes the input's place.
    await tapAction(page, 'note-pencil');
    await waitForText(page, 'Add to note summary?');
    await page.waitForTimeout(300);
    await screenshot(page, 'note-chat-add-to-summary.png');
    await tapExactControl(page, 'Add');
    await waitForText(page, 'Added to summary');
    // The answer edited in place.
    await tapAction(page, 'pencil-simple');
    await page.locator('#app-screen textarea:not([placeholder]), #app-screen textarea[placeholder=""]').last()
      .fill('The budget grows by ten percent.');
    await tapExactControl(page, 'Save');
    await waitForText(page, 'The budget grows by ten percent.');
    await page.waitForTimeout(300);
    await screenshot(page, 'note-chat-edited.png');
    await leaveNoteChat(page);
    await waitForText(page, 'Ask AI');
    await tapIcon(page, 'caret-left');
    await waitForText(page, 'Zivar Izuv');

    // A second conversation across notes.
    await tapExactControl(page, 'Chat');
    await labelled(page, 'New chat').click();
    await waitForText(page, 'Start over');
    await tapText(page, 'Start over');
    await waitForText(page, 'Highlight any decisions finalized');
    await ask(page, 'Which hotel did we book in Lisbon?');
    await answered(page, 'Trip to Lisbon, 0:00');

    // A search without results asks the notes on the chat page; its answer cites the question of
    // the first conversation, whose peek opens that conversation.
    await tapExactControl(page, 'Notes');
    await tapLabel(page, 'Search notes and transcripts');
    await submitSearch(page, page.locator('#app-screen [placeholder="Search notes and transcripts"]').first(),
      'water tomatoes greenhouse');
    await waitForText(page, 'Ask your notes about', 30000);
    await hideKeyboard(page);
    await page.waitForTimeout(300);
    await screenshot(page, 'chat-search-ask.png');
    await tapText(page, 'Ask your notes about');
    await waitForText(page, 'Chat with notes');
    await tapText(page, '\u2191');
    await answered(page, 'You asked about this before');
    await tapText(page, 'When should I water the tomatoes?');
    await waitForText(page, 'From a past chat');
    await page.waitForTimeout(300);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'chat-past-peek.png');
    await tapText(page, 'Open conversation');
    await waitForTextGone(page, 'From a past chat');
    // The conversation is read from the back end in place of the one on screen (which holds this
    // search's answer about the tomatoes too): it is there once the other one's question is gone.
    shown = await waitFor(async () => {
      const now = await chatText(page, 'Chat with notes');
      return !now.includes('Which hotel did we book') && now.includes('Watering the tomatoes early') ? now : null;
    }, 'the past conversation in place of the current one', 30000).catch(async (e) => {
      throw new Error(`${e.message}: ${await chatText(page, 'Chat with notes')}`);
    });
    assert.ok(shown.includes('When should I water the tomatoes?'), shown);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'chat-past-conversation.png');
    await labelled(page, 'Back').click();
    await waitForTextGone(page, 'Chat with notes');

    // After a restart the history lists both conversations, and the note's chat comes back.
    await host.stop({ keepData: true });
    cleanups.push(() => fs.rmSync(host.dataDir, { recursive: true, force: true }));
    host = await startRealHost({ dataDir: host.dataDir, extraArgs: ['--backend', backendUrl] });
    cleanups.push(() => host.stop());
    await page.goto(host.url);
    await waitForText(page, 'Trip to Lisbon', 60000);
    await tapExactControl(page, 'Chat');
    await labelled(page, 'Chat history').click();
    await waitForText(page, 'When should I water the tomatoes?');
    await waitForText(page, 'Which hotel did we book in Lisbon?');
    await page.waitForTimeout(400);
    await screenshot(page, 'chat-history-after-restart.png');
    // The sheet opens at 60 % of the screen and is dragged up by its header (to 92 % at most).
    const phone = await page.locator('#app-screen').boundingBox();
    const sheetTitle = page.locator('#app-screen').getByText('Chat History', { exact: true }).last();
    const opened = await sheetTitle.boundingBox();
    assert.ok(Math.abs((opened.y - phone.y) / phone.height - 0.4) < 0.06, `the sheet's top at ${JSON.stringify(opened)}`);
    // The rows start right under the header, at the opening size and at any other.
    const rowTitles = ['When should I water the tomatoes?', 'Which hotel did we book in Lisbon?'];
    const firstRowGap = async (title) => {
      const header = await title.boundingBox();
      const tops = [];
      for (const text of rowTitles) tops.push((await page.locator('#app-screen').getByText(text, { exact: true }).last().boundingBox()).y);
      return Math.min(...tops) - (header.y + header.height);
    };
    const openedGap = await firstRowGap(sheetTitle);
    assert.ok(openedGap >= 0 && openedGap < 48, `the first row ${openedGap}px under the header of the opened sheet`);
    await dragVertically(page, opened.x + 10, opened.y + opened.height / 2, opened.y - 400);
    await page.waitForTimeout(600);
    const raised = await sheetTitle.boundingBox();
    assert.ok(raised.y < opened.y - 150 && raised.y - phone.y > phone.height * 0.05, `the raised sheet's top at ${JSON.stringify(raised)}`);
    const raisedGap = await firstRowGap(sheetTitle);
    assert.ok(raisedGap >= 0 && raisedGap < 48, `the first row ${raisedGap}px under the header of the raised sheet`);
    await screenshot(page, 'chat-history-raised.png');
    await tapText(page, 'When should I water the tomatoes?');
    await waitForText(page, 'Watering the tomatoes early');
    await tapExactControl(page, 'Notes');
    await tapText(page, 'Trip to Lisbon');
    await waitForText(page, 'Ask AI', 30000);
    await tapText(page, 'Ask AI');
    await waitForText(page, 'What will we eat?');
    await page.waitForTimeout(600);
    await screenshot(page, 'note-chat-restored.png');
  });
});
