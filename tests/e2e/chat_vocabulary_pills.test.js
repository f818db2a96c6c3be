// The vocabulary offer under a note chat's answer in `tessivane` against a stand-alone local back
// end: an answer that quotes several names heard in a recording offers one pill per name, side by
// side and wrapped over as many lines as they need.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, post, screenText, startBackend, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();
const content = 'The survey team met on the coast. We travelled with Annelise Okonkwo and Thorvaldsen to Kristiansund '
  + 'for the harbour study, and the report goes to the council next month.';

describe('the chat\'s vocabulary pills', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('an answer quoting several names offers their pills side by side', { timeout: 180000 }, async () => {
    let backendData;
    const backendUrl = await startBackend(cleanups, [], (dir) => { backendData = dir; });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const noteId = await createTextNote(backendUrl, token, 'Harbour study', content);
    await waitForText(page, 'Harbour study', 60000);
    // The note as a recording whose transcript holds these words: names are offered only from
    // what was heard.
    const input = { type: 'audio_recording', local_path: '', external_path: `${backendUrl}/storage/v0/b/uploads/o/harbour.m4a?alt=media` };
    const segments = [{ start: 0, end: 12, text: content }];
    const sql = `update documents set data = json_set(data, '$.input', json('${JSON.stringify(input)}'), `
      + `'$.outputs.TRANSCRIPT.data.segments', json('${JSON.stringify(segments)}')) where path='notes/${noteId}'`;
    const r = spawnSync('sqlite3', [path.join(backendData, 'backend.sqlite3'), sql]);
    assert.equal(r.status, 0, String(r.stderr));
    await post(`${backendUrl}/functions/updateNoteTitle`, { data: { noteId, title: 'Harbour study' } }, token);
    await tapText(page, 'Harbour study');
    await waitForText(page, 'Ask AI', 60000);
    await tapText(page, 'Ask AI');
    const field = page.locator('#app-screen textarea, #app-screen input').last();
    await field.waitFor({ timeout: 15000 });
    await field.fill('Who travelled to Kristiansund for the harbour study?');
    await tapText(page, '\u2191');
    // The first question asks for the consent to send the note to the assistant.
    const agree = page.locator('#app-screen').getByText('Agree and Continue', { exact: true }).last();
    if (await agree.waitFor({ timeout: 5000 }).then(() => true, () => false)) await agree.click();
    await waitForText(page, 'Add to your vocabulary so future notes spell it right:', 60000);
    await page.waitForTimeout(800);
    const pills = await page.locator('#app-screen').getByText(/^Add \u201C/).evaluateAll((els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return { text: e.textContent, x: Math.round(r.x), y: Math.round(r.y) };
    }));
    await screenshot(page, 'chat-vocabulary-pills.png');
    assert.ok(pills.length >= 3, `three names offered: ${JSON.stringify(pills)}`);
    const rows = new Set(pills.map((p) => p.y));
    assert.ok(rows.size < pills.length, `pills share a line: ${JSON.stringify(pills)}`);
    const firstRow = pills.filter((p) => p.y === pills[0].y);
    assert.ok(firstRow.length >= 2 && firstRow[1].x > firstRow[0].x, `side by side: ${JSON.stringify(pills)}`);
    // A tap adds the name to the custom vocabulary.
    const name = pills[0].text.replace(/^Add \u201C/, '').replace(/\u201D$/, '');
    await tapText(page, pills[0].text);
    await waitForText(page, `Added \u201C${name}\u201D`, 15000);
    await screenshot(page, 'chat-vocabulary-added.png');
  });

  test('a typed note offers no vocabulary: nothing of it was heard', { timeout: 180000 }, async () => {
    const backendUrl = await startBackend(cleanups, []);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Harbour study', content);
    await waitForText(page, 'Harbour study', 60000);
    await tapText(page, 'Harbour study');
    await waitForText(page, 'Ask AI', 60000);
    await tapText(page, 'Ask AI');
    const field = page.locator('#app-screen textarea, #app-screen input').last();
    await field.waitFor({ timeout: 15000 });
    await field.fill('Who travelled to Kristiansund for the harbour study?');
    await tapText(page, '\u2191');
    const agree = page.locator('#app-screen').getByText('Agree and Continue', { exact: true }).last();
    if (await agree.waitFor({ timeout: 5000 }).then(() => true, () => false)) await agree.click();
    // The answer quotes the note's names (the question names none of these)...
    await waitForText(page, 'Thorvaldsen', 60000);
    // ...and the vocabulary offer, which comes with the answer's events, stays away.
    await page.waitForTimeout(3000);
    const shown = await screenText(page);
    await screenshot(page, 'chat-vocabulary-typed-note.png');
    assert.ok(!shown.includes('Add to your vocabulary'), `no vocabulary offered: ${shown.replace(/\n/g, ' | ')}`);
  });
});
