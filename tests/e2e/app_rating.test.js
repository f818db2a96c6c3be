// The rating prompt in `tessivane` against a stand-alone local back end: with four finished notes,
// a thumbs-up under a summary asks the device for its review prompt, which shows over the app; a
// second thumbs-up in the same run asks no more.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, openAppAsGuest, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

const content = 'The weekly planning meeting agreed on three goals. We will ship the home screen, '
  + 'write the release notes and review the budget before Friday. Maria will update the sales dashboard. '
  + 'The team discussed the risks of the new release and the hiring plan. Everyone agreed to meet again next week.';

const prompt = '[data-system="store-review"]';

// Opens a note from the home list and taps the thumbs-up under its finished summary.
async function thumbsUp(page, title) {
  await tapText(page, title);
  await waitForText(page, 'Does everything look good?', 60000);
  const icon = page.locator('#app-screen span[style*="thumbs-up.svg"]').first();
  await icon.scrollIntoViewIfNeeded();
  await icon.click();
}

describe('rating prompt in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a thumbs-up with four finished notes asks for the review prompt once per run', async () => {
    const { backendUrl, host, page } = await openAppAsGuest(cleanups);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const titles = ['Planning one', 'Planning two', 'Planning three', 'Planning four'];
    for (const t of titles) await createTextNote(backendUrl, token, t, content);
    for (const t of titles) await waitForText(page, t, 60000);

    // Each note finishes processing; the home list under the note page holds them as loaded.
    for (const t of titles.slice(0, 3)) {
      await tapText(page, t);
      await waitForText(page, 'Does everything look good?', 60000);
      await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
      await waitForText(page, 'Planning four');
    }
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
});
