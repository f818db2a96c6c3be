// A new user's road through one meeting note, in `tessivane` (TESSIVANE_BIN) against the back
// end's shipped configuration (no flags of the test's own): a two-voice meeting is recorded with
// the live transcript shown and a pause on the way; the note is opened from the home list; a search
// of its transcript brings a match into view; a speaker is renamed and a line edited, and the
// transcript's DOCX carries the edited line, the new name and the times, while the summary's DOCX
// keeps its bullets as a list; a chat citation opens the cited line; the summary is translated to
// Spanish and back; the note is deleted from its menu and restored from Recently Deleted.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launch, screenshot as saveScreenshot } from './lib/browser.js';
import { startRealHost } from './lib/real_host.js';
import { backFromNewNote, closeNotificationSheet, findFile, notificationSheetTitle, onScreen } from './lib/app_page.js';
import {
  dialogueWav, backendNotes, clock, pauseAndSummarize, recordingArgs, screenText, skip, startRecording, tapText, useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';

// Two voices far apart in pitch, taking turns, with pauses between the turns.
const TURNS = [
  ['en-us+m3', 25, 'Good morning everyone. Let us look at the budget for the garden project today.'],
  ['en-us+f4', 95, 'Thank you. The budget is fine, but the opening date has to move to next month.'],
  ['en-us+m3', 25, 'Then we should ask the design team about the new schedule.'],
  ['en-us+f4', 95, 'I agree. I will write to them this afternoon about the budget.'],
];
const EDITED = 'Good morning everyone, the garden budget is twelve thousand.';

// The device page scrolls as its log grows; the phone is at its top.
async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, `road-${name}.png`);
}


const onTop = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();
const icon = (root, name) => root.locator(`span[style*="/${name}.svg"]`).first();

// An element is seen when it lies on the app's screen and nothing (the keyboard, a bar, a sheet)
// covers its middle.
async function seen(locator) {
  const handle = await locator.elementHandle({ timeout: 2000 }).catch(() => null);
  if (!handle) return false;
  return handle.evaluate((e) => {
    const screen = document.querySelector('#app-screen').getBoundingClientRect();
    const box = e.getBoundingClientRect();
    if (box.height === 0 || box.top < screen.top || box.bottom > screen.bottom) return false;
    const top = document.elementFromPoint(box.left + Math.min(box.width / 2, 12), box.top + box.height / 2);
    return !!top && (e.contains(top) || top.contains(e));
  });
}

// A sheet or page the shipped configuration introduces on the way (a feature's introduction, the
// notifications offer) is closed as a user closes it.
async function closeIntroductions(page) {
  for (const text of ['Maybe Later', 'Not Now', 'Got it', 'Skip']) {
    const button = page.locator('#app-screen').getByText(text, { exact: true });
    if (await button.count()) {
      await button.last().click().catch(() => {});
      await page.waitForTimeout(400);
    }
  }
}

// Taps the note's card on the home list. A sheet may still come over the list once it shows (the
// question about notifications comes when the app hears the note is ready, which on a slow machine
// is after the list shows it): it is closed, as a user would, and what it said is printed.
async function openFromList(page, title) {
  // The one on the screen: the title is what the note's summary named it, which may be a word
  // that buttons of the home's other tabs, laid out beside it, read too ("Connect").
  const titles = page.locator('#app-screen').getByText(title, { exact: true });
  const dialog = page.locator('#app-screen [role=dialog]').last();
  const seen = [];
  const end = Date.now() + 60000;
  for (;;) {
    try {
      await (await onScreen(titles)).click({ timeout: 3000 });
      return;
    } catch (e) {
      const said = (await dialog.innerText({ timeout: 1000 }).catch(() => '')).trim();
      if (said && !seen.includes(said)) {
        seen.push(said);
        console.log(`a sheet over the list: ${JSON.stringify(said.slice(0, 200))}`);
      }
      if (Date.now() > end) {
        await screenshot(page, 'card-covered');
        throw new Error(`${e.message}; over the list: ${JSON.stringify(seen)}`);
      }
      if (said.includes(notificationSheetTitle)) {
        await closeNotificationSheet(page, 1000);
      } else if (said) {
        await closeIntroductions(page);
        // Any other sheet: its close button; a page: its back button; else a tap on the shade.
        const close = dialog.locator('[aria-label="Close"]').last();
        const back = icon(dialog, 'caret-left');
        if (await close.isVisible().catch(() => false)) await close.click({ timeout: 2000 }).catch(() => {});
        else if (await back.isVisible().catch(() => false)) await back.click({ timeout: 2000 }).catch(() => {});
        else await page.locator('#app-screen').click({ position: { x: 20, y: 60 }, timeout: 2000 }).catch(() => {});
      }
    }
  }
}

