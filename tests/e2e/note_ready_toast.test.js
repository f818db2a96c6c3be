// The notes list's "Your note is ready" toast, in `tessivane` against a stand-alone local back end:
// a note finished while the home screen shows announces itself; when the note's page opens by
// another way than the toast (a link, as a notification gives), the toast goes at once instead of
// lying over the page's top bar.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, screenText, startBackend, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

describe('the note-ready toast', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('goes when the note\'s page opens by a link', { timeout: 120000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const id = await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Kitchen quote',
      'The kitchen quote came in at four thousand euros. Ana will compare it with the second offer by Friday.');
    await waitForText(page, 'Your note is ready. Tap to view.', 60000);
    await page.evaluate((url) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url }),
      `tessivane://navigate?route=note-detail&id=${id}`);
    await waitForText(page, 'Does everything look good?', 30000);
    await page.waitForTimeout(200);
    assert.ok(!(await screenText(page)).includes('Your note is ready. Tap to view.'), 'the toast lies over the note page');
    // The page's top bar is there to be tapped.
    const back = page.locator('#app-screen span[style*="caret-left.svg"]').last();
    const box = await back.boundingBox();
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('[data-id]')?.innerText ?? '',
      [box.x + box.width / 2, box.y + box.height / 2]);
    assert.ok(!hit.includes('Your note is ready'), `the back button is under: ${hit}`);
    await screenshot(page, 'note-ready-toast-gone-on-note-page.png');
  });
});
