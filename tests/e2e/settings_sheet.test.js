// The settings sheet's own frame in `tessivane` (TESSIVANE_BIN) against headless Chromium, as a
// guest: it opens at 0.9 of the screen under a drag handle, comes to rest at half the screen when
// dragged down (it stays open), fills the safe area when dragged up, offers "Enable
// Notifications" among the offers and the community rows, and "Support" opens the help centre.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { session, screenText } from './lib/signin_session.js';
import { dragVertically, roundedBoxAround, tapText, waitForText } from './lib/app_page.js';
import { continueAsGuest, openSettings } from './lib/settings_sheet.js';

const skip = missingRealHost() ?? missingBrowser();

// The sheet's box (its top corners are rounded by 24 px) as a share of the safe area it is laid
// out in: the screen between the status bar and the home indicator's strip (34 px).
async function sheetShare(page) {
  const box = await roundedBoxAround(page, 'Settings', 24);
  assert.ok(box, 'the settings sheet is shown');
  const screen = await page.locator('#app-screen').boundingBox();
  const bar = await page.locator('#status-bar').boundingBox();
  return box.height / (screen.y + screen.height - 34 - (bar.y + bar.height));
}
// Waits until the sheet has settled (two readings a little apart agree).
async function settledShare(page) {
  let last = await sheetShare(page);
  for (let i = 0; i < 20; i++) {
    await page.waitForTimeout(150);
    const now = await sheetShare(page);
    if (Math.abs(now - last) < 0.002) return now;
    last = now;
  }
  return last;
}
// Drags the sheet by its title, slowly, and lets it go after a pause (not a fling).
async function dragTitle(page, dy) {
  const title = await page.locator('#app-screen').getByText('Settings', { exact: true }).last().boundingBox();
  const x = title.x + title.width / 2;
  const y = title.y + title.height / 2;
  await dragVertically(page, x, y, y + dy, { steps: 40 });
}
const rowTop = async (page, text) => (await page.locator('#app-screen').getByText(text, { exact: true }).last().boundingBox()).y;

describe('the settings sheet in tessivane', { skip: skip ?? false }, () => {
  test('handle, rest at half and full height, notification row, support', { timeout: 120000 }, async () => {
    const s = await session();
    const page = s.page;
    try {
      await continueAsGuest(page);
      await openSettings(page);
      await page.evaluate(() => window.scrollTo(0, 0));
      const opened = await settledShare(page);
      assert.ok(Math.abs(opened - 0.9) < 0.02, `the sheet opens at 0.9 of the screen: ${opened}`);
      // The design system's handle (a 36 × 5 bar) stands above the title.
      const handle = await page.evaluate(() => {
        const title = [...document.querySelectorAll('#app-screen [data-type="text"]')]
          .filter((e) => e.offsetParent && e.innerText.trim() === 'Settings').pop().getBoundingClientRect();
        return [...document.querySelectorAll('#app-screen [data-id]')].some((e) => {
          const r = e.getBoundingClientRect();
          return r.width >= 30 && r.width <= 48 && r.height >= 3 && r.height <= 8 && r.bottom <= title.top && title.top - r.bottom < 24;
        });
      });
      assert.ok(handle, 'a drag handle stands above the title');

      // "Enable Notifications" opens the third section, above the offers, apart from "Tutorials".
      const text = await screenText(page);
      assert.ok(text.includes('Enable Notifications'), 'the notification row is shown while notifications are off');
      const bell = await rowTop(page, 'Enable Notifications');
      assert.ok(bell > (await rowTop(page, 'Tutorials')), 'the notification row comes after the second section');
      assert.ok(bell < (await rowTop(page, 'Offers & tips')), 'the notification row comes before "Offers & tips"');
      await screenshot(page, 'settings-sheet-opened.png');

      // Dragged down by a quarter of the screen it comes to rest at half the screen, still open.
      const screen = await page.locator('#app-screen').boundingBox();
      await dragTitle(page, screen.height * 0.25);
      const half = await settledShare(page);
      assert.ok(Math.abs(half - 0.5) < 0.02, `the sheet rests at half the screen: ${half}`);
      assert.ok((await screenText(page)).includes('Account'), 'the sheet stays open');
      await screenshot(page, 'settings-sheet-half.png');

      // Dragged up past 0.9 it goes on to the full height.
      await dragTitle(page, -screen.height * 0.6);
      const full = await settledShare(page);
      assert.ok(full > 0.98 && full < 1.01, `the sheet fills the safe area: ${full}`);
      await screenshot(page, 'settings-sheet-full.png');

      // "Support" opens the help centre.
      await page.locator('#app-screen').getByText('Support', { exact: true }).last().scrollIntoViewIfNeeded();
      await tapText(page, 'Support');
      await waitForText(page, 'Frequently Asked Questions');
      await screenshot(page, 'settings-sheet-support.png');
    } finally {
      await s.close();
    }
  });
});
