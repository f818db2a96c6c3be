// The settings pages in German and Russian at the largest text size the app draws, in `tessivane`:
// no word of a label is broken across lines (a label whose word cannot stand beside its value
// takes the value under it). Then the dark theme chosen in the app on a light device: the General
// and Summary Preferences sheets, the summary-language picker and their row icons are drawn dark,
// with nothing white behind their rounded corners.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { session, screenText } from './lib/signin_session.js';
import { tapText, waitForText, waitForTextGone } from './lib/app_page.js';
import { continueAsGuest, openSettings, closeTopSheet } from './lib/settings_sheet.js';

const skip = missingRealHost() ?? missingBrowser();
const l10nDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app/l10n');
const catalogue = (language) => JSON.parse(fs.readFileSync(path.join(l10nDir, `${language}.json`), 'utf8'));

async function typeInto(page, text) {
  const field = page.locator('#app-screen input[data-id], #app-screen textarea[data-id]').last();
  await field.waitFor();
  await field.click();
  await page.keyboard.type(text);
}

// The texts on screen drawn with a line break between two letters of one word.
const brokenWords = (page) => page.evaluate(() => {
  const out = [];
  for (const el of document.querySelectorAll('#app-screen [data-type="text"]')) {
    if (!el.offsetParent) continue;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const t = n.textContent;
      let top = null;
      for (let i = 0; i < t.length; i++) {
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + 1);
        const box = r.getClientRects()[0];
        if (!box) continue;
        if (top !== null && box.top > top + 2 && /\p{L}/u.test(t[i]) && /\p{L}/u.test(t[i - 1] ?? '')) {
          out.push(`${t.slice(0, i)}|${t.slice(i)}`);
          break;
        }
        top = box.top;
      }
    }
  }
  return out;
});

// Boxes of at least 30 × 30 points on the phone's screen filled white (or nearly).
const whiteBoxes = (page) => page.evaluate(() => [...document.querySelectorAll('#app-screen *')].filter((el) => {
  const r = el.getBoundingClientRect();
  if (r.width < 30 || r.height < 30 || !el.offsetParent) return false;
  const m = /rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/.exec(getComputedStyle(el).backgroundColor);
  return m && (m[4] === undefined || Number(m[4]) > 0.5) && [m[1], m[2], m[3]].every((v) => Number(v) > 230);
}).map((el) => `${el.tagName} ${Math.round(el.getBoundingClientRect().width)}x${Math.round(el.getBoundingClientRect().height)}`));

describe('settings pages', { skip: skip ?? false }, () => {
  test('German and Russian at the largest text size, then the dark theme', { timeout: 240000 }, async () => {
    const s = await session({ is_output_language_enabled: true });
    const page = s.page;
    const faults = [];
    try {
      await continueAsGuest(page);
      await openSettings(page);
      await page.selectOption('#sel-text-scale', '1.3');
      let current = catalogue('en');
      for (const [language, search, name] of [['de', 'deu', 'Deutsch'], ['ru', 'рус', 'Русский']]) {
        await tapText(page, current.settings_general_tile);
        await waitForText(page, current.language);
        await tapText(page, current.language);
        await waitForText(page, current.selectLanguage);
        await typeInto(page, search);
        await tapText(page, name);
        current = catalogue(language);
        await waitForText(page, current.language);
        await page.waitForTimeout(600);
        await screenshot(page, `settings-fit-${language}-general.png`);
        for (const b of await brokenWords(page)) faults.push(`${language} General: ${b}`);
        await closeTopSheet(page);
        await tapText(page, current.settings_summaryPreferences_tile);
        await waitForText(page, current.output_language_title);
        await page.waitForTimeout(600);
        await screenshot(page, `settings-fit-${language}-summary-preferences.png`);
        for (const b of await brokenWords(page)) faults.push(`${language} Summary Preferences: ${b}`);
        await closeTopSheet(page);
        await waitForTextGone(page, current.output_language_title);
        for (const b of await brokenWords(page)) faults.push(`${language} Settings: ${b}`);
        await screenshot(page, `settings-fit-${language}-settings.png`);
      }
      assert.deepEqual(faults, []);

      // Back to English at the usual size, and the dark theme chosen in the app.
      await page.selectOption('#sel-text-scale', '1');
      await tapText(page, current.settings_general_tile);
      await waitForText(page, current.language);
      await tapText(page, current.language);
      await typeInto(page, 'engl');
      await tapText(page, 'English');
      await waitForText(page, 'App Language');
      await tapText(page, 'Theme Mode');
      await waitForText(page, 'Dark');
      await tapText(page, 'Dark');
      await waitForTextGone(page, 'System');
      await page.waitForTimeout(800);
      await screenshot(page, 'settings-fit-dark-general.png');
      assert.deepEqual(await whiteBoxes(page), [], 'General in the dark theme');
      await tapText(page, 'Theme Mode');
      await waitForText(page, 'System');
      await page.waitForTimeout(600);
      await screenshot(page, 'settings-fit-dark-theme-picker.png');
      assert.deepEqual(await whiteBoxes(page), [], 'the theme picker in the dark theme');
      await page.locator('#app-screen').getByText('Dark', { exact: true }).last().click();
      await waitForTextGone(page, 'System');
      await closeTopSheet(page);
      if (!(await screenText(page)).includes('Summary Preferences')) await openSettings(page);
      await page.locator('#app-screen').getByText('Summary Preferences', { exact: true }).first().click();
      await waitForText(page, 'Summary Language');
      await page.waitForTimeout(800);
      await screenshot(page, 'settings-fit-dark-summary-preferences.png');
      assert.deepEqual(await whiteBoxes(page), [], 'Summary Preferences in the dark theme');
      await tapText(page, 'Summary Language');
      await waitForText(page, 'Select Summary Language');
      await page.waitForTimeout(800);
      await screenshot(page, 'settings-fit-dark-summary-language.png');
      assert.deepEqual(await whiteBoxes(page), [], 'the summary-language picker in the dark theme');
    } finally {
      await s.close();
    }
  });
});
