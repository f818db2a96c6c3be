// The rating prompt in `tessivane` against a stand-alone local back end: with four finished notes
// (and the note page's own prompt switched off), a thumbs-up under a summary asks the device for
// its review prompt, which shows over the app; a second thumbs-up in the same run asks no more.
// With the note page's prompt on, as shipped, opening a finished note at the fourth finished note
// asks by itself. A thumbs-down pauses the prompt: a thumbs-up after it asks nothing.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import {
  appIdToken, createTextNote, guestApp, startBackend, tapText, waitForText,
} from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

const content = 'The weekly planning meeting agreed on three goals. We will ship the home screen, '
  + 'write the release notes and review the budget before Friday. Maria will update the sales dashboard. '
  + 'The team discussed the risks of the new release and the hiring plan. Everyone agreed to meet again next week.';

const prompt = '[data-system="store-review"]';
const deviceLog = (page) => page.locator('#log').innerText();
const back = (page) => page.locator('#app-screen span[style*="caret-left.svg"]').last().click();

// The app against a back end whose flags switch the rating prompt of the note page on or off.
async function appWithNotePagePrompt(cleanups, on = true) {
  const flags = backendFlags({ app_rating_dialog_on_note_detail_enabled: on });
  const backendUrl = await startBackend(cleanups, [], (data) => {
    fs.writeFileSync(path.join(data, 'flags.json'), JSON.stringify(flags));
  });
  const { host, page } = await guestApp(cleanups, backendUrl);
  return { backendUrl, host, page };
}

const titles = ['Planning one', 'Planning two', 'Planning three', 'Planning four'];

async function createFourNotes({ backendUrl, host, page }) {
  await waitForText(page, 'Create Your First Summary');
  const token = await appIdToken(host, backendUrl);
  for (const t of titles) await createTextNote(backendUrl, token, t, content);
  for (const t of titles) await waitForText(page, t, 60000);
}

// Each of the first three notes finishes processing; the home list under the note page holds them
// as loaded.
async function firstThreeFinished(page) {
  for (const t of titles.slice(0, 3)) {
    await tapText(page, t);
    await waitForText(page, 'Does everything look good?', 60000);
    await back(page);
    await waitForText(page, 'Planning four');
  }
}

// Opens a note from the home list and taps the thumbs-up under its finished summary.
async function thumbsUp(page, title) {
  await tapText(page, title);
  await waitForText(page, 'Does everything look good?', 60000);
  const icon = page.locator('#app-screen span[style*="thumbs-up.svg"]').first();
  // Scrolled to along the summary only: the tab pages beside it stay where they are.
  await icon.evaluate((el) => el.scrollIntoView({ block: 'center', inline: 'nearest' }));
  await icon.click();
}

describe('rating prompt in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a thumbs-up with four finished notes asks for the review prompt once per run', async () => {
    const app = await appWithNotePagePrompt(cleanups, false);
    const { page } = app;
    await createFourNotes(app);
    await firstThreeFinished(page);
    await thumbsUp(page, 'Planning four');
    await page.waitForSelector(prompt, { timeout: 15000 });
    const shown = await page.locator(prompt).innerText();
    assert.ok(shown.includes('Enjoying Tessivane?'), `the review prompt: ${shown}`);
    await screenshot(page, 'rating-prompt.png');
    await page.locator(prompt).getByRole('button', { name: 'Not Now' }).click();
    assert.equal(await page.locator(prompt).count(), 0);

    // Another thumbs-up in the same run: the row thanks the user, no prompt follows.
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await waitForText(page, 'Planning one');
    await thumbsUp(page, 'Planning one');
    await waitForText(page, 'Thank you for your feedback!');
    await page.waitForTimeout(3500);
    assert.equal(await page.locator(prompt).count(), 0, 'one prompt per run');
  });

  test('with the note page prompt on, a finished note at the fourth finished note asks by itself', async () => {
    const app = await appWithNotePagePrompt(cleanups);
    const { page } = app;
    await createFourNotes(app);
    // Each note is opened once it is finished, until the fourth finished note is in the home list.
    let asked = false;
    for (const t of [...titles, titles[0]]) {
      await tapText(page, t);
      await waitForText(page, 'Does everything look good?', 60000);
      asked = await page.waitForSelector(prompt, { timeout: 3000 })
        .then(() => true, () => false);
      if (asked) break;
      await back(page);
      await waitForText(page, 'Planning four');
    }
    assert.ok(asked, 'the note page asked for the review prompt');
    assert.ok((await page.locator(prompt).innerText()).includes('Enjoying Tessivane?'));
    assert.match(await deviceLog(page), /review prompt requested/);
    await screenshot(page, 'rating-prompt-note-page.png');
    await page.locator(prompt).getByRole('button', { name: 'Not Now' }).click();
  });

  test('a thumbs-down pauses the prompt: a thumbs-up after it asks nothing', async () => {
    const app = await appWithNotePagePrompt(cleanups, false);
    const { page } = app;
    await createFourNotes(app);
    await firstThreeFinished(page);
    // The fourth note's summary gets a thumbs-down with a reason.
    await tapText(page, 'Planning four');
    await waitForText(page, 'Does everything look good?', 60000);
    const down = page.locator('#app-screen span[style*="thumbs-down.svg"]').first();
    await down.evaluate((el) => el.scrollIntoView({ block: 'center', inline: 'nearest' }));
    await down.click();
    await waitForText(page, 'Help us improve');
    await tapText(page, 'Too long');
    await tapText(page, 'Submit Feedback');
    await waitForText(page, 'Thank you for your feedback!');
    await back(page);
    await waitForText(page, 'Planning one');

    // Four finished notes and a thumbs-up, as in the first run, but no prompt follows.
    await thumbsUp(page, 'Planning one');
    await waitForText(page, 'Thank you for your feedback!');
    await page.waitForTimeout(3500);
    assert.equal(await page.locator(prompt).count(), 0, 'no prompt after a thumbs-down');
    assert.doesNotMatch(await deviceLog(page), /review prompt requested/);
    await screenshot(page, 'rating-paused-after-thumbs-down.png');
  });
});
