// The share sheet of a processed note in `tessivane` against a stand-alone local back end: the
// note page's share button opens it on the summary with its tiles; "Plain Text" hands the text
// without Markdown to the device's share sheet. The summary's "Share/Export" opens it too; on the
// transcript it offers "Hide Timestamps", and the choice stays for the next sheet. The speakers
// page opens it on the speaker view, from its app bar and from its top action. A line edited and a
// speaker renamed on the note reach what its Transcript tab hands on (text, Word file) and its web page.
// With the web-access introduction switched on as shipped, the summary's share sheet stays alone
// while open and the introduction follows once it has closed.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import {
  appIdToken, createTextNote, guestApp, inkOnGround, post, screenText, startBackend, tapExactText, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ??
  (spawnSync('sqlite3', ['-version']).status === 0 ? null : 'sqlite3 is missing');

const content = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
  + 'write the release notes for the store and review the budget with the finance team before Friday. '
  + 'Anna owns the release notes and Ben owns the budget review. Everyone agreed to meet again next week.';

// The share button of the page on top, a text of the sheet on top, the device's share sheet.
const shareButton = (page) => page.locator('#app-screen [aria-label="Share/Export"]').last();
const onTop = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
const shareSheet = (page) => page.locator('[data-system="share"]');

// Taps a tile of the app's share sheet and answers the device's share sheet with "Copy"; the
// text the device was given.
async function shareThrough(page, tile, shot) {
  await onTop(page, tile).click();
  const sheet = shareSheet(page);
  await sheet.waitFor({ timeout: 10000 });
  const text = await sheet.innerText();
  if (shot) await screenshot(page, shot);
  await sheet.getByRole('button', { name: 'Copy' }).click();
  await sheet.waitFor({ state: 'detached' });
  return text;
}

// The words of a DOCX's document part.
function docxText(file) {
  const xml = String(spawnSync('unzip', ['-p', file, 'word/document.xml']).stdout);
  return [...xml.matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((m) => m[1]).join(' ');
}

// Where the app wrote a file it handed to the device's share sheet.
function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    } else if (entry.name === name) {
      return full;
    }
  }
  return null;
}

async function openSheet(page, opener) {
  await opener.click();
  await onTop(page, 'PDF').waitFor({ timeout: 10000 });
  await page.waitForTimeout(400); // the sheet has slid in
}

