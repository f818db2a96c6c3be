// The calendar auto-join introduction in `tessivane`: a guest without a connected calendar sends the
// meeting bot from the calendar tab's link sheet; once the link sheet has closed, the introduction shows
// its picture, and its button takes the home screen to the calendar tab. It is offered once.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, screenText, startBackend, tapExactControl, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

async function agreeIfAsked(page) {
  const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
  try {
    await agree.waitFor({ timeout: 4000 });
    await agree.click();
  } catch {
    // asked before
  }
}

// The calendar tab's link sheet (below the calendar providers) sends the bot to the link.
async function sendBot(page, link) {
  await tapExactControl(page, 'Calendar');
  await tapExactControl(page, 'Record by Link');
  await waitForText(page, 'Enter Meeting Link');
  await page.locator('#app-screen textarea, #app-screen input').last().fill(link);
  await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('wrong link'), null, { timeout: 10000 });
  await tapExactControl(page, 'Start Recording');
  await agreeIfAsked(page);
  await waitForTextGone(page, 'Enter Meeting Link', 20000);
}

describe('calendar auto-join introduction', { skip: skip ?? false, timeout: 150000 }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a sent bot introduces the calendar once, and its button opens the calendar tab', async () => {
    const backendUrl = await startBackend(cleanups, [], (data) => writeBackendFlags(data, backendFlags({ is_calendar_enabled: true })));
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    // A note of the user's, so that the home screen shows its tabs.
    await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Launch checklist', 'Release notes and a budget review.');
    await waitForText(page, 'Launch checklist', 20000);

    await sendBot(page, 'https://meet.google.com/kqz-wpth-rvn');
    await waitForText(page, 'Tessivane Auto-Joins Meetings', 20000);
    // The sheet's picture is the calendar drawing, loaded and shown whole.
    const hero = page.locator('#app-screen img[src*="calendar-auto-join-intro-hero.png"]');
    await hero.first().waitFor({ state: 'visible', timeout: 10000 });
    await page.waitForFunction(() => {
      const img = document.querySelector('#app-screen img[src*="calendar-auto-join-intro-hero.png"]');
      return img && img.complete && img.naturalWidth > 0;
    }, null, { timeout: 10000 });
    const box = await hero.first().boundingBox();
    assert.ok(box.width > 100 && box.height > 60, `the picture is ${box.width} × ${box.height}`);
    await page.waitForTimeout(500);
    await screenshot(page, 'calendar-auto-join-intro.png');

    await tapText(page, 'Connect Your Calendar');
    await waitForTextGone(page, 'Tessivane Auto-Joins Meetings');
    await waitForText(page, 'Sync Your Calendar');

    // A second bot in the same run: no introduction again.
    await sendBot(page, 'https://meet.google.com/abc-defg-hij');
    await page.waitForTimeout(3000);
    assert.ok(!(await screenText(page)).includes('Tessivane Auto-Joins Meetings'), 'offered once');
  });
});
