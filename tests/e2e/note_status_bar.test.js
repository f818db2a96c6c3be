// The status bar over the note page, in `tessivane` against a stand-alone local back end: in dark
// mode its clock is drawn in light ink over the page's dark top, and in dark ink over the light top
// in light mode; with the app's own theme set to Dark, a device page that connects again (reloaded)
// still draws it light.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { openTextNoteAsGuest, tapText, waitForText } from './lib/app_page.js';
import { openSettings } from './lib/settings_sheet.js';

const skip = missingRealHost() ?? missingBrowser();

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

// Perceived brightness (0 to 255) of a CSS colour.
const brightness = (css) => {
  const [r, g, b] = css.match(/[\d.]+/g).map(Number);
  return 0.299 * r + 0.587 * g + 0.114 * b;
};

// The clock's ink and the page's colour under it (the phone screen's topmost painted box there).
async function clockOnPage(page) {
  return page.evaluate(() => {
    const clock = document.querySelector('#clock');
    const r = clock.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const screen = document.querySelector('#app-screen');
    let ground = null;
    for (const el of document.elementsFromPoint(x, y)) {
      if (!screen.contains(el)) continue;
      for (let e = el; e && ground === null; e = e === screen ? null : e.parentElement) {
        const bg = getComputedStyle(e).backgroundColor;
        if (bg && bg !== 'rgba(0, 0, 0, 0)' && bg !== 'transparent') ground = bg;
      }
      if (ground) break;
    }
    return { ink: getComputedStyle(clock).color, ground: ground ?? getComputedStyle(screen).backgroundColor };
  });
}

describe('the status bar over the note page', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('its clock stands out from the page in dark and in light mode', { timeout: 120000 }, async () => {
    const { page } = await openTextNoteAsGuest(cleanups, 'Kitchen quote',
      'The kitchen quote came in at four thousand euros. Ana will compare it with the second offer by Friday.');
    for (const dark of [true, false]) {
      if (dark) await page.check('#chk-dark');
      else await page.uncheck('#chk-dark');
      await page.waitForTimeout(800);
      await screenshot(page, `note-status-bar-${dark ? 'dark' : 'light'}.png`);
      const seen = await clockOnPage(page);
      const gap = Math.abs(brightness(seen.ink) - brightness(seen.ground));
      assert.ok(gap > 120, `${dark ? 'dark' : 'light'} mode: the clock ${seen.ink} on ${seen.ground}`);
      // Scrolled, with the header gone under the page's bar.
      const scroller = page.locator('#app-screen [data-type="scroll"]', { hasText: 'Does everything look good?' }).last();
      const box = await scroller.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 300);
      await page.waitForTimeout(800);
      await screenshot(page, `note-status-bar-${dark ? 'dark' : 'light'}-scrolled.png`);
      const scrolled = await clockOnPage(page);
      assert.ok(Math.abs(brightness(scrolled.ink) - brightness(scrolled.ground)) > 120,
        `${dark ? 'dark' : 'light'} mode, scrolled: the clock ${scrolled.ink} on ${scrolled.ground}`);
      await page.mouse.wheel(0, -600);
      await page.waitForTimeout(500);
    }
  });

  test('with the app set to Dark, a device page that connects again draws the clock light', { timeout: 120000 }, async () => {
    const { page } = await openTextNoteAsGuest(cleanups, 'Kitchen quote',
      'The kitchen quote came in at four thousand euros. Ana will compare it with the second offer by Friday.');
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await page.waitForTimeout(800);
    await openSettings(page);
    await tapText(page, 'General');
    await tapText(page, 'Theme Mode');
    await tapText(page, 'Dark');
    await page.waitForTimeout(800);
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://navigate?route=home' }));
    await page.waitForTimeout(1000);
    await tapText(page, 'Kitchen quote');
    await waitForText(page, 'Does everything look good?');
    await page.waitForTimeout(800);
    for (const when of ['before', 'after']) {
      if (when === 'after') {
        await page.reload();
        await waitForText(page, 'Does everything look good?');
        await page.waitForTimeout(1000);
      }
      await screenshot(page, `note-status-bar-app-dark-${when}-reload.png`);
      const seen = await clockOnPage(page);
      assert.ok(Math.abs(brightness(seen.ink) - brightness(seen.ground)) > 120, `${when} the reload: the clock ${seen.ink} on ${seen.ground}`);
    }
  });
});
