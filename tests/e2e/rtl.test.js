// Right-to-left layout in `tessivane` (TESSIVANE_BIN): with the phone in Arabic the welcome page
// and the guest prompt opened from it run right to left — text direction, rows laid out from the
// right (a sign-in button's logo on the right of its label) — and switch back live to English.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, openRealApp } from './lib/real_host.js';

const skip = missingRealHost() ?? missingBrowser();
const l10nDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app/l10n');
const catalogue = (locale) => JSON.parse(fs.readFileSync(path.join(l10nDir, `${locale}.json`), 'utf8'));

// Where a text of the screen lies and which way it runs.
async function textBox(page, text) {
  const el = page.locator('#app-screen').getByText(text, { exact: true }).last();
  await el.waitFor({ timeout: 15000 });
  return el.evaluate((node) => {
    const r = node.getBoundingClientRect();
    return { left: r.left, right: r.right, direction: getComputedStyle(node).direction };
  });
}

// The sign-in button holding `label`: where its logo lies against the label.
async function logoSide(page, label) {
  const text = page.locator('#app-screen').getByText(label, { exact: true }).last();
  return text.evaluate((node) => {
    const t = node.getBoundingClientRect();
    for (let box = node.parentElement; box; box = box.parentElement) {
      const logo = [...box.querySelectorAll('img, svg, [style*="background-image"]')].find((e) => !node.contains(e));
      if (logo) {
        const l = logo.getBoundingClientRect();
        return l.left >= t.right - 1 ? 'right' : l.right <= t.left + 1 ? 'left' : 'overlap';
      }
    }
    return 'none';
  });
}

describe('right-to-left layout in the real host', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('Arabic lays the welcome page and the guest prompt out right to left, English left to right', async () => {
    const ar = catalogue('ar');
    const en = catalogue('en');
    const { page } = await openRealApp(cleanups);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });

    await page.selectOption('#sel-locale', 'ar-SA');
    const guest = await textBox(page, ar.auth_continueAsGuest);
    assert.equal(guest.direction, 'rtl');
    assert.equal(await logoSide(page, ar.auth_continueWithGoogle), 'right', 'the logo leads the row from the right');
    await screenshot(page, 'rtl-ar-welcome.png');

    await page.locator('#app-screen').getByText(ar.auth_continueAsGuest, { exact: true }).last().click();
    const title = await textBox(page, ar.auth_guestConfirmTitle);
    assert.equal(title.direction, 'rtl');
    await screenshot(page, 'rtl-ar-guest-prompt.png');

    // Live back to a left-to-right language: the same rows run from the left again.
    await page.selectOption('#sel-locale', 'en-GB');
    assert.equal((await textBox(page, en.auth_guestConfirmTitle)).direction, 'ltr');
    await page.keyboard.press('Escape');
    await page.locator('#app-screen').getByText(en.auth_continueWithGoogle, { exact: true }).last().waitFor({ timeout: 15000 });
    assert.equal(await logoSide(page, en.auth_continueWithGoogle), 'left');
  });
});