// Back on the home list from the note page, closing the question about notifications if it
// comes there.
async function homeList(page) {
  const folders = page.locator('#app-screen [aria-label="Folders"]').first();
  await waitFor(async () => {
    if ((await screenText(page)).includes('Know When Your Note')) await closeNotificationSheet(page, 2000);
    else if (await folders.isVisible()) return true;
    else await icon(page.locator('#app-screen'), 'caret-left').click({ timeout: 2000 }).catch(() => {});
    return null;
  }, 'the home list', 30000, 500);
  // The question may still come once the list shows.
  await closeNotificationSheet(page, 1500);
}

// The word of at least `letters` letters heard most often, as the transcript search counts it.
function mostFrequentWord(texts, letters) {
  const lower = texts.map((t) => t.toLowerCase());
  const occurrences = (w) => lower.reduce((n, t) => n + t.split(w).length - 1, 0);
  const words = [...new Set(lower.join(' ').split(/[^a-z']+/).filter((w) => w.length >= letters))];
  return words.map((w) => ({ word: w, count: occurrences(w) })).sort((a, b) => b.count - a.count)[0] ?? { word: '', count: 0 };
}

// The text of a DOCX's document part and its relationships.
function docxParts(file) {
  const part = (name) => String(spawnSync('unzip', ['-p', file, name]).stdout);
  return { document: part('word/document.xml'), relationships: part('word/_rels/document.xml.rels') };
}
const runText = (xml) => [...xml.matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((m) => m[1]).join('');

// Exports the output on screen as DOCX through the open share sheet; answers the file's parts.
async function exportDocx(page, dataDir, title) {
  await onTop(page, 'DOCX').click();
  const device = page.locator('[data-system="share"]');
  await device.waitFor({ timeout: 30000 });
  const shared = await device.innerText();
  await device.getByRole('button', { name: 'Close' }).click();
  await device.waitFor({ state: 'detached' });
  const name = /([^\s/]+\.docx)/.exec(shared)?.[1];
  assert.ok(name, `a DOCX file was shared: ${shared}`);
  const file = findFile(dataDir, name);
  assert.ok(file, `${name} is in the data folder`);
  return docxParts(file);
}

let dialogue;
describe('a new user\'s road through one note', { skip: skip ?? false }, () => {
  before(async () => {
    dialogue = dialogueWav(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-road-')), TURNS);
  });

  test('record, open, search, edit and export, cite, translate, delete and restore', { timeout: 900000 }, async (t) => {
    useVoice(dialogue.wav);
    const host = await startRealHost({
      prepare: async (dataDir) => {
        // The onboarding's consent was given (its own test walks it).
        await fsp.mkdir(path.join(dataDir, 'app'), { recursive: true });
        await fsp.writeFile(path.join(dataDir, 'app', 'shared_preferences.json'), JSON.stringify({ data_protection_consent_agreed: true }));
      },
    });
    const browser = await launch({ extraArgs: recordingArgs() });
    t.after(async () => {
      await browser.close();
      await host.stop();
    });
    const { dataDir } = host;
    const page = browser.page;
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, 'Continue as Guest');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary');
    await screenshot(page, '01-home');

    // Record: the live transcript shows a line of what it heard (which words is the recogniser's
    // affair); a pause stops the clock; then the whole meeting is recorded and summarized.
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitForText(page, 'Live Transcription');
    await page.locator('#app-screen .toggle').first().click();
    const liveLine = await waitFor(async () => /Speaker \d+: (.*\w.*)/.exec(await screenText(page))?.[1] ?? null,
      'a heard line in the live transcript', 60000, 300);
    console.log(`live transcript heard "${liveLine}"`);
    await screenshot(page, '02-live-transcript');
    await tapText(page, 'Pause');
    await waitForText(page, 'Resume');
    const pausedAt = await clock(page);
    await page.waitForTimeout(1500);
    assert.equal(await clock(page), pausedAt, 'the clock stands while paused');
    await screenshot(page, '03-paused');
    await tapText(page, 'Resume');
    await waitFor(async () => ((await clock(page)) >= Math.ceil(dialogue.seconds) + pausedAt + 1 ? true : null),
      'the whole meeting recorded', 120000, 250);
    await pauseAndSummarize(page, 'road-04-summarize.png');
    // The new note opens by itself: back to the home list while it is processed.
    await backFromNewNote(page);

    const note = await waitFor(() => backendNotes(dataDir).find((n) => {
      const busy = Object.values(n?.outputs ?? {}).some((o) => ['INITIAL', 'PROCESSING'].includes(o?.state));
      return n.state === 'COMPLETED' && n.outputs?.TRANSCRIPT?.state === 'COMPLETED' && !busy;
    }) ?? null, 'the note processed', 300000, 250);
    const stored = () => backendNotes(dataDir).find((n) => n.path === note.path);
    const speakerView = note.outputs?.DIARIZATION?.state === 'COMPLETED';
    const segments = () => (speakerView ? stored().outputs.DIARIZATION : stored().outputs.TRANSCRIPT).data.segments;
    console.log(`note "${note.title}": ${segments().length} segments${speakerView ? ' by speaker' : ''}`);

    // The new note opened by itself: back to the home list (the question about notifications
    // may come on the way), to open the note from its card.
    await homeList(page);
    // Open the note from the home list, on its transcript.
    await closeIntroductions(page);
    await waitForText(page, note.title, 60000);
    await closeNotificationSheet(page, 3000);
    await openFromList(page, note.title);
    await waitForText(page, 'Summary', 60000);
    await closeIntroductions(page);
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await onTop(page, 'Share/Export').waitFor({ timeout: 20000 });
    await screenshot(page, '05-transcript');

    // Search: the counter steps through the matches and the current one is on screen.
    const { word, count } = (() => {
      const longer = mostFrequentWord(segments().map((s) => s.text), 4);
      return longer.count >= 2 ? longer : mostFrequentWord(segments().map((s) => s.text), 3);
    })();
    assert.ok(count >= 1, 'a word to search');
    await page.locator('#app-screen [aria-label="Search"]').last().click();  // the app bar's search
    const field = page.locator('#app-screen input:not([type=range]), #app-screen textarea').last();
    await field.waitFor({ timeout: 10000 });
    await field.fill(word);
    await waitForText(page, `1 of ${count}`, 10000);
    const current = page.locator('#app-screen span').filter({ hasText: new RegExp(`^${word}$`, 'i') });
    await waitFor(async () => {
      for (let i = 0; i < await current.count(); i++) if (await seen(current.nth(i))) return true;
      return null;
    }, `a match of "${word}" on screen`, 10000, 200).catch(async (e) => {
      await screenshot(page, '06-search-failed');
      throw e;
    });
    await screenshot(page, '06-search');
    await page.locator('#app-screen span[style*="bold/x.svg"]').last().click();  // the search bar's close
    await waitFor(async () => !/\d+ of \d+/.test(await screenText(page)), 'the search bar closed');

    // With speakers: the first speaker is renamed.
    if (speakerView) {
      await tapText(page, 'Manage Speakers');
      await waitForText(page, "We've identified");
      await sheet(page, 'Manage Speakers').getByText('Speaker 1', { exact: true }).first().click();
      await waitForText(page, 'Rename Speaker');
      const name = page.locator('#app-screen input:not([type=range])').last();
      await name.fill('Alice');
      await name.press('Enter');
      await waitForText(page, 'Speaker name updated');
      await sheet(page, 'Manage Speakers').getByText('Update Transcript', { exact: true }).first().click();
      await waitFor(async () => ((await page.locator('#app-screen [aria-label="Manage Speakers"]').count()) ? null : true),
        'the speakers sheet closed', 15000);
      await waitForText(page, 'Alice');
    }

    // A line edited in the transcript editor (the app bar's pencil).
    await page.locator('#app-screen [aria-label="Edit"]').last().click();
    await page.locator('#app-screen textarea').first().waitFor({ timeout: 15000 });
    await page.locator('#app-screen textarea').first().fill(EDITED);
    await screenshot(page, '07-editor');
    await tapText(page, 'Done');
    await waitFor(() => (segments()[0].text === EDITED ? true : null), 'the edit saved', 30000);
    await waitForText(page, EDITED, 15000);
    await screenshot(page, '08-edited');

    // The transcript's DOCX (the share row opens the sheet on what the tab shows) writes the
    // edited line, the speakers' names and the times.
    await onTop(page, 'Share/Export').click();
    await onTop(page, 'DOCX').waitFor({ timeout: 10000 });
    await page.waitForTimeout(400);
    await screenshot(page, '09-share-transcript');
    const transcriptDocx = runText((await exportDocx(page, dataDir, note.title)).document);
    assert.ok(transcriptDocx.includes(EDITED), `the edited line in the DOCX: ${transcriptDocx.slice(0, 300)}`);
    assert.match(transcriptDocx, /\d+:\d\d/, 'the times in the DOCX');
    if (speakerView) assert.ok(transcriptDocx.includes('Alice:'), `the renamed speaker in the DOCX: ${transcriptDocx.slice(0, 300)}`);

    // The summary's DOCX keeps its list as a list.
    await page.locator('#app-screen').getByText('Summary', { exact: true }).first().click();
    await page.locator('#app-screen [aria-label="Share/Export"]').last().click();
    await onTop(page, 'DOCX').waitFor({ timeout: 10000 });
    const summaryDocx = await exportDocx(page, dataDir, note.title);
    if (/^\s*[-*] /m.test(stored().outputs.SUMMARY.data.summary ?? '')) {
      assert.match(summaryDocx.document, /<w:numPr>/, 'the summary\'s list items are numbered paragraphs');
      assert.match(summaryDocx.relationships, /relationships\/numbering" Target="numbering.xml"/, 'the list definitions are related');
    }

    // A chat citation of the note opens the cited line.
    await icon(page.locator('#app-screen'), 'caret-left').click().catch(() => {});
    await homeList(page);
    await page.locator('#app-screen').getByText('Chat', { exact: true }).filter({ visible: true }).last().click();
    await waitForText(page, 'Prepare my notes', 30000);
    await page.locator('#app-screen [data-id]', { hasText: 'Prepare my notes' }).last().scrollIntoViewIfNeeded();
    await tapText(page, 'Prepare my notes');
    // The consent to send the notes to the assistant, unless it was given already.
    await page.waitForTimeout(1500);
    await screenshot(page, '10-chat-prepared');
    if ((await screenText(page)).includes('Agree and Continue')) await tapText(page, 'Agree and Continue');
    const input = page.locator('#app-screen input:not([type=range]), #app-screen textarea').last();
    await input.waitFor({ timeout: 30000 });
    // A question in the words the recogniser heard, so that the notes' search finds the note.
    // The words are those of a line that starts later than the first seconds, so that the
    // citation is not at 0:00 (the recogniser may have heard the meeting as few long lines).
    const heardLines = stored().outputs.TRANSCRIPT.data.segments.filter((x) => /[a-z]{3}/i.test(x.text));
    const laterLines = heardLines.filter((x) => x.start >= 2);
    const later = (laterLines.length ? laterLines : heardLines).sort((a, b) => b.text.length - a.text.length)[0];
    assert.ok(later, `a heard line to ask about: ${JSON.stringify(stored().outputs.TRANSCRIPT.data.segments)}`);
    const lineWords = [...new Set(later.text.toLowerCase().split(/[^a-z]+/))].sort((a, b) => b.length - a.length);
    const heard = lineWords.filter((w) => w.length >= 3).slice(0, 2);
    await input.fill(`What was said about the ${heard.join(' and the ')}?`);
    await tapText(page, '\u2191');
    const citation = page.locator('#app-screen').getByText(new RegExp(`^${note.title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}, \\d+:\\d\\d$`));
    await citation.first().waitFor({ timeout: 120000 });
    // The answer has ended once the screen stops changing for a second.
    let last = '';
    let since = Date.now();
    for (const end = Date.now() + 60000; Date.now() < end;) {
      const now = await screenText(page);
      if (now !== last) {
        last = now;
        since = Date.now();
      } else if (Date.now() - since > 1000) {
        break;
      }
      await page.waitForTimeout(100);
    }
    await screenshot(page, '11-chat-answer');
    const cited = /, (\d+:\d\d)$/.exec(await citation.first().innerText())[1];
    await citation.first().click();
    await waitForText(page, `Open transcript at ${cited}`, 30000);
    await page.waitForTimeout(600);  // the sheet rises
    await screenshot(page, '12-citation-peek');
    await tapText(page, `Open transcript at ${cited}`);
    const [m, s] = cited.split(':').map(Number);
    const at = m * 60 + s;
    const line = segments().filter((x) => x.start <= at + 0.999).pop() ?? segments()[0];
    await page.waitForTimeout(600);  // the page slides in
    const lineShown = page.locator('#app-screen').getByText(line.text.trim(), { exact: true });
    await waitFor(async () => {
      for (let i = 0; i < await lineShown.count(); i++) if (await seen(lineShown.nth(i))) return true;
      return null;
    },
      `the cited line (${cited}) on screen`, 20000, 200).catch(async (e) => {
      await screenshot(page, '13-cited-line-failed');
      throw new Error(`${e.message}: "${line.text}"; the screen shows:\n${await screenText(page)}`);
    });
    // The player waits at the cited moment (at its start when the answer cites the opening line,
    // which it may even when asked about a later one).
    const slider = page.locator('#app-screen input[type=range]').last();
    await waitFor(async () => (at < 1 || Number(await slider.inputValue()) > 0 ? true : null), 'the player at the cited moment', 15000, 200)
      .catch(async (e) => {
        await screenshot(page, '13-cited-player-failed');
        throw new Error(`${e.message} (${cited}): the player's bar is at ${await slider.inputValue().catch(() => 'no bar')}`);
      });
    await screenshot(page, '13-cited-line');

    // The summary translated to Spanish and back.
    await page.locator('#app-screen').getByText('Summary', { exact: true }).first().click();
    const translateTo = async (search, language) => {
      // From the tools sheet (the app bar's translate button is off in the shipped configuration).
      await closeIntroductions(page);
      await tapText(page, 'Note Tools');
      await waitForText(page, 'Change Note Format');
      await onTop(page, 'Translate').click();
      await waitForText(page, 'Translate Summary');
      await sheet(page, 'Translate Summary').locator('input').first().fill(search);
      await sheet(page, 'Translate Summary').getByText(language, { exact: true }).first().click();
      const button = sheet(page, 'Translate Summary').getByText('Translate', { exact: true });
      await waitFor(async () => ((await button.evaluate((el) => {
        for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return false;
        return true;
      })) ? true : null), 'the Translate button enabled', 30000, 50);
      await button.click();
      // The note's language changes only once the user confirms it (the question may come late).
      await waitForText(page, 'Change language to', 30000);
      await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
    };
    const summaryOf = () => stored()?.outputs?.SUMMARY;
    const english = summaryOf().data.summary;
    // A summary in a language: stored as done, other than the one before, and on screen.
    const summaryIn = async (lang, before, what) => {
      await waitFor(() => (stored()?.lang === lang && summaryOf()?.state === 'COMPLETED' && summaryOf().data?.summary
        && summaryOf().data.summary !== before ? true : null), what, 180000, 500);
      const heading = /^#+\s*(.+)$/m.exec(summaryOf().data.summary)?.[1]?.trim();
      if (heading) await waitForText(page, heading, 60000);
      await waitFor(async () => (/Creating your summary|Time remaining/.test(await screenText(page)) ? null : true),
        `${what}: the page shows the note again`, 60000, 500);
      await page.waitForTimeout(600);
      return summaryOf().data.summary;
    };
    await translateTo('span', 'Español (Spanish)');
    const spanish = await summaryIn('es', english, 'the summary in Spanish');
    await screenshot(page, '14-spanish');
    await translateTo('engl', 'English');
    await summaryIn('en', spanish, 'the summary back in English');
    await screenshot(page, '15-english-again');

    // Deleted from the note's menu, restored from Recently Deleted.
    // The note page's own menu (the cards of the list beneath have one each too).
    await page.locator('#app-screen span[style*="/dots-three-vertical.svg"]').filter({ visible: true }).last().click();
    await onTop(page, 'Delete').click();
    await waitForText(page, 'Are you sure you want to delete this note?');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    await waitFor(() => (stored()?.state === 'ARCHIVED' || stored()?.archived || stored()?.is_deleted ? true : null),
      'the note deleted', 30000).catch(() => {});
    // The first deletion may introduce Recently Deleted; else it is a row of the folders sheet.
    await page.waitForTimeout(1500);
    await screenshot(page, '16-deleted');
    // The introduction is a banner: it may wait its turn behind one still shown (a translation's).
    const intro = page.locator('#app-screen').getByText('View Recently Deleted', { exact: true });
    if (await intro.last().waitFor({ timeout: 10000 }).then(() => true, () => false)) {
      await intro.last().click();
    } else {
      // The last note gone, the home shows its first-use view, which has no Notes chip.
      const notesChip = page.locator('#app-screen').getByText('Notes', { exact: true }).filter({ visible: true });
      if (await notesChip.count()) await notesChip.first().click();
      await page.waitForTimeout(800);
      const folders = page.locator('#app-screen [aria-label="Folders"]');
      if (await folders.count()) {
        await folders.last().click();
      } else {
        // With no note left the list has no folders button: the settings keep the way.
        console.log('no folders button on the empty home list: Recently Deleted from the settings');
        await page.locator('#app-screen [style*="/gear.svg"], #app-screen img[src*="gear.svg"]').first().click();
        await onTop(page, 'Your Content').click();
      }
      await onTop(page, 'Recently Deleted').click().catch(async (e) => {
        await screenshot(page, '16-recently-deleted-failed');
        throw new Error(`${e.message}; the screen shows:\n${await screenText(page)}`);
      });
    }
    await waitForText(page, note.title);
    await openFromList(page, note.title);
    await waitForText(page, 'Restore');
    await tapText(page, 'Restore');
    await waitForText(page, 'Note restored');
    await screenshot(page, '17-restored');
  });
});
