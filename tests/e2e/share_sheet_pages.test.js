// The "Share This Note" sheet's two pages in `tessivane` against a stand-alone local back end: on
// "Add Email Address" the sheet's height follows the invitation page over a quarter of a second
// (no jump), and the keyboard rises only once the page has slid in, for its e-mail field.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, startBackend, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();
const content = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
  + 'write the release notes for the store and review the budget with the finance team before Friday.';
const onTop = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last();

describe('the share sheet\'s pages', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the sheet grows or shrinks to the invitation page gradually and its field is focused once it is in', { timeout: 180000 }, async () => {
    const backendUrl = await startBackend(cleanups, [], (data) => {
      fs.writeFileSync(path.join(data, 'flags.json'), JSON.stringify(backendFlags({ is_share_to_web_enabled: true })));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Quarter goals', content);
    await waitForText(page, 'Quarter goals', 60000);
    await tapText(page, 'Quarter goals');
    await waitForText(page, 'Does everything look good?', 60000);
    await page.locator('#app-screen [aria-label="Share/Export"]').last().click();
    await onTop(page, 'Share This Note').waitFor({ timeout: 10000 });
    await page.waitForTimeout(400);
    await onTop(page, 'Share This Note').click();
    await onTop(page, 'Add Email Address').waitFor({ timeout: 10000 });
    await page.waitForTimeout(600);
    await screenshot(page, 'share-sheet-main.png');

    // Every animation frame from the tap on: the sheet box's height and whether the keyboard is up.
    await page.evaluate(() => {
      // The sheet: the box with curved top corners around the access options.
      const option = [...document.querySelectorAll('#app-screen *')].find((e) => e.textContent === 'Anyone with the Link');
      let box = option;
      while (box && getComputedStyle(box).borderTopLeftRadius !== '20px') box = box.parentElement;
      if (!box) throw new Error('no sheet around the options');
      const start = performance.now();
      window.__sheetFrames = [];
      const sample = () => {
        // The pages' height: the sheet without the keyboard's room under them.
        const h = box.getBoundingClientRect().height - parseFloat(getComputedStyle(box).paddingBottom || '0');
        window.__sheetFrames.push({ t: performance.now() - start, h,
          keyboard: !document.getElementById('keyboard').hidden });
        if (performance.now() - start < 1500) requestAnimationFrame(sample);
      };
      window.__startSheetFrames = () => requestAnimationFrame(sample);
    });
    await page.evaluate(() => window.__startSheetFrames());
    await onTop(page, 'Add Email Address').click();
    await page.waitForTimeout(120);
    await screenshot(page, 'share-sheet-changing.png');
    await page.waitForTimeout(1500);
    await screenshot(page, 'share-sheet-invite.png');
    const frames = await page.evaluate(() => window.__sheetFrames);
    const first = frames[0].h;
    const last = frames[frames.length - 1].h;
    assert.ok(Math.abs(first - last) > 40, `the two pages differ in height: ${first} → ${last}`);
    // A jump has no frame between the two heights; how many frames a change of 250 ms shows
    // depends on how busy the machine is (two on two loaded cores), so one is enough.
    const between = frames.filter((f) => Math.abs(f.h - first) > 4 && Math.abs(f.h - last) > 4);
    assert.ok(between.length >= 1, `the height passes through the heights between: ${JSON.stringify(frames.map((f) => Math.round(f.h)))}`);
    // The keyboard rises for the e-mail field only once the page is in, not with the tap.
    const up = frames.find((f) => f.keyboard);
    assert.ok(up, 'the keyboard rose');
    assert.ok(up.t > 200, `the keyboard rose ${Math.round(up.t)} ms after the tap`);
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'INPUT');
  });
});
