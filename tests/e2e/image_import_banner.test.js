// A photo imported in `tessivane`: the banner "Image uploaded successfully! Your note is being
// processed." comes while the note is being made, never after its finished summary is on screen,
// also when it has to wait behind another banner.
import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, startBackend, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();
const BANNER = 'Image uploaded successfully! Your note is being processed.';

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

describe('a photo imported as a note', { skip: skip ?? false }, () => {
  const cleanups = [];
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-photo-'));
    cleanups.push(async () => fs.rmSync(dir, { recursive: true, force: true }));
    execFileSync('convert', ['-size', '1400x300', 'xc:white', '-font', '/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf',
      '-fill', 'black', '-pointsize', '40', '-annotate', '+40+80',
      'The telescope club observes Jupiter on Friday evening.\nJupiter rises after sunset.', path.join(dir, 'whiteboard.png')]);
    // Over the 20 MB limit of images.
    fs.writeFileSync(path.join(dir, 'too-large.png'), Buffer.alloc(21 * 1048576, 7));
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the upload banner comes while the note is made, never after it is finished', { timeout: 300000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    // Notifications are allowed: the new note opens at once, with no question first.
    await page.evaluate(() => window.tessivane.permissions.set('notification', 'granted'));
    // A first note, so that the list shows its import button.
    await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Garden plan',
      'The garden club plants tomatoes on Saturday near the fence, where the sun is strongest.');
    await waitForText(page, 'Garden plan', 60000);

    // When the banner and the finished summary first show, as the page sees them.
    const watch = () => page.evaluate((banner) => {
      window.__seen = {};
      const started = performance.now();
      clearInterval(window.__watch);
      window.__watch = setInterval(() => {
        const text = document.querySelector('#app-screen')?.innerText ?? '';
        const now = performance.now() - started;
        if (text.includes(banner) && window.__seen.banner === undefined) window.__seen.banner = now;
        if (/Jupiter/.test(text) && text.includes('Does everything look good?') && window.__seen.finished === undefined) {
          window.__seen.finished = now;
        }
      }, 20);
    }, BANNER);
    const pickImage = async (name) => {
      await page.locator('#app-screen [data-id]', { hasText: /^Import$/ }).last().click();
      await waitForText(page, 'Create New Note');
      await page.locator('#app-screen [data-id]', { hasText: 'Image' }).last().click();
      await waitForText(page, 'Choose from your photo library');
      await page.locator('#app-screen [data-id]', { hasText: 'Choose from your photo library' }).last().click();
      const picker = page.locator('[data-system="picker"] input[type=file]');
      await picker.waitFor({ state: 'attached', timeout: 15000 });
      await picker.setInputFiles(path.join(dir, name));
    };
    const agreeIfAsked = async () => {
      const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
      if (await agree.waitFor({ timeout: 5000 }).then(() => true, () => false)) await agree.click();
    };
    const back = async () => {
      await page.locator('#app-screen span[style*="caret-left.svg"]').first().click();
      await waitForText(page, 'Garden plan');
    };

    // On its own: the banner comes at once, before the note is finished.
    await watch();
    await pickImage('whiteboard.png');
    await agreeIfAsked();
    await waitForText(page, BANNER, 60000);
    await screenshot(page, 'image-import-banner.png');
    await page.waitForFunction(() => window.__seen.finished !== undefined, null, { timeout: 120000 });
    let seen = await page.evaluate(() => window.__seen);
    assert.ok(seen.banner <= seen.finished, `the banner at ${Math.round(seen.banner)} ms, the finished note at ${Math.round(seen.finished)} ms`);
    await page.waitForTimeout(4500);  // the banner's time
    await back();

    // Behind another banner (a photo too large, picked just before): once the note is finished,
    // the banner that waited does not come.
    await pickImage('too-large.png');
    await waitForText(page, 'Image file is too large.');
    await watch();
    await pickImage('whiteboard.png');
    await page.waitForFunction(() => window.__seen.finished !== undefined, null, { timeout: 120000 });
    await page.waitForTimeout(5000);  // longer than the other banner's time
    seen = await page.evaluate(() => window.__seen);
    console.log(`behind another banner: ${JSON.stringify(seen)}`);
    await screenshot(page, 'image-import-behind-another.png');
    assert.ok(seen.banner === undefined || seen.banner <= seen.finished,
      `the banner at ${Math.round(seen.banner)} ms, the finished note at ${Math.round(seen.finished)} ms`);
  });
});
