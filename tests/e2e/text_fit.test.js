// Every translated text of the welcome page and the e-mail sign-in dialog is fully visible at every
// text size the device page offers (App caps the scale at 1.3), in every language of the device
// page that App translates: no text cut or ellipsised, and the welcome page fits without scrolling.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { session, welcomeShown } from './lib/signin_session.js';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const l10nDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app/l10n');
const translated = (language, key) =>
  JSON.parse(fs.readFileSync(path.join(l10nDir, `${language.split('-')[0]}.json`), 'utf8'))[key];

const skip = missingRealHost() ?? missingBrowser();
const LANGUAGES = ['en-US', 'de-DE', 'es-ES', 'fr-FR', 'it-IT', 'pt-PT', 'nl-NL'];
const SCALES = ['0.85', '1', '1.15', '1.3', '2'];

// Texts of the phone screen whose content does not fit their box, and scroll views that scroll.
function overflowOnScreen() {
  const screen = document.querySelector('#app-screen');
  const cut = [];
  for (const el of screen.querySelectorAll('[data-type="text"]')) {
    if (!el.offsetParent || !el.innerText.trim()) continue;
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 4) cut.push(el.innerText.trim());
  }
  // A field's hint, drawn at its placeholder size.
  const ctx = document.createElement('canvas').getContext('2d');
  for (const el of screen.querySelectorAll('input[data-type="input"]')) {
    if (!el.offsetParent || !el.placeholder) continue;
    const style = getComputedStyle(el);
    const hint = getComputedStyle(el, '::placeholder');
    ctx.font = `${hint.fontStyle} ${hint.fontWeight} ${hint.fontSize} ${hint.fontFamily}`;
    const available = el.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0');
    if (ctx.measureText(el.placeholder).width > available + 1) cut.push(el.placeholder);
  }
  const scrolling = [...screen.querySelectorAll('[data-type="scroll"]')]
    .filter((el) => el.offsetParent && el.scrollHeight > el.clientHeight + 1).length;
  return { cut, scrolling };
}

// The overflow once the screen has settled (the same answer twice, 300 ms apart).
async function settledOverflow(page) {
  let last = null;
  for (let i = 0; i < 10; i++) {
    await page.waitForTimeout(300);
    const now = JSON.stringify(await page.evaluate(overflowOnScreen));
    if (now === last) return JSON.parse(now);
    last = now;
  }
  return JSON.parse(last);
}

describe('translated texts fit', { skip: skip ?? false }, () => {
  test('welcome page and e-mail dialog in every language at every text size', async () => {
    const s = await session();
    const faults = [];
    try {
      assert.ok(await welcomeShown(s.page));
      for (const language of LANGUAGES) {
        await s.page.selectOption('#sel-locale', language);
        for (const scale of SCALES) {
          await s.page.selectOption('#sel-text-scale', scale);
          const welcome = await settledOverflow(s.page);
          if (welcome.cut.length) faults.push(`${language} ${scale} welcome: cut ${JSON.stringify(welcome.cut)}`);
          if (welcome.scrolling) faults.push(`${language} ${scale} welcome: needs scrolling`);
          if (welcome.cut.length || welcome.scrolling) await screenshot(s.page, `text-fit-${language}-${scale}-welcome.png`);
        }
        // The e-mail dialog at the largest size.
        await s.page.selectOption('#sel-text-scale', '1.3');
        await s.page.waitForTimeout(300);
        await s.page.locator('#app-screen').getByText(translated(language, 'auth_continueWithEmail'), { exact: true }).last().click();
        await s.page.locator('#app-screen input[data-id]').first().waitFor();
        const dialog = await settledOverflow(s.page);
        if (dialog.cut.length) faults.push(`${language} e-mail dialog: cut ${JSON.stringify(dialog.cut)}`);
        await screenshot(s.page, `text-fit-${language}-email-dialog.png`);
        const screen = await s.page.locator('#app-screen').boundingBox();
        await s.page.mouse.click(screen.x + 15, screen.y + 140);
        await s.page.locator('#app-screen input[data-id]').first().waitFor({ state: 'detached', timeout: 5000 });
      }
      await s.page.selectOption('#sel-locale', 'de-DE');
      await s.page.selectOption('#sel-text-scale', '1.3');
      await s.page.waitForTimeout(500);
      await screenshot(s.page, 'text-fit-de-1.3-welcome.png');
      assert.deepEqual(faults, []);
    } finally {
      await s.close();
    }
  });
});
