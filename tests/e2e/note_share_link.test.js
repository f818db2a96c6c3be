// A link to the note page that is already open, asking for its share panel (the app's own
// "navigate" link and a web-app link, as a notice of an access request gives), in `tessivane`
// against a stand-alone local back end: the share-with-others sheet opens over the page that is
// open, and no second copy of the page is opened (one back button leads home).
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

const content = 'The kitchen quote came in at four thousand euros. Ana will compare it with the second offer by Friday.';

describe('a share-panel link to the open note', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  for (const [kind, link] of [
    ['the app\'s link', (id) => `tessivane://navigate?route=note-detail&id=${id}&panel=share`],
    ['a web-app link', (id) => `https://app.tessivane.app/note/${id}?panel=share`],
  ]) {
    test(`${kind} opens the sheet on the page already open`, { timeout: 120000 }, async () => {
      const backendUrl = await startBackend(cleanups);
      const { host, page } = await guestApp(cleanups, backendUrl);
      await waitForText(page, 'Create Your First Summary');
      const id = await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Kitchen quote', content);
      await waitForText(page, 'Kitchen quote', 60000);
      await tapText(page, 'Kitchen quote');
      await waitForText(page, 'Does everything look good?', 60000);
      await page.evaluate((url) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url }), link(id));
      await waitForText(page, 'Share This Note', 20000);
      await page.waitForTimeout(600); // the sheet has slid in
      await screenshot(page, `note-share-link-${kind.includes('web') ? 'web' : 'app'}.png`);
      // The sheet closes by its barrier; the page under it is the one that was open, and its
      // back button leads home at once.
      await page.mouse.click(230, 40);
      await waitForTextGone(page, 'Choose who can open this note');
      await waitForText(page, 'Does everything look good?');
      await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
      await waitForTextGone(page, 'Does everything look good?', 10000);
      await page.waitForTimeout(800);
      const shown = await screenText(page);
      assert.ok(!shown.includes('Does everything look good?'), `home after one back: ${shown.replace(/\n/g, ' | ')}`);
    });
  }
});