describe('the share sheet in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('share from the note page and the speakers page', { timeout: 240000 }, async () => {
    let backendData = null;
    const backendUrl = await startBackend(cleanups, [], (data) => {
      backendData = data;
      fs.writeFileSync(path.join(data, 'flags.json'), JSON.stringify(backendFlags()));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const noteId = await createTextNote(backendUrl, token, 'Weekly planning', content);
    await waitForText(page, 'Weekly planning', 60000);
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 60000);

    // The app bar's button: the summary's tiles under the Summary/Transcript switcher.
    await openSheet(page, shareButton(page));
    let sheetText = await screenText(page);
    // The owner of the note is offered sharing it with others and sending it to their e-mail.
    for (const t of ['Share/Export', 'Summary', 'Transcript', 'PDF', 'DOCX', 'Plain Text', 'Print', 'Markdown',
      'Send to My Email', 'Share This Note']) {
      assert.ok(sheetText.includes(t), `${t} in the sheet`);
    }
    assert.ok(!sheetText.includes('Hide Timestamps'), 'no Hide Timestamps in the sheet');
    // The primary tile's texts take the tile's width: the title on one line, the subtitle at most on two.
    const tileText = (t) => page.locator('#app-screen').getByText(t, { exact: true }).last().boundingBox();
    assert.ok((await tileText('Share This Note')).height < 26, 'the title on one line');
    const subtitle = await tileText('Invite people privately or share a public link');
    assert.ok(subtitle.height < 40 && subtitle.width > 220, `the subtitle as wide as the tile (${subtitle.width} x ${subtitle.height})`);
    // The primary tile is filled with the primary gradient.
    const primaryFill = await page.locator('#app-screen').getByText('Share This Note', { exact: true }).last().evaluate((el) => {
      for (let e = el.parentElement; e; e = e.parentElement) {
        const bg = getComputedStyle(e).backgroundImage;
        if (bg && bg !== 'none') return bg;
      }
      return null;
    });
    assert.match(primaryFill ?? '', /^linear-gradient\(90deg, rgb\(47, 121, 255\)/, `the primary tile is drawn with ${primaryFill}`);
    await screenshot(page, 'note-share-sheet-summary.png');
    const summary = await shareThrough(page, 'Plain Text', 'note-share-device-sheet.png');
    assert.match(summary, /planning|budget|release|quarter/i);
    assert.ok(!summary.includes('**') && !/^#/m.test(summary), 'the summary is shared without Markdown');
    await waitForTextGone(page, 'DOCX');

    // In dark mode the sheet is drawn dark, its texts and icons light on it.
    await page.check('#chk-dark');
    await page.waitForTimeout(600);
    await openSheet(page, shareButton(page));
    await screenshot(page, 'note-share-sheet-dark.png');
    const tileIcon = (name) => page.locator(`#app-screen span[style*="/${name}.svg"]`).last();
    for (const [what, locator, least] of [['the title', onTop(page, 'Share/Export'), 120], ['the PDF button', onTop(page, 'PDF'), 120],
      ['the Plain Text tile', onTop(page, 'Plain Text'), 120], ['its subtitle', onTop(page, 'Simple text, no formatting'), 70],
      ['the switcher', onTop(page, 'Transcript'), 120], ['a tile\'s arrow', tileIcon('caret-right'), 70]]) {
      const seen = await inkOnGround(locator);
      assert.ok(seen.gap > least, `${what} in the dark sheet: ${JSON.stringify(seen)}`);
    }
    await shareThrough(page, 'Plain Text');
    await waitForTextGone(page, 'DOCX');
    await page.uncheck('#chk-dark');
    await page.waitForTimeout(600);

    // The summary's "Share/Export": the transcript with its timestamps, then the choice to hide them.
    await onTop(page, 'Share/Export').scrollIntoViewIfNeeded();
    await openSheet(page, onTop(page, 'Share/Export'));
    await onTop(page, 'Transcript').click();
    await waitForText(page, 'Hide Timestamps');
    sheetText = await screenText(page);
    assert.ok(!sheetText.includes('Markdown'), 'no Markdown tile for the transcript');
    await screenshot(page, 'note-share-sheet-transcript.png');
    assert.match(await shareThrough(page, 'Plain Text'), /\[0:00\]/);

    await openSheet(page, shareButton(page));
    await onTop(page, 'Transcript').click();
    await tapText(page, 'Hide Timestamps');
    await page.waitForTimeout(300);
    await screenshot(page, 'note-share-hide-timestamps.png');
    assert.doesNotMatch(await shareThrough(page, 'Plain Text'), /\[0:00\]/);
    // The next sheet starts with the timestamps hidden.
    await openSheet(page, shareButton(page));
    await onTop(page, 'Transcript').click();
    await waitForText(page, 'Hide Timestamps');
    const hidden = await shareThrough(page, 'Plain Text');
    assert.doesNotMatch(hidden, /\[0:00\]/);
    assert.match(hidden, /planning/);

    // The note gets a speaker view (as the separation would write it), then the speakers page opens.
    const db = path.join(backendData, 'backend.sqlite3');
    const speakers = [{ speaker: 'SPEAKER_0', text: 'We ship the home screen in May.', start: 0, end: 4.5 },
      { speaker: 'SPEAKER_1', text: 'And the budget review is on Friday.', start: 5, end: 9 }];
    const output = { state: 'COMPLETED', data: { language: 'en', segments: speakers } };
    const sql = `update documents set data = json_set(data, '$.outputs.DIARIZATION', json('${JSON.stringify(output)}')) `
      + `where path='notes/${noteId}'`;
    const r = spawnSync('sqlite3', [db, sql]);
    assert.equal(r.status, 0, String(r.stderr));
    await post(`${backendUrl}/functions/updateNoteDiarization`, { data: { noteId, segments: speakers } }, token);
    await page.evaluate((id) => window.tessivane.conn.call('tessivane/deeplink', 'open',
      { url: `tessivane://navigate?route=diarization&id=${id}` }), noteId);
    await waitForText(page, 'And the budget review is on Friday.', 30000);
    await onTop(page, 'Share/Export').waitFor({ timeout: 10000 });
    assert.ok(await shareButton(page).isVisible(), 'the app bar offers sharing');
    await screenshot(page, 'note-share-speakers-page.png');

    await openSheet(page, onTop(page, 'Share/Export'));
    sheetText = await screenText(page);
    for (const t of ['PDF', 'DOCX', 'Plain Text', 'Print', 'Hide Timestamps', 'Speakers']) {
      assert.ok(sheetText.includes(t), `${t} in the speakers' sheet`);
    }
    assert.ok(!sheetText.includes('Markdown'), 'no Markdown tile for the speaker view');
    await screenshot(page, 'note-share-sheet-speakers.png');
    const lines = await shareThrough(page, 'Plain Text');
    assert.match(lines, /Speaker 1: We ship the home screen in May\./);
    assert.match(lines, /Speaker 2: And the budget review is on Friday\./);
    assert.doesNotMatch(lines, /\(0:00 - 0:04\)/);

    // The app bar's button opens the same sheet on the speaker view.
    await openSheet(page, shareButton(page));
    assert.ok((await screenText(page)).includes('Hide Timestamps'));
    await screenshot(page, 'note-share-speakers-app-bar.png');
  });

  test("the Transcript tab hands on a line as edited and a speaker as renamed, in its text and its Word file", { timeout: 240000 }, async () => {
    let backendData = null;
    const backendUrl = await startBackend(cleanups, [], (data) => {
      backendData = data;
      fs.writeFileSync(path.join(data, 'flags.json'), JSON.stringify(backendFlags()));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const noteId = await createTextNote(backendUrl, token, 'Orchard meeting', content);
    // Its speaker view, as the separation would write it; speakers are offered only for a note with
    // audio, so the note is stored as a recording with its audio's address.
    const speakers = [{ speaker: 'SPEAKER_0', text: 'We ship the home screen in May.', start: 0, end: 4.5 },
      { speaker: 'SPEAKER_1', text: 'And the budget review is on Friday.', start: 5, end: 9 }];
    const output = { state: 'COMPLETED', data: { language: 'en', segments: speakers } };
    const input = { type: 'audio_recording', local_path: '', external_path: `${backendUrl}/audio/orchard.m4a`, duration_seconds: 9 };
    await waitForText(page, 'Orchard meeting', 60000);
    const sql = `update documents set data = json_set(data, '$.outputs.DIARIZATION', json('${JSON.stringify(output)}'), `
      + `'$.input', json('${JSON.stringify(input)}')) where path='notes/${noteId}'`;
    const r = spawnSync('sqlite3', [path.join(backendData, 'backend.sqlite3'), sql]);
    assert.equal(r.status, 0, String(r.stderr));
    await post(`${backendUrl}/functions/updateNoteDiarization`, { data: { noteId, segments: speakers } }, token);
    await tapText(page, 'Orchard meeting');
    await waitForText(page, 'Does everything look good?', 60000);
    await page.locator('#app-screen').getByText(/^(Transcript|Text)$/).last().click();
    await waitForText(page, 'And the budget review is on Friday.', 30000);

    // The user renames the first speaker and edits their line.
    await tapText(page, 'Manage Speakers');
    await waitForText(page, "We've identified");
    await page.locator('#app-screen [aria-label="Manage Speakers"]').last().getByText('Speaker 1', { exact: true }).first().click();
    await waitForText(page, 'Rename Speaker');
    const nameField = page.locator('#app-screen input').last();
    await nameField.fill('Ana');
    await nameField.press('Enter');
    await waitForText(page, 'Speaker name updated');
    await tapText(page, 'Update Transcript');
    await waitForTextGone(page, "We've identified");
    await waitForText(page, 'Ana');
    await page.locator('#app-screen [aria-label="Edit"]').last().click();  // the app bar's pencil
    await waitForText(page, 'Transcript \u2022 Editing');
    const edited = 'We ship the new home screen in June.';
    await page.locator('#app-screen textarea').first().fill(edited);
    await tapText(page, 'Done');
    await waitForText(page, edited, 30000);
    await screenshot(page, 'note-share-edited-transcript.png');

    // The sheet's Transcript tab: its plain text and its Word file carry the edit and the name.
    await openSheet(page, shareButton(page));
    await onTop(page, 'Transcript').click();
    await waitForText(page, 'Hide Timestamps');
    await screenshot(page, 'note-share-edited-transcript-tab.png');
    const text = await shareThrough(page, 'Plain Text');
    assert.match(text, /Ana: We ship the new home screen in June\./);
    assert.match(text, /Speaker 2: And the budget review is on Friday\./);
    assert.doesNotMatch(text, /in May/);
    await openSheet(page, shareButton(page));
    await onTop(page, 'Transcript').click();
    await waitForText(page, 'Hide Timestamps');
    await onTop(page, 'DOCX').click();
    const device = shareSheet(page);
    await device.waitFor({ timeout: 30000 });
    const shared = await device.innerText();
    await screenshot(page, 'note-share-edited-transcript-docx.png');
    await device.getByRole('button', { name: 'Close' }).click();
    await device.waitFor({ state: 'detached' });
    const name = /([^\s/]+\.docx)/.exec(shared)?.[1];
    assert.ok(name, `a DOCX file was shared: ${shared}`);
    const file = findFile(host.dataDir, name);
    assert.ok(file, `${name} is in the data folder`);
    const words = docxText(file);
    assert.match(words, /Ana: We ship the new home screen in June\./);
    assert.doesNotMatch(words, /in May/);
    // The speaker view's own "Share/Export" row opens the transcript's sheet, speakers and all.
    await openSheet(page, page.locator('#app-screen').getByText('Share/Export', { exact: true }).last());
    const rowSheet = await screenText(page);
    for (const t of ['Hide Timestamps', 'Speakers']) assert.ok(rowSheet.includes(t), `${t} in the transcript row's sheet`);
    await screenshot(page, 'note-share-speaker-view-row.png');
    const rowText = await shareThrough(page, 'Plain Text');
    assert.match(rowText, /Ana: We ship the new home screen in June\./);
    // The note's web page reads the same.
    const { result } = await post(`${backendUrl}/functions/webUrlCreate`, { data: { noteId } }, token);
    const web = await (await fetch(result.url)).text();
    assert.match(web, /<strong>Ana<\/strong>: We ship the new home screen in June\./);
  });

  test('with the web-access introduction on as shipped, the summary\'s share sheet stays alone until it closes', { timeout: 180000 }, async () => {
    const shipped = JSON.parse(/R"flags\(([\s\S]*?)\)flags"/.exec(
      fs.readFileSync(new URL('../../backend/src/default_flags.cpp', import.meta.url), 'utf8'))[1]);
    const backendUrl = await startBackend(cleanups, [], (data) => {
      fs.writeFileSync(path.join(data, 'flags.json'),
        JSON.stringify(backendFlags({ is_web_access_intro_enabled: shipped.is_web_access_intro_enabled })));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Weekly planning', content);
    await waitForText(page, 'Weekly planning', 60000);
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 60000);

    await page.locator('#app-screen').getByText('Share/Export', { exact: true }).last().scrollIntoViewIfNeeded();
    await openSheet(page, page.locator('#app-screen').getByText('Share/Export', { exact: true }).last());
    // Well past the introduction's own wait: the share sheet is still the only sheet.
    await page.waitForTimeout(4000);
    await screenshot(page, 'note-share-sheet-alone.png');
    const open = await screenText(page);
    assert.ok(open.includes('Plain Text'), 'the share sheet is open');
    assert.ok(!open.includes('Try Tessivane for Desktop'), `no introduction over the open share sheet: ${open}`);

    // Once the sheet has closed (a tile handed its text on), the introduction comes.
    await shareThrough(page, 'Plain Text');
    await waitForTextGone(page, 'DOCX');
    await waitForText(page, 'Try Tessivane for Desktop', 15000);
    await screenshot(page, 'note-share-web-access-after.png');
  });
});
