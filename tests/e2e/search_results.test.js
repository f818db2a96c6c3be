// The notes search of the home screen in `tessivane` against a stand-alone local back end: a
// query submitted with the keyboard's return key runs the search and closes the keyboard, so the
// results can be seen whole.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, screenText, startBackend, tapLabel, waitForReadyToastsToPass, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

const keyboardShown = (page) => page.evaluate(() => !document.getElementById('keyboard').hidden);

describe('the notes search in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('return searches and closes the keyboard', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    await createTextNote(backendUrl, token, 'Budget review',
      'The finance team reviewed the budget for the next quarter. Later we must send the quarterly numbers to the '
      + 'supervisory board and book the review meeting with the auditors before the end of the month.');
    await waitForText(page, 'Budget review', 60000);
    await createTextNote(backendUrl, token, 'Team retro',
      'The team looked back at the last sprint. We should write shorter tickets and plan the demo earlier next time.');
    await waitForText(page, 'Team retro', 60000);
    await waitForReadyToastsToPass(page, 'Your note is ready');

    await tapLabel(page, 'Search notes and transcripts');
    const field = page.locator('#app-screen input').last();
    await field.waitFor({ timeout: 10000 });
    await field.click();
    await page.waitForFunction(() => !document.getElementById('keyboard').hidden, null, { timeout: 5000 });
    await field.fill('auditors');
    await page.locator('#keyboard button[data-key="return"]').click();
    await waitForText(page, '1 result', 30000);
    await page.waitForTimeout(500);
    await screenshot(page, 'search-results.png');
    assert.equal(await keyboardShown(page), false, 'the keyboard closed after return');

    const shown = await screenText(page);
    assert.ok(shown.includes('Budget review') && !shown.includes('Team retro'), shown);
  });
});
