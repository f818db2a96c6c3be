// "Move to Folder..." with a folder made on the spot, in `tessivane` against a stand-alone local back
// end: "New Folder" in the move sheet makes the folder, the sheet stays open and lists it, and a tap
// on it files the note there.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { waitFor } from './lib/recording_flow.js';
import { appIdToken, createTextNote, guestApp, screenText, startBackend, tapText, waitForText, waitForTextGone }
  from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

function noteFolder(dataDir, noteId) {
  return execFileSync('sqlite3', ['-readonly', path.join(dataDir, 'backend.sqlite3'),
    `SELECT json_extract(data, '$.folder_id') FROM documents WHERE path = 'notes/${noteId}'`], { encoding: 'utf8' }).trim();
}

describe('moving a note to a new folder', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a folder made in the move sheet is listed there and takes the note', { timeout: 120000 }, async () => {
    let backendData;
    const backendUrl = await startBackend(cleanups, [], (dir) => { backendData = dir; });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const id = await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Kitchen quote',
      'The kitchen quote came in at four thousand euros. Ana will compare it with the second offer by Friday.');
    await waitForText(page, 'Kitchen quote', 60000);
    // The note page's folder pill opens the move sheet.
    await tapText(page, 'Kitchen quote');
    await waitForText(page, 'Does everything look good?', 60000);
    await tapText(page, 'Add to folder');
    await waitForText(page, 'Move to Folder...');
    await tapText(page, 'New Folder');
    const field = page.locator('#app-screen input').last();
    await field.waitFor({ timeout: 10000 });
    await field.fill('Renovation');
    await tapText(page, 'Create');
    await waitForText(page, 'Folder created successfully');
    // The move sheet is still there, with the new folder in its list.
    await waitForText(page, 'Move to Folder...');
    const row = page.locator('#app-screen [data-id]', { hasText: /^Renovation/ }).last();
    await waitFor(async () => ((await row.count()) ? true : null), `the new folder in the move sheet: ${await screenText(page)}`, 15000);
    await page.waitForTimeout(400);
    await screenshot(page, 'move-to-new-folder-listed.png');
    await page.locator('#app-screen').getByText('Renovation', { exact: true }).last().click();
    await waitForText(page, 'Note moved to folder successfully');
    await waitForTextGone(page, 'Move to Folder...');
    await waitFor(() => (noteFolder(backendData, id) ? true : null), 'the note filed in the back end', 15000);
    await page.waitForTimeout(300);
    await screenshot(page, 'move-to-new-folder-moved.png');
  });
});
