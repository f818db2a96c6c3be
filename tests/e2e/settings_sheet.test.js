// The settings sheet's own frame in `tessivane` (TESSIVANE_BIN) against headless Chromium, as a
// guest: it opens at 0.9 of the screen under a drag handle, comes to rest at half the screen when
// dragged down (it stays open), fills the safe area when dragged up, by its title or by its list,
// offers "Enable Notifications" among the offers and the community rows until notifications are
// allowed, and "Support" opens the help centre; the
// language picker is a sheet of its own that the header drags between 0.4 and 0.9 of the screen,
// the theme picker has a handle and the haptics switch slides.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { session, screenText } from './lib/signin_session.js';
import { dragVertically, roundedBoxAround, tapText, waitForText, waitForTextGone } from './lib/app_page.js';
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

      // The list and the sheet are one gesture: dragged down on its rows (at their top), the sheet
      // shrinks and comes to rest at half the screen; dragged up on them it grows back to full.
      const dragRow = async (text, dy) => {
        const row = await page.locator('#app-screen').getByText(text, { exact: true }).last().boundingBox();
        await dragVertically(page, row.x + row.width / 2, row.y + row.height / 2, row.y + row.height / 2 + dy, { steps: 40 });
      };
      await dragRow('General', screen.height * 0.4);
      const lowered = await settledShare(page);
      assert.ok(Math.abs(lowered - 0.5) < 0.02, `dragged by its list the sheet rests at half the screen: ${lowered}`);
      assert.ok(!(await screenText(page)).includes('App Language'), 'the dragged row did not open its sheet');
      await dragRow('General', -screen.height * 0.45);
      const raised = await settledShare(page);
      assert.ok(raised > 0.98 && raised < 1.01, `dragged up by its list the sheet fills the safe area: ${raised}`);
      await screenshot(page, 'settings-sheet-list-drag.png');

      // Allowed in the device's settings while the sheet is open: back in the app, the row is gone.
      await page.evaluate(() => window.tessivane.permissions.set('notification', 'granted'));
      await page.locator('#btn-background').click();
      await page.locator('#btn-foreground').click();
      await waitForTextGone(page, 'Enable Notifications');
      assert.ok((await screenText(page)).includes('Offers & tips'), 'the sheet stays open with the offers row');
      await screenshot(page, 'settings-sheet-notifications-allowed.png');

      // "Support" opens the help centre.
      await page.locator('#app-screen').getByText('Support', { exact: true }).last().scrollIntoViewIfNeeded();
      await tapText(page, 'Support');
      await waitForText(page, 'Frequently Asked Questions');
      await screenshot(page, 'settings-sheet-support.png');
    } finally {
      await s.close();
    }
  });

  test('the language picker drags, the theme picker has a handle, the switch slides', { timeout: 120000 }, async () => {
    const s = await session();
    const page = s.page;
    try {
      await continueAsGuest(page);
      await openSettings(page);
      await tapText(page, 'General');
      await waitForText(page, 'App Language');
      await tapText(page, 'App Language');
      await waitForText(page, 'Select App Language');
      const screen = await page.locator('#app-screen').boundingBox();
      const pickerShare = async () => {
        let last = null;
        for (let i = 0; i < 20; i++) {
          const box = await roundedBoxAround(page, 'Select App Language', 24);
          const now = box ? box.height / screen.height : null;
          if (now !== null && last !== null && Math.abs(now - last) < 0.002) return now;
          last = now;
          await page.waitForTimeout(150);
        }
        return last;
      };
      const opened = await pickerShare();
      assert.ok(Math.abs(opened - 0.6) < 0.02, `the picker opens at 0.6 of the screen: ${opened}`);
      // The rows start right under the title's search field (no empty band between them).
      const heading = await page.locator('#app-screen').getByText('Select App Language', { exact: true }).last().boundingBox();
      const firstRow = await page.locator('#app-screen').getByText('Afrikaans', { exact: true }).last().boundingBox();
      assert.ok(firstRow.y - (heading.y + heading.height) < 140,
        `the first row follows the search field: ${firstRow.y} after ${heading.y + heading.height}`);
      const dragPicker = async (dy) => {
        const title = await page.locator('#app-screen').getByText('Select App Language', { exact: true }).last().boundingBox();
        await dragVertically(page, title.x + title.width / 2, title.y + title.height / 2, title.y + title.height / 2 + dy, { steps: 40 });
        // The device page's mouse drag can leave the search field focused: its keyboard is put
        // away before the sheet is measured (the sheet stands on the keyboard while it is up).
        if (await page.locator('#keyboard').evaluate((el) => !el.hidden)) {
          await page.locator('#keyboard button[data-key="return"]').click();
          await page.locator('#keyboard').waitFor({ state: 'hidden' });
        }
      };
      // Dragged up, it grows to 0.9 at most; dragged down a little it stays where it was let go.
      await dragPicker(-screen.height * 0.5);
      const tall = await pickerShare();
      assert.ok(Math.abs(tall - 0.9) < 0.02, `the picker grows to 0.9 of the screen: ${tall}`);
      await dragPicker(screen.height * 0.2);
      const lower = await pickerShare();
      assert.ok(Math.abs(lower - 0.7) < 0.03, `the picker rests where it was let go: ${lower}`);
      // Its rows drag it too: up by 0.15 of the screen from 0.7, it rests at 0.85.
      const afrikaans = await page.locator('#app-screen').getByText('Afrikaans', { exact: true }).last().boundingBox();
      await dragVertically(page, afrikaans.x + afrikaans.width / 2, afrikaans.y + afrikaans.height / 2,
        afrikaans.y + afrikaans.height / 2 - screen.height * 0.15, { steps: 40 });
      const byRows = await pickerShare();
      assert.ok(Math.abs(byRows - 0.85) < 0.03, `dragged by a row the picker grows with it: ${byRows}`);
      assert.ok((await screenText(page)).includes('Select App Language'), 'the dragged row did not pick its language');
      await screenshot(page, 'settings-sheet-language-picker.png');
      // The current language only closes the sheet.
      await page.locator('#app-screen').getByText('English', { exact: true }).last().click();
      await waitForTextGone(page, 'Select App Language');

      // The theme picker: a drag handle above its title.
      await tapText(page, 'Theme Mode');
      await waitForText(page, 'Light');
      await page.waitForTimeout(400);
      const themeHandle = await page.evaluate(() => {
        const title = [...document.querySelectorAll('#app-screen [data-type="text"]')]
          .filter((e) => e.offsetParent && e.innerText.trim() === 'Theme Mode').pop().getBoundingClientRect();
        return [...document.querySelectorAll('#app-screen [data-id]')].some((e) => {
          const r = e.getBoundingClientRect();
          return r.width >= 30 && r.width <= 48 && r.height >= 3 && r.height <= 8 && r.bottom <= title.top && title.top - r.bottom < 24;
        });
      });
      assert.ok(themeHandle, 'a drag handle stands above the theme picker\'s title');
      await screenshot(page, 'settings-sheet-theme-picker.png');
      await page.locator('#app-screen').getByText('System', { exact: true }).last().click();
      await waitForTextGone(page, 'Light');

      // The haptics switch: the knob slides and the track's colour changes over 200 ms.
      const track = () => page.evaluate(() => {
        const label = [...document.querySelectorAll('#app-screen [data-type="text"]')]
          .filter((e) => e.offsetParent && e.innerText.trim() === 'Haptic Feedback').pop()?.getBoundingClientRect();
        if (!label) return null;
        const mid = (r) => r.top + r.height / 2;
        const el = [...document.querySelectorAll('#app-screen [data-id]')]
          .filter((e) => e.offsetWidth === 48 && e.offsetHeight === 28 && getComputedStyle(e).borderTopLeftRadius === '14px')
          .find((e) => Math.abs(mid(e.getBoundingClientRect()) - mid(label)) < 30);
        if (!el) return null;
        const cs = getComputedStyle(el);
        return { property: cs.transitionProperty, duration: cs.transitionDuration, paddingLeft: cs.paddingLeft };
      });
      const before = await track();
      assert.ok(before, 'the haptics switch is shown');
      await tapText(page, 'Haptic Feedback');
      let after = before;
      for (let i = 0; i < 30 && after.paddingLeft === before.paddingLeft; i++) {
        await page.waitForTimeout(100);
        after = await track();
      }
      assert.notEqual(after.paddingLeft, before.paddingLeft, 'the knob moved');
      for (const property of ['padding', 'background-color']) {
        const i = after.property.split(', ').findIndex((p) => p === property || (property === 'padding' && p.startsWith('padding')));
        assert.ok(i >= 0, `the track's ${property} is animated: ${after.property}`);
        const durations = after.duration.split(', ');
        assert.equal(durations[i % durations.length], '0.2s', `over 200 ms: ${after.duration}`);
      }
    } finally {
      await s.close();
    }
  });
});
