// The interface language in `tessivane` (TESSIVANE_BIN): the device panel's language control
// switches the running app's welcome page into each catalogue language, live, with no restart;
// the guest prompt opened from it follows too. One screenshot per language in test-output/.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, openRealApp } from './lib/real_host.js';

const skip = missingRealHost() ?? missingBrowser();
const l10nDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app/l10n');

// A catalogue's text for a key, taking a missing key from the parent catalogue (pt_BR from pt).
function catalogueText(locale, key) {
  const file = JSON.parse(fs.readFileSync(path.join(l10nDir, `${locale}.json`), 'utf8'));
  if (typeof file[key] === 'string') return file[key];
  if (file['@@parent']) return catalogueText(file['@@parent'], key);
  throw new Error(`${locale}.json has no text for ${key}`);
}

// Texts of the welcome page without placeholders, markers or line breaks (the legal line's
// prefix is one that Brazilian Portuguese words its own way).
const WELCOME_KEYS = ['auth_continueWithApple', 'auth_continueAsGuest', 'auth_welcome_disclaimerPrefix'];
const welcomeText = (locale, key) => catalogueText(locale, key).trim();

// Catalogue locale -> the phone's system language that selects it. English comes after the
// others, so switching back is shown too; Brazilian Portuguese right after European Portuguese.
const LANGUAGES = [
  ['de', 'de-DE'],
  ['es', 'es-ES'],
  ['fr', 'fr-FR'],
  ['it', 'it-IT'],
  ['pt', 'pt-PT'],
  ['nl', 'nl-NL'],
  ['sv', 'sv-SE'],
  ['pl', 'pl-PL'],
  ['cs', 'cs-CZ'],
  ['ro', 'ro-RO'],
  ['is', 'is-IS'],
  ['af', 'af-ZA'],
  ['ru', 'ru-RU'],
  ['uk', 'uk-UA'],
  ['tr', 'tr-TR'],
  ['el', 'el-GR'],
  ['hu', 'hu-HU'],
  ['sr', 'sr-RS'],
  ['zh', 'zh-CN'],
  ['ja', 'ja-JP'],
  ['ko', 'ko-KR'],
  ['vi', 'vi-VN'],
  ['ar', 'ar-SA'],
  ['hi', 'hi-IN'],
  ['te', 'te-IN'],
  ['id', 'id-ID'],
  ['ms', 'ms-MY'],
  ['tl', 'tl-PH'],
  ['en', 'en-GB'],
  ['pt_BR', 'pt-BR'],
];

const RIGHT_TO_LEFT = new Set(['ar']);

const screenText = (page) => page.locator('#app-screen').innerText();

async function waitForTexts(page, texts, timeout = 15000) {
  try {
    await page.waitForFunction((ts) => {
      const shown = document.querySelector('#app-screen')?.innerText ?? '';
      return ts.every((t) => shown.includes(t));
    }, texts, { timeout });
  } catch (e) {
    throw new Error(`expected ${JSON.stringify(texts)}; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
  }
}

describe('interface language in the real host', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the device language switches the welcome page live, in every catalogue language', async () => {
    const { host, page } = await openRealApp(cleanups);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    // The browser's language (English) until the panel says otherwise.
    await waitForTexts(page, WELCOME_KEYS.map((k) => welcomeText('en', k)), 30000);

    for (const [locale, deviceTag] of LANGUAGES) {
      await page.selectOption('#sel-locale', deviceTag);
      const expected = WELCOME_KEYS.map((k) => welcomeText(locale, k));
      await waitForTexts(page, expected);
      // the screen draws in the system language's glyph forms (Han characters differ by language)
      assert.equal(await page.locator('#app-screen').getAttribute('lang'), deviceTag);
      if (locale !== 'en') {
        const shown = await screenText(page);
        for (const k of WELCOME_KEYS) {
          assert.ok(!shown.includes(welcomeText('en', k)), `${locale}: the English "${welcomeText('en', k)}" is still shown`);
        }
      }
      // Arabic lays the page out right to left; every other language left to right.
      const direction = await page.locator('#app-screen').getByText(welcomeText(locale, 'auth_continueAsGuest'), { exact: true })
        .last().evaluate((el) => getComputedStyle(el).direction);
      assert.equal(direction, RIGHT_TO_LEFT.has(locale) ? 'rtl' : 'ltr', `${locale}: text direction`);
      if (locale === 'pt_BR') {
        const european = welcomeText('pt', 'auth_welcome_disclaimerPrefix');
        assert.notEqual(welcomeText('pt_BR', 'auth_welcome_disclaimerPrefix'), european);
        assert.ok(!(await screenText(page)).includes(european), 'pt_BR still shows the European legal line');
      }
      await screenshot(page, `language-${locale}.png`);
    }

    // The guest prompt opened from the page is in the same language.
    await page.locator('#app-screen').getByText(catalogueText('pt_BR', 'auth_continueAsGuest'), { exact: true }).last().click();
    await waitForTexts(page, [catalogueText('pt_BR', 'auth_guestConfirmTitle')]);
    await screenshot(page, 'language-pt_BR-guest-prompt.png');
  });
});
