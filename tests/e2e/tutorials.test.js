// The story tutorials and the second-note funnel in `tessivane`: the widget tutorial from the
// settings' Tutorials row, stepped through to its end; the phone-call and online-meeting
// tutorials from their links; and the funnel from the home card of a user with one note.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, openAppAsGuest, screenText, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// A tap on the story's right (forward) or left (back) half, below its bars.
async function tapStory(page, side) {
  await page.evaluate(() => window.scrollTo(0, 0));
  const box = await page.locator('#app-screen').boundingBox();
  await page.mouse.click(box.x + box.width * (side === 'left' ? 0.2 : 0.8), box.y + box.height * 0.55);
}

// Waits until the story page with `words` stands still inside the screen. Every page of a story is
// in the page at once, side by side, so its text is there before it slides in; and a tap while the
// story itself still slides in from the side lands left of where it was aimed.
async function waitForStoryPage(page, words, timeout = 15000) {
  await page.evaluate(() => { window.storyPageAt = undefined; });
  await page.waitForFunction((w) => {
    const screen = document.querySelector('#app-screen');
    const s = screen.getBoundingClientRect();
    const holders = [...screen.querySelectorAll('*')].filter((e) => e.textContent.includes(w));
    if (holders.length === 0) return false;
    const el = holders.reduce((a, b) => (b.textContent.length < a.textContent.length ? b : a));
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.left < s.left - 1 || r.right > s.right + 1) return false;
    const at = `${Math.round(r.left)},${Math.round(r.top)}`;
    const still = window.storyPageAt === at;
    window.storyPageAt = at;
    return still;
  }, words, { timeout, polling: 100 });
}

async function shot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForTimeout(300);
  await screenshot(page, name);
}

const openLink = (page, url) => page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);

describe('story tutorials and the second-note funnel in the real host', { skip: skip ?? false, timeout: 240000 }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('each tutorial steps through, and the funnel opens from the home card', async () => {
    const { backendUrl, host, page } = await openAppAsGuest(cleanups);
    await waitForText(page, 'Create Your First Summary');

    // The widget tutorial: the overview's tabs, then the lock-screen steps to the end.
    await page.locator('#app-screen span[style*="gear.svg"]').first().click();
    await page.locator('#app-screen').getByText('Tutorials', { exact: true }).last().click();
    await waitForText(page, 'Record on Apple Watch');  // the settings' list of tutorials
    await tapText(page, 'Add Widget');
    await tapText(page, 'Lock Screen');
    await page.waitForTimeout(500);
    await shot(page, 'tutorial-widget-overview.png');
    await tapText(page, 'Add Widget');
    await waitForStoryPage(page, 'Go to Lock Screen, then press and hold on an empty space.');
    const lockSteps = ['Customize', 'Add Widgets', 'from the list.', 'the Widget.', 'top-right corner'];
    for (const [i, words] of lockSteps.entries()) {
      await tapStory(page, 'right');
      await waitForStoryPage(page, words);
      if (i === 2) {
        await page.waitForTimeout(400);
        await shot(page, 'tutorial-widget-steps.png');
      }
    }
    // Back one page with the left half, forward again, then past the last page.
    await tapStory(page, 'left');
    await waitForStoryPage(page, 'Tap or drag');
    await tapStory(page, 'right');
    await waitForStoryPage(page, 'top-right corner');
    await tapStory(page, 'right');
    await waitForTextGone(page, 'top-right corner');
    await waitForText(page, 'Add Widget');

    // The phone-call tutorial opens on its introduction.
    await openLink(page, 'tessivane://navigate?route=phone-call-tutorial');
    await waitForStoryPage(page, 'Record the call from your Phone app');
    await shot(page, 'tutorial-phone-call-intro.png');
    await tapStory(page, 'right');
    await waitForStoryPage(page, 'tap the recording icon');
    await page.waitForTimeout(400);
    await shot(page, 'tutorial-phone-call-step.png');
    await page.locator('#app-screen span[style*="x.svg"]').last().click();
    await waitForTextGone(page, 'tap the recording icon');

    // The online-meeting tutorial plays on by itself.
    await openLink(page, 'tessivane://navigate?route=online-meeting-tutorial');
    await waitForText(page, 'Start Recording');
    await waitForText(page, 'directed to', 9000);
    await page.waitForTimeout(400);
    await shot(page, 'tutorial-online-meeting.png');
    await page.locator('#app-screen span[style*="x.svg"]').last().click();
    await waitForTextGone(page, 'directed to');
    await openLink(page, 'tessivane://navigate?route=home');

    // One note of the user's own: the card invites a second, and its funnel ends in the new-note sheet.
    const token = await appIdToken(host, backendUrl);
    assert.ok(await createTextNote(backendUrl, token, 'Kitchen plans', 'We chose the oak worktop and the tiles. '.repeat(30)));
    await waitForText(page, 'Kitchen plans', 60000);
    await waitForText(page, 'Make this a habit');
    await shot(page, 'second-note-card.png');
    await tapText(page, 'Make this a habit');
    await waitForText(page, 'Tessivane works better with more context');
    await page.waitForTimeout(400);
    await shot(page, 'second-note-funnel-1.png');
    await tapText(page, 'Next');
    await waitForText(page, 'Your notes become your library');
    await tapText(page, 'Next');
    await waitForText(page, 'Your library becomes your assistant');
    await page.waitForTimeout(400);
    await shot(page, 'second-note-funnel-3.png');
    await tapText(page, 'Create New Note');
    await waitForTextGone(page, 'Your library becomes your assistant');
    await waitForText(page, 'Audio file');
    await page.waitForTimeout(600);
    await shot(page, 'second-note-new-note-sheet.png');
  });
});
