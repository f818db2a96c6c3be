// Requests that cannot go out, in `tessivane` against a stand-alone local back end: with the
// device offline, "Create" on the tools sheet's Quiz tells the user so at once, and once the
// device is back online the same tap makes the quiz.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, screenText, startBackend, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

const content = 'The weekly planning meeting agreed on three goals for the quarter. We need to ship the new home screen in May. '
  + 'Anna should write the release notes for the store before Friday. Please review the budget with the finance team next week. '
  + 'Ben will check the hiring plan with the managers. Everyone agreed to meet again next week to decide on the launch date.';

describe('requests while offline', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a quiz asked for offline says the device is offline; online it is made', { timeout: 180000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    await createTextNote(backendUrl, token, 'Weekly planning', content);
    await waitForText(page, 'Weekly planning', 60000);
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 60000);

    await page.check('#chk-offline');
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.waitForTimeout(500);
    const quizCreate = page.locator('#app-screen [data-id]', { hasText: /^Quiz/ }).getByText('Create', { exact: true }).last();
    const began = Date.now();
    await quizCreate.click();
    // The tile shows it is working on the request at once.
    await quizCreate.waitFor({ state: 'detached', timeout: 1000 });
    await waitForText(page, 'Please check your internet connection and try again.', 5000);
    const took = Date.now() - began;
    await screenshot(page, 'offline-quiz-create.png');
    console.log(`the offline answer came after ${took} ms`);
    assert.ok(took < 5000, `the answer took ${took} ms`);
    assert.ok((await screenText(page)).includes('Create'), 'the tile offers Create again');

    await page.uncheck('#chk-offline');
    await waitForTextGone(page, 'Please check your internet connection and try again.', 20000).catch(() => {});
    await quizCreate.click();
    await waitForText(page, 'Question 1/', 60000);
    await screenshot(page, 'online-quiz.png');
  });
});
