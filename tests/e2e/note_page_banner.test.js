// A banner never covers the note page's tools, in `tessivane` (TESSIVANE_BIN): a typed note's
// language is changed to Spanish and back to English from its tools; while "Translating into
// English..." shows, a tap where "Note Tools" stands (a tap of the finger, which does not wait for
// the banner to go) opens the tools sheet, and the banner floats above the bar of buttons.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './lib/browser.js';
import { openTextNoteAsGuest } from './lib/app_page.js';
import { screenText, skip, tapText, waitFor, waitForText } from './lib/recording_flow.js';

const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();

// The note's language from its tools: a language picked in the summary's translate sheet, and the
// question answered.
async function noteLanguage(page, search, language, question) {
  await tapText(page, 'Note Tools');
  await waitForText(page, 'Change Note Format', 10000);
  await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
  await waitForText(page, 'Include Transcript');
  await sheet(page, 'Translate Summary').locator('input').first().fill(search);
  await sheet(page, 'Translate Summary').getByText(language, { exact: true }).first().click();
  const button = sheet(page, 'Translate Summary').getByText('Translate', { exact: true });
  // The button is dimmed until the choice has reached the app.
  await waitFor(async () => ((await button.evaluate((el) => {
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return false;
    return true;
  })) ? true : null), 'the Translate button enabled', 30000, 50);
  await button.click();
  await waitForText(page, question);
  await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
  await waitFor(async () => !(await screenText(page)).includes('Include Transcript'), 'the sheet closed');
}

describe('the note page and its banners', { skip: skip ?? false }, () => {
  test('right after a language change, a tap on Note Tools opens its sheet', { timeout: 240000 }, async (t) => {
    const cleanups = [];
    t.after(async () => { for (const c of cleanups.reverse()) await c(); });
    const { page } = await openTextNoteAsGuest(cleanups, 'Harvest plan',
      'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May. '
      + 'Anna owns the release notes and Ben owns the budget review.');
    await waitForText(page, 'Overview', 30000);
    await noteLanguage(page, 'span', 'Español (Spanish)', 'Change language to Español (Spanish)?');
    await waitForText(page, 'Visión general', 60000);
    await noteLanguage(page, 'engl', 'English', 'Change language to English?');

    const tools = page.locator('#app-screen').getByText('Note Tools', { exact: true }).last();
    const banner = page.locator('#app-screen').getByText('Translating into English...', { exact: true }).last();
    await banner.waitFor({ timeout: 5000 });
    const at = await tools.boundingBox();
    const over = await banner.boundingBox();
    await screenshot(page, 'note-page-banner-over-tools.png');
    // The tap lands where the button is, whatever is drawn there.
    await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
    await waitForText(page, 'Change Note Format', 3000).catch(async (e) => {
      await screenshot(page, 'note-page-banner-tools-failed.png');
      throw new Error(`${e.message}: the banner at ${JSON.stringify(over)}, the tools at ${JSON.stringify(at)}`);
    });
    await screenshot(page, 'note-page-banner-tools-open.png');
    assert.ok(over.y + over.height <= at.y, `the banner (${JSON.stringify(over)}) above the tools (${JSON.stringify(at)})`);
  });
});
