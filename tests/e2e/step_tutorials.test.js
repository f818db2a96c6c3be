// The step tutorials in `tessivane`: the watch, voice memo and share tutorials, each with its
// pictures and numbered steps, and the round back button that closes them.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { belowStatusBar, openAppAsGuest, screenText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

const openLink = (page, url) => page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);

async function shot(page, name) {
  await page.waitForTimeout(600);
  await screenshot(page, name);
}

// The tutorial's back button starts below the status bar.
async function backBelowStatusBar(page) {
  const back = page.locator('#app-screen span[style*="arrow-left.svg"], #app-screen span[style*="caret-left.svg"]').last();
  const gap = await belowStatusBar(page, back);
  assert.ok(gap >= 0, `the back button is drawn ${-gap} px under the status bar`);
}

const picture = (page, name) => page.locator(`#app-screen img[src*="${name}"]`).first();

describe('step tutorials in the real host', { skip: skip ?? false, timeout: 180000 }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the watch, voice memo and share tutorials show their pictures and steps', async () => {
    const { page } = await openAppAsGuest(cleanups);
    await waitForText(page, 'Create Your First Summary');

    await openLink(page, 'tessivane://navigate?route=apple-watch-tutorial');
    await waitForText(page, 'Record on Apple Watch');
    await waitForText(page, 'Step 4');
    await picture(page, 'apple_watch_tutorial_hero').waitFor({ state: 'visible', timeout: 15000 });
    await shot(page, 'tutorial-apple-watch.png');
    await backBelowStatusBar(page);
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await waitForTextGone(page, 'Record on Apple Watch');

    await openLink(page, 'tessivane://navigate?route=voice-memo-tutorial');
    await waitForText(page, 'Importing Voice Memos');
    await picture(page, 'voice_memo_step_1').waitFor({ state: 'visible', timeout: 15000 });
    assert.ok((await screenText(page)).includes('Swipe left'));
    await shot(page, 'tutorial-voice-memo.png');
    await backBelowStatusBar(page);
    await page.locator('#app-screen span[style*="arrow-left.svg"], #app-screen span[style*="caret-left.svg"]').last().click();
    await waitForTextGone(page, 'Importing Voice Memos');

    await openLink(page, 'tessivane://navigate?route=share-from-telegram-tutorial');
    await waitForText(page, 'Share From Telegram');
    await waitForText(page, 'Import your files & documents straight from Telegram with these steps.');
    await picture(page, 'share_telegram_hero').waitFor({ state: 'visible', timeout: 15000 });
    await shot(page, 'tutorial-share-telegram.png');
    await backBelowStatusBar(page);
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await waitForTextGone(page, 'Share From Telegram');
  });
});
