// The note page in `tessivane` against a stand-alone local back end whose output jobs take a few
// seconds: a processed note opens from the home page on its header, summary and actions; the
// feedback sheet takes a reason and the row thanks the user; a quiz asked for in the tools sheet shows as being made, and when
// it is ready the tool-ready toast announces it on the note page, where the user went back meanwhile, and stays
// over the chat opened under it.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost, openRealApp } from './lib/real_host.js';
import { findFile, post, screenText, startBackend, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// The tappable box around an icon of the screen, by the icon's file name.
async function tapIcon(page, name) {
  const icon = page.locator(`#app-screen span[style*="${name}.svg"]`).first();
  await icon.waitFor({ timeout: 15000 });
  await icon.click();
}

describe('note outputs in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a quiz asked for on the note page is announced by a toast that stays over the next page', async () => {
    // Output jobs take 8 s here, so the test sees the quiz being made and is home before it is ready.
    const backendUrl = await startBackend(cleanups, ['--output-seconds', '8']);

    const { host, page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary');

    // A text note made through the back end for this user, processed by its processor.
    const sessionFile = findFile(host.dataDir, 'auth-session.json');
    const { refreshToken } = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
    const { idToken } = await post(`${backendUrl}/auth/token`, { refreshToken });
    const content = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
      + 'write the release notes for the store and review the budget with the finance team before Friday. '
      + 'Anna owns the release notes and Ben owns the budget review. The design team presented two options for the onboarding flow, '
      + 'and the group chose the shorter one because it tested better with new users. Everyone agreed to meet again next week '
      + 'to check the progress of each goal and to decide on the launch date.';
    const created = await post(`${backendUrl}/functions/createNote`,
      { data: { type: 'text', content, lang: 'en', noteTitle: 'Weekly planning' } }, idToken);
    assert.equal(created.result.success, true);
    await waitForText(page, 'Weekly planning', 60000);

    // The processed note opens on its header, its summary and the actions under it (a text
    // note's second tab reads "Text").
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 60000);
    const opened = await screenText(page);
    for (const t of ['Weekly planning', 'Summary', 'Text', 'Share/Export', 'Note Tools', 'Ask AI']) {
      assert.ok(opened.includes(t), `${t} on the note page: ${opened.replace(/\n/g, ' | ')}`);
    }
    await page.waitForTimeout(500);
    await screenshot(page, 'note-outputs-page.png');

    // Thumbs-down: the feedback sheet asks what went wrong; "Too long" offers a shorter summary;
    // the answer is sent and the row thanks the user, then goes.
    await page.locator('#app-screen span[style*="thumbs-down.svg"]').first().scrollIntoViewIfNeeded();
    await tapIcon(page, 'thumbs-down');
    await waitForText(page, 'Help us improve');
    await tapText(page, 'Too long');
    await waitForText(page, 'Try a shorter summary for a more concise result.');
    await screenshot(page, 'note-outputs-feedback-sheet.png');
    // While the comment is typed the sheet stands above the keyboard: the field and its counter
    // stay in sight, and the sheet stays below the status bar.
    await page.locator('#app-screen textarea, #app-screen input').last().click();
    await page.keyboard.type('Too much detail');
    await waitForText(page, '15/500');
    await page.locator('#keyboard').waitFor({ state: 'visible' });
    await page.waitForTimeout(600);  // the keyboard slides in
    const keys = await page.locator('#keyboard').boundingBox();
    const counter = await page.locator('#app-screen').getByText('15/500', { exact: true }).last().boundingBox();
    const heading = await page.locator('#app-screen').getByText('Help us improve', { exact: true }).last().boundingBox();
    const screenTop = (await page.locator('#app-screen').boundingBox()).y;
    await screenshot(page, 'note-outputs-feedback-keyboard.png');
    assert.ok(keys && counter && counter.y + counter.height <= keys.y + 1,
      `the counter above the keyboard: ${JSON.stringify({ keys, counter })}`);
    assert.ok(heading && heading.y >= screenTop + 40, `the sheet below the status bar: ${JSON.stringify({ heading, screenTop })}`);
    await tapText(page, 'Submit Feedback');
    await waitForText(page, 'Thank you for your feedback!');
    await screenshot(page, 'note-outputs-feedback-thanks.png');
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('Thank you for your feedback!'),
      null, { timeout: 10000 });

    // The tools sheet: the quiz is asked for, and its page opens in the sheet's place as it is being made.
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Quiz');
    await screenshot(page, 'note-outputs-tools-sheet.png');
    await tapText(page, 'Quiz');
    // The page says it is being made in turn by three texts, the one shown by the time the output has run.
    const making = ['Creating quiz...', 'Generating questions...', 'Almost there...'];
    await page.waitForFunction((texts) => texts.some((t) => document.querySelector('#app-screen')?.innerText.includes(t)),
      making, { timeout: 15000 });
    // A tip card stands under it meanwhile.
    await page.waitForFunction(() => /Did you know\?|Quality tip/.test(document.querySelector('#app-screen')?.innerText ?? ''),
      null, { timeout: 10000 });
    await page.waitForTimeout(600);
    await screenshot(page, 'note-outputs-quiz-processing.png');

    // Back home before the quiz is ready: the toast announces it there. (The tip card has a
    // caret of its own: the page's back button is the highest one.)
    const carets = await page.locator('#app-screen span[style*="caret-left.svg"]').all();
    let back = null;
    for (const c of carets) {
      const box = await c.boundingBox();
      if (box && box.width > 0 && (!back || box.y < back.box.y)) back = { c, box };
    }
    await back.c.click();
    for (const t of making) await waitForTextGone(page, t);
    // Back on the tools sheet the quiz was opened from; its close button shows the note page.
    await waitForText(page, 'Change Note Format');
    await page.locator('#app-screen span[style*="/x.svg"]').last().click();
    await waitForTextGone(page, 'Change Note Format');
    await waitForText(page, 'Ask AI');
    const notePage = await screenText(page);
    assert.ok(!notePage.includes('Quiz ready'), 'the quiz is not ready yet when the user is back on the note');
    await waitForText(page, 'Quiz ready', 40000);
    const toast = await screenText(page);
    assert.ok(toast.includes('Weekly planning'), 'the toast names the note');
    await page.waitForTimeout(200);  // slid in
    await screenshot(page, 'note-outputs-toast-note.png');
    // It spans the screen at its top, and it lies above every page: the chat opened under it
    // leaves it shown.
    const card = await page.locator('#app-screen').getByText('Quiz ready', { exact: true }).evaluate((el) => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      let box = el.parentElement;
      while (box && getComputedStyle(box).backgroundColor === 'rgba(0, 0, 0, 0)') box = box.parentElement;
      const r = box.getBoundingClientRect();
      return { left: r.x - screen.x, top: r.y - screen.y, width: r.width, screen: screen.width };
    });
    assert.ok(Math.abs(card.left) < 1 && Math.abs(card.top) < 1 && Math.abs(card.width - card.screen) < 1, JSON.stringify(card));
    await tapText(page, 'Ask AI');
    await waitForTextGone(page, 'Note Tools');
    await page.waitForTimeout(800);
    assert.ok((await screenText(page)).includes('Quiz ready'), 'the toast stays over the chat');
    await screenshot(page, 'note-outputs-toast-over-chat.png');

    // The toast's tap, there, opens the quiz of the note.
    await tapText(page, 'Quiz ready');
    await page.waitForTimeout(800);
    await screenshot(page, 'note-outputs-toast-opened.png');
  });
});
