// The options of a note in `tessivane` against a stand-alone local back end: the note page's
// options button renames the note (and, from the rename sheet, sets how new notes are titled) and
// shows its details; a recording's "Download Recording" row shares a copy of its audio; a failed
// text note is retried from its home card's options (the failed one goes to the trash, a new note
// is made from the same text); a recording transcribed in another language than the output
// language is reprocessed in the language the user picks.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import {
  appIdToken, brightness, createTextNote, guestApp, inkOnGround, longPress, post, screenText, startBackend, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';
import { waitFor } from './lib/recording_flow.js';

const skip = missingRealHost() ?? missingBrowser() ??
  (spawnSync('sqlite3', ['-version']).status === 0 ? null : 'sqlite3 is missing');

const content = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
  + 'write the release notes for the store and review the budget with the finance team before Friday. '
  + 'Anna owns the release notes and Ben owns the budget review. Everyone agreed to meet again next week.';

const onTop = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
const optionsButton = (page) => page.locator('#app-screen [aria-label="Note options"]').last();

async function openOptions(page) {
  await optionsButton(page).click();
  await onTop(page, 'Details').waitFor({ timeout: 10000 });
  await page.waitForTimeout(400); // the sheet has slid in
}

function sql(db, statement) {
  const r = spawnSync('sqlite3', [db, statement]);
  assert.equal(r.status, 0, String(r.stderr));
  return String(r.stdout).trim();
}

// A back end that offers the retry of failed notes, and the app on it signed in as a guest.
async function guestWithRetry(cleanups) {
  let backendData = null;
  const backendUrl = await startBackend(cleanups, [], (data) => {
    backendData = data;
    fs.writeFileSync(path.join(data, 'flags.json'),
      JSON.stringify(backendFlags({ retry_note_on_error: true, is_title_format_enabled: true })));
  });
  const db = () => path.join(backendData, 'backend.sqlite3');
  const { host, page } = await guestApp(cleanups, backendUrl);
  await waitForText(page, 'Create Your First Summary');
  const token = await appIdToken(host, backendUrl);
  return { backendUrl, db, host, page, token };
}

