// The help centre in `tessivane`: from the settings sheet to the FAQ, a search with a typing
// error, an article rated "No" with a reason, a link to another article's section, and a mail
// to support from an article's button.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import {
  aboveBottomInset, appIdToken, belowStatusBar, createTextNote, readableInDark, openAppAsGuest, screenText, tapExactText, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// The on-screen keyboard slides away once no field has the focus.
async function hideKeyboard(page) {
  for (let i = 0; i < 10 && await page.locator('#keyboard').isVisible(); i++) {
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(300);
  }
}

describe('help centre in the real host', { skip: skip ?? false, timeout: 180000 }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('search the FAQ, open and rate an article, and write to support', async () => {
    const { page } = await openAppAsGuest(cleanups);
    await waitForText(page, 'Create Your First Summary');

    // The settings sheet leads to the help centre's sections.
    await page.locator('#app-screen span[style*="gear.svg"]').first().click();
    await tapExactText(page, 'Support');
    await waitForText(page, 'Frequently Asked Questions');
    await waitForText(page, 'Troubleshooting');
    const grid = await screenText(page);
    for (const t of ['Getting Started', 'Recording & Input', 'Notes & Folders']) assert.ok(grid.includes(t), `${t} in the grid`);
    await page.waitForTimeout(300);
    await screenshot(page, 'help-centre-start.png');
    // The page fills the screen, its bar below the status bar.
    const back = page.locator('#app-screen span[style*="arrow-left.svg"]').last();
    assert.ok(await belowStatusBar(page, back) >= 0, `the back button ${-(await belowStatusBar(page, back))} px under the status bar`);
    const onTop = (text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
    await readableInDark(page, 'help-centre-start-dark.png', [['the title', onTop('Frequently Asked Questions'), 120],
      ['a section', onTop('Getting Started'), 120], ['the back button', page.locator('#app-screen span[style*="arrow-left.svg"]').last(), 120]]);

    // A search forgives a typing error and lists the matching article.
    const field = page.locator('#app-screen input').first();
    await field.fill('exprot pdf');
    await waitForText(page, 'How do I export a note as PDF?');
    await hideKeyboard(page);
    assert.ok(!(await screenText(page)).includes('Troubleshooting'), 'the grid gives way to the results');
    await page.waitForTimeout(300);
    await screenshot(page, 'help-centre-search.png');

    // The article: its answer, the other articles of its section, and the rating question.
    await tapText(page, 'How do I export a note as PDF?');
    await waitForText(page, 'Export as PDF');
    await waitForText(page, 'Was this resource helpful?');
    await tapExactText(page, 'No');
    await waitForText(page, 'Help Us Improve');
    await tapExactText(page, 'Out of date');
    await page.waitForTimeout(300);
    await screenshot(page, 'help-centre-improve.png');
    await tapExactText(page, 'Submit');
    await waitForTextGone(page, 'Help Us Improve');
    await waitForTextGone(page, 'Was this resource helpful?');
    await screenshot(page, 'help-centre-rated.png');

    // Back to the start, into a section, to an article with the support button.
    await page.locator('#app-screen span[style*="arrow-left.svg"]').last().click();
    await waitForText(page, 'How do I export a note as PDF?');
    await page.locator('#app-screen input').first().fill('');
    await hideKeyboard(page);
    await waitForText(page, 'Troubleshooting');
    await tapText(page, 'Troubleshooting');
    await waitForText(page, 'My note is taking long to process');
    await waitForText(page, 'Missing Recording Files');
    await screenshot(page, 'help-centre-section.png');

    // A tutorial card opens its tutorial; its round back button returns to the section.
    await tapText(page, 'Record From Apple Watch');
    await waitForText(page, 'Step 4');
    await waitForText(page, 'Open the app directly on your watch to start recording.');
    await page.waitForTimeout(400);
    await screenshot(page, 'tutorial-apple-watch.png');
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await waitForTextGone(page, 'Step 4');
    await tapText(page, 'My note is taking long to process');
    await waitForText(page, 'Contact Support');
    await page.waitForTimeout(300);
    await screenshot(page, 'help-centre-article.png');
    await tapExactText(page, 'Contact Support');
    await page.waitForFunction(() => document.querySelector('#log')?.innerText.includes('mailto:'), null, { timeout: 10000 });
    const mailed = await page.locator('#log').innerText();
    assert.match(mailed, /mailto:[^ ]*subject=Tessivane%20Support%20--%20/);
    assert.match(mailed, /User%20ID%3A%20/);
  });

  test('the usage figures count the user\'s notes', async () => {
    const { backendUrl, host, page } = await openAppAsGuest(cleanups);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const body = 'We planned the release and agreed on the next steps for the team. '.repeat(40);
    await createTextNote(backendUrl, token, 'Release planning', body);
    await createTextNote(backendUrl, token, 'Team retro', body);
    await waitForText(page, 'Team retro', 60000);

    await page.locator('#app-screen span[style*="gear.svg"]').first().click();
    await tapExactText(page, 'Your Content');
    await tapExactText(page, 'My Stats and Privileges');
    await waitForText(page, '2 Notes Created');
    const stats = await screenText(page);
    for (const t of ['Time Saved', 'Total Words']) assert.ok(stats.includes(t), `${t} on the stats sheet`);
    await page.waitForTimeout(400);
    await screenshot(page, 'usage-stats.png');
    // The sheet's cards end above the home indicator's strip.
    const gap = await aboveBottomInset(page, page.locator('#app-screen').getByText('Total Words', { exact: true }).last());
    assert.ok(gap >= 0, `the Total Words card reaches ${-gap} px into the bottom inset`);
  });
});