describe('note options in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('rename, details, retry and transcript language repair', { timeout: 240000 }, async () => {
    const { backendUrl, db, host, page, token } = await guestWithRetry(cleanups);
    const noteId = await createTextNote(backendUrl, token, 'Weekly planning', content);
    await waitForText(page, 'Weekly planning', 60000);
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 60000);

    // Rename from the app bar's options.
    await openOptions(page);
    const menu = await screenText(page);
    for (const t of ['Rename', 'Edit Summary', 'Translate', 'Move to...', 'Favorite', 'Share/Export', 'Details', 'Delete']) {
      assert.ok(menu.includes(t), `${t} in the options`);
    }
    assert.ok(!menu.includes('Retry'), 'a finished note offers no retry');
    // A pull-down menu under the three-dots button, its right edge on the button's.
    const button = await optionsButton(page).boundingBox();
    const first = await onTop(page, 'Rename').boundingBox();
    const last = await onTop(page, 'Delete').boundingBox();
    assert.ok(first.y >= button.y + button.height && first.y < button.y + button.height + 60, 'the menu opens under the button');
    assert.ok(last.x + last.width <= button.x + button.width + 1 && first.x > 0, 'inside the screen, not past the button');
    await screenshot(page, 'note-options-menu.png');
    await onTop(page, 'Rename').click();
    await waitForText(page, 'Rename Note');
    const field = page.locator('#app-screen input, #app-screen textarea').last();
    await field.fill('  Quarter goals  ');
    await page.waitForTimeout(200);
    await screenshot(page, 'note-options-rename-sheet.png');
    // Its "Title Format" row opens the format picker over the sheet; the choice goes into the
    // user's document and shows in the row, and the rename sheet stays open.
    assert.ok((await screenText(page)).includes('How new notes are named'));
    await onTop(page, 'Smart Title').waitFor({ timeout: 10000 });
    await onTop(page, 'Title Format').click();
    const appliesNote = 'Applies to newly generated titles on all your devices.';
    await waitForText(page, appliesNote);
    await page.waitForTimeout(400);
    await screenshot(page, 'note-options-title-format-sheet.png');
    await onTop(page, 'Date First').click();
    await waitForTextGone(page, appliesNote);
    await onTop(page, 'Date First').waitFor({ timeout: 10000 });
    assert.ok((await screenText(page)).includes('Rename Note'), 'the rename sheet stays open');
    const titleFormat = () => sql(db(), "select json_extract(data, '$.default_title_format') from documents "
      + "where path like 'users/%' and path not like 'users/%/%' and json_extract(data, '$.default_title_format') is not null");
    for (let i = 0; i < 40 && titleFormat() !== 'date_first'; i++) await page.waitForTimeout(250);
    assert.equal(titleFormat(), 'date_first');
    await page.waitForTimeout(300);
    await screenshot(page, 'note-options-title-format-chosen.png');
    await onTop(page, 'Save').click();
    await waitForTextGone(page, 'Rename Note');
    await waitForText(page, 'Quarter goals', 20000);
    assert.equal(sql(db(), `select json_extract(data, '$.title') from documents where path='notes/${noteId}'`), 'Quarter goals');
    await screenshot(page, 'note-options-renamed.png');

    // The details of the note.
    await openOptions(page);
    await onTop(page, 'Details').click();
    await waitForText(page, 'Created');
    await page.waitForTimeout(600); // the options sheet has gone, the details have slid in
    const details = await screenText(page);
    for (const t of ['Name', 'Quarter goals', 'Type', 'Words', 'Summary Length', 'Created']) {
      assert.ok(details.includes(t), `${t} in the details`);
    }
    await screenshot(page, 'note-options-details.png');
    await page.mouse.click(230, 40); // the barrier above the sheet
    await waitForTextGone(page, 'Created');

    // In dark mode the options and the details are drawn dark, their texts and icons light on it.
    await page.check('#chk-dark');
    await page.waitForTimeout(600);
    await openOptions(page);
    await screenshot(page, 'note-options-menu-dark.png');
    const rowIcon = (name) => page.locator(`#app-screen span[style*="/${name}.svg"]`).last();
    for (const [what, locator] of [['the title', onTop(page, 'Quarter goals')], ['the Rename row', onTop(page, 'Rename')],
      ['the Details row', onTop(page, 'Details')], ['the Rename icon', rowIcon('pencil-simple')], ['the Details icon', rowIcon('info')]]) {
      const seen = await inkOnGround(locator);
      assert.ok(seen.gap > 120, `${what} in the dark options: ${JSON.stringify(seen)}`);
    }
    await onTop(page, 'Details').click();
    await waitForText(page, 'Created');
    await page.waitForTimeout(600);
    await screenshot(page, 'note-options-details-dark.png');
    for (const text of ['Details', 'Words', 'Quarter goals']) {
      const seen = await inkOnGround(onTop(page, text));
      assert.ok(seen.gap > 70, `${text} in the dark details: ${JSON.stringify(seen)}`);
    }
    await page.mouse.click(230, 40);
    await waitForTextGone(page, 'Created');
    // The rename sheet's field draws the title in light ink on the dark sheet.
    await openOptions(page);
    await onTop(page, 'Rename').click();
    await waitForText(page, 'Rename Note');
    await page.waitForTimeout(600);
    await screenshot(page, 'note-options-rename-dark.png');
    const renameField = await inkOnGround(page.locator('#app-screen input, #app-screen textarea').last());
    assert.ok(renameField.gap > 120, `the title in the dark rename field: ${JSON.stringify(renameField)}`);
    const formatRow = await inkOnGround(onTop(page, 'Title Format'));
    assert.ok(formatRow.gap > 120, `the title format row in the dark rename sheet: ${JSON.stringify(formatRow)}`);
    // Its title format picker is drawn dark too.
    await onTop(page, 'Title Format').click();
    await waitForText(page, 'Calendar Name');
    await page.waitForTimeout(600);
    await screenshot(page, 'note-options-title-format-dark.png');
    for (const text of ['Title Format', 'Calendar Name']) {
      const seen = await inkOnGround(onTop(page, text));
      assert.ok(seen.gap > 120 && seen.ground && brightness(seen.ground) < 90, `${text} in the dark title format picker: ${JSON.stringify(seen)}`);
    }
    await onTop(page, 'Date First').click(); // the format already chosen: the picker closes
    await waitForTextGone(page, 'Calendar Name');
    await page.mouse.click(230, 40);
    await waitForTextGone(page, 'Rename Note');
    await page.uncheck('#chk-dark');
    await page.waitForTimeout(600);

    // The summary holds a table; an edit of another paragraph in the Markdown editor keeps it.
    const table = '| Owner | Task |\n| --- | --- |\n| Anna | Release notes |';
    await post(`${backendUrl}/functions/updateNoteSummary`,
      { data: { noteId, summary: `## Plan\n\nWe ship in May.\n\n${table}\n\n- [x] ~~draft~~ done` } }, token);
    await waitForText(page, 'We ship in May.', 20000);
    await openOptions(page);
    await onTop(page, 'Edit Summary').click();
    await waitForText(page, 'Summary • Editing');
    await page.waitForTimeout(400);
    await screenshot(page, 'note-editor-markdown-open.png');
    // The editor shows the text formatted; "May" is chosen by a double tap and typed over.
    const editor = page.locator('#app-screen [data-type="richtext"]');
    assert.ok(!(await editor.innerText()).includes('##'), 'the heading shows without its Markdown');
    const may = await editor.evaluate((el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        const i = t.data.indexOf('May');
        if (i < 0) continue;
        const r = document.createRange();
        r.setStart(t, i);
        r.setEnd(t, i + 3);
        const box = r.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      }
      return null;
    });
    await page.mouse.dblclick(may.x, may.y);
    await page.waitForFunction(() => String(document.getSelection()) === 'May');
    await page.keyboard.type('June');
    await onTop(page, 'Done').click();
    await waitForTextGone(page, 'Summary • Editing', 20000);
    const summary = sql(db(), `select json_extract(data, '$.outputs.SUMMARY.data.summary') from documents where path='notes/${noteId}'`);
    assert.ok(summary.includes('We ship in June\\.'), summary);
    assert.ok(summary.includes(table), `the table is kept: ${summary}`);
    // A task item is read as a bulleted item whose text begins with its box: its brackets are
    // escaped on saving, and its tildes (no strike-through is read) are written as they were.
    assert.ok(summary.includes('- \\[x\\] ~~draft~~ done'), `the task item: ${summary}`);
    await waitForText(page, 'We ship in June.', 20000);
    await screenshot(page, 'note-editor-markdown-saved.png');

    // The transcript of a text note (its tab reads "Text") in the plain text editor.
    await onTop(page, 'Text').click();
    await page.locator('#app-screen [aria-label="Edit"]').last().click();
    await waitForText(page, 'Text • Editing');
    await page.locator('#app-screen textarea, #app-screen input').last().fill('The plan, as typed again.');
    await page.waitForTimeout(300);
    await screenshot(page, 'note-editor-text.png');
    await onTop(page, 'Done').click();
    await waitForTextGone(page, 'Text • Editing', 20000);
    assert.equal(sql(db(), `select json_extract(data, '$.outputs.TRANSCRIPT.data.segments[0].text') from documents where path='notes/${noteId}'`),
      'The plan, as typed again.');

    // The note becomes a recording whose file is on the device: under the transcript, the player's
    // "Download Recording" row ends in the download button. A tap on the row copies the audio and
    // hands it to the share sheet, the button turning into a progress ring meanwhile; once it is
    // shared the app says so and the button is back.
    const documents = path.join(host.dataDir, 'documents');
    fs.mkdirSync(documents, { recursive: true });
    const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:a', 'aac',
      path.join(documents, 'planning_recording.m4a')]);
    assert.equal(made.status, 0, String(made.stderr));
    const recording = { type: 'audio_recording', local_path: 'planning_recording.m4a', external_path: '' };
    sql(db(), `update documents set data = json_set(data, '$.input', json('${JSON.stringify(recording)}')) where path='notes/${noteId}'`);
    await post(`${backendUrl}/functions/updateNoteTitle`, { data: { noteId, title: 'Quarter goals' } }, token);
    const icon = (name) => page.locator(`#app-screen span[style*="/${name}.svg"]:visible`).last();
    // The player bar's caret, above the "Note Tools" button's own.
    // Until the page has taken the note's new kind, the only caret is the tools button's.
    const carets = page.locator('#app-screen span[style*="/caret-up.svg"]:visible');
    await waitFor(async () => ((await carets.count()) >= 2 ? true : null), "the player bar's caret beside the tools'", 30000);
    const barCaret = carets.first();
    await barCaret.click();
    await waitForText(page, 'Download Recording');
    await page.waitForTimeout(400);
    await screenshot(page, 'note-options-download-row.png');
    await onTop(page, 'Download Recording').click();
    const shareSheet = page.locator('[data-system="share"]');
    await shareSheet.waitFor({ timeout: 20000 });
    assert.match(await shareSheet.innerText(), /Quarter.goals_\d+\.m4a/);
    assert.equal(await page.locator('#app-screen span[style*="/download-simple.svg"]:visible').count(), 0, 'the button shows its progress');
    await screenshot(page, 'note-options-download-sharing.png');
    await shareSheet.getByRole('button', { name: 'Save to Files' }).click();
    await waitForText(page, 'Audio file shared successfully', 20000);
    await icon('download-simple').waitFor({ timeout: 10000 });
    await screenshot(page, 'note-options-download-shared.png');
    await icon('caret-down').click();
    await onTop(page, 'Summary').click();

    // The note was transcribed in German, its audio is stored, the output language is English:
    // the options offer to reprocess it in another language.
    // While the stored audio answers that it is gone, the repair is not offered.
    // Each change renames the note too: the new title on the page is the sign the app holds it.
    const setAudio = async (address, title) => {
      const audio = { type: 'audio_recording', local_path: '', external_path: address };
      sql(db(), `update documents set data = json_set(data, '$.input', json('${JSON.stringify(audio)}'), `
        + `'$.outputs.TRANSCRIPT.data.language', 'de') where path='notes/${noteId}'`);
      await post(`${backendUrl}/functions/updateNoteTitle`, { data: { noteId, title } }, token);
      await waitForText(page, title, 30000);
    };
    await setAudio(`${backendUrl}/storage/v0/b/tessivane-local.appspot.com/o/${encodeURIComponent('gone/a.m4a')}?alt=media`,
      'Quarter goals, audio gone');
    await openOptions(page);
    // (The menu offers the repair while the check of the audio has not answered.)
    await waitForTextGone(page, 'Fix transcript language', 30000).catch(() => assert.fail('no repair for audio that is gone'));
    const screenBox = await page.locator('#app-screen').boundingBox();
    await page.mouse.click(screenBox.x + 10, screenBox.y + screenBox.height * 0.7); // beside the menu: it closes
    await waitForTextGone(page, 'Details');
    const claims = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
    const uid = claims.user_id ?? claims.sub;
    const stored = `raw-audio-uploads/${uid}/${noteId}/a.m4a`;
    const upload = await fetch(`${backendUrl}/storage/v0/b/tessivane-local.appspot.com/o?name=${encodeURIComponent(stored)}`,
      { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'audio/mp4' }, body: 'audio' });
    assert.equal(upload.status, 200, await upload.text());
    const meta = await (await fetch(`${backendUrl}/storage/v0/b/tessivane-local.appspot.com/o/${encodeURIComponent(stored)}`,
      { headers: { authorization: `Bearer ${token}` } })).json();
    await setAudio(meta.downloadUrl, 'Quarter goals, audio stored');
    await openOptions(page);
    await onTop(page, 'Fix transcript language').click();
    await waitForText(page, 'English');
    await page.waitForTimeout(400);
    await screenshot(page, 'note-options-language-picker.png');
    await onTop(page, 'English').click();
    await waitForText(page, 'Reprocess in English?');
    await screenshot(page, 'note-options-language-confirm.png');
    await onTop(page, 'Reprocess').click();
    await waitForText(page, 'Transcription language successfully updated', 20000);
    await screenshot(page, 'note-options-language-done.png');
    assert.equal(sql(db(), `select json_extract(data, '$.lang') from documents where path='notes/${noteId}'`), 'en');

    // A failed text note, retried from its home card's options: a new note from the same text,
    // the failed one in the trash.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://navigate?route=home' }));
    const failedId = await createTextNote(backendUrl, token, 'Budget review', content);
    await waitForText(page, 'Budget review', 60000);
    const state = () => sql(db(), `select json_extract(data, '$.state') from documents where path='notes/${failedId}'`);
    for (let i = 0; i < 120 && state() !== 'COMPLETED'; i++) await page.waitForTimeout(500);
    sql(db(), `update documents set data = json_set(data, '$.outputs', json('{}')) where path='notes/${failedId}'`);
    await post(`${backendUrl}/functions/updateNoteState`, { data: { noteId: failedId, state: 'ERROR', error: 'Network timeout' } }, token);
    await page.waitForTimeout(1500);
    await screenshot(page, 'note-options-failed-card.png');
    // The failed note's card (the newest, on top) says it failed; a long press opens its options.
    await longPress(page, page.locator('#app-screen').getByText('Temporary Issue', { exact: true }).first());
    await onTop(page, 'Retry').waitFor({ timeout: 10000 });
    await page.waitForTimeout(400);
    await screenshot(page, 'note-options-retry-menu.png');
    await onTop(page, 'Retry').click();
    await waitForText(page, "We're summarizing your note again.", 10000);
    for (let i = 0; i < 60 && state() !== 'ARCHIVED'; i++) await page.waitForTimeout(500);
    assert.equal(state(), 'ARCHIVED', 'the failed note went to the trash');
    const replacements = sql(db(), `select count(*) from documents where path like 'notes/%' `
      + `and json_extract(data, '$.input.content') = '${content}' and json_extract(data, '$.state') != 'ARCHIVED'`);
    assert.equal(replacements, '1', 'a replacement made from the same text');
    // The replacement is processed, and its card shows the title it was given.
    const replacementTitle = () => sql(db(), `select json_extract(data, '$.title') from documents where path like 'notes/%' `
      + `and json_extract(data, '$.input.content') = '${content}' and json_extract(data, '$.state') = 'COMPLETED'`);
    for (let i = 0; i < 120 && !replacementTitle(); i++) await page.waitForTimeout(500);
    const title = replacementTitle();
    assert.ok(title, 'the replacement is processed');
    await waitForText(page, title, 60000);
    await screenshot(page, 'note-options-retried.png');
  });

  test('a failed recording whose file is on the device is uploaded again', { timeout: 120000 }, async () => {
    const { backendUrl, db, host, page, token } = await guestWithRetry(cleanups);
    // The recording stayed in the documents folder; its note failed before the upload.
    const documents = path.join(host.dataDir, 'documents');
    fs.mkdirSync(documents, { recursive: true });
    const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'aac',
      path.join(documents, 'retry_recording.m4a')]);
    assert.equal(made.status, 0, String(made.stderr));
    const noteId = await createTextNote(backendUrl, token, 'Stand-up recording', content);
    const field = (f) => sql(db(), `select json_extract(data, '$.${f}') from documents where path='notes/${noteId}'`);
    for (let i = 0; i < 120 && field('state') !== 'COMPLETED'; i++) await page.waitForTimeout(500);
    const input = { type: 'audio_recording', local_path: 'retry_recording.m4a' };
    sql(db(), `update documents set data = json_set(data, '$.input', json('${JSON.stringify(input)}'), '$.outputs', json('{}')) `
      + `where path='notes/${noteId}'`);
    await post(`${backendUrl}/functions/updateNoteState`, { data: { noteId, state: 'ERROR', error: 'Upload failed' } }, token);
    await waitForText(page, 'Temporary Issue', 30000);
    await page.waitForTimeout(1000);
    await longPress(page, page.locator('#app-screen').getByText('Temporary Issue', { exact: true }).first());
    await onTop(page, 'Retry').waitFor({ timeout: 10000 });
    await onTop(page, 'Retry').click();
    await waitForText(page, "We're summarizing your note again.", 10000);
    // The file goes up again: the note gets the stored audio's address and leaves the error.
    for (let i = 0; i < 120 && !field('input.external_path'); i++) await page.waitForTimeout(500);
    assert.ok(field('input.external_path'), `the audio is stored: ${field('input')}`);
    // The upload's failure is gone: the note is processed again (the tone holds no speech, so it
    // may end in an error of its own, never the upload's).
    const state = field('state');
    const error = field('error');
    assert.ok(state !== 'ERROR' || error !== 'Upload failed', `the note left the upload's failure: ${state}, ${error}`);
    await screenshot(page, 'note-options-retried-recording.png');
  });
});
