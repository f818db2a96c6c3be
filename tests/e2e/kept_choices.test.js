// What the user chose and what the app answers in `tessivane` (TESSIVANE_BIN), as the user meets
// it: Haptic Feedback switched off in Settings stays off after the app is started again, before
// Settings is opened; and the note-creation limit's dialog reads entirely in the interface
// language (German here), its body included.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, startBackend, tapText, waitForText, waitForTextGone } from './lib/app_page.js';
import { openSettings, continueAsGuest } from './lib/settings_sheet.js';

const skip = missingRealHost() ?? missingBrowser();
const catalogue = (locale) => JSON.parse(fs.readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app/l10n', `${locale}.json`), 'utf8'));

// The haptic lines the device page logged so far.
const haptics = (page) => page.evaluate(() => window.tessivane.log.filter((l) => l.text.startsWith('haptic:')).length);

// The first-use call to action "Summarize your meeting" (its picker opens), and the tap above a
// sheet that closes it.
async function tapUseCase(page) {
  await tapText(page, 'Summarize your meeting');
  await waitForText(page, 'Record live');
}
async function dismissSheet(page) {
  const box = await page.locator('#app-screen').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 90);
  await waitForTextGone(page, 'Record live');
}

async function waitUntil(what, check, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('kept choices in tessivane', { skip: skip ?? false }, () => {
  test('haptics switched off stay off after a restart', { timeout: 120000 }, async (t) => {
    // The first-use state with its use cases, whose call to action gives a haptic.
    const first = await startRealHost({
      prepare: (dataDir) => writeBackendFlags(path.join(dataDir, 'backend'), backendFlags({ home_empty_state_variant_v2: 'with_use_cases' })),
    });
    const browser = await launch();
    let second = null;
    t.after(async () => {
      await browser.close();
      if (second) await second.stop();
      else await first.stop();
    });
    const page = browser.page;
    await page.goto(first.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await continueAsGuest(page);
    await waitForText(page, 'What do you want to summarize?');
    // With haptics on, a use case's call to action is felt.
    const before = await haptics(page);
    await tapUseCase(page);
    await waitUntil('a haptic of the tap', async () => (await haptics(page)) > before);
    await dismissSheet(page);

    await openSettings(page);
    await tapText(page, 'General');
    await waitForText(page, 'Haptic Feedback');
    await tapText(page, 'Haptic Feedback');
    const prefsFile = path.join(first.dataDir, 'app', 'shared_preferences.json');
    await waitUntil('"haptics_enabled": false stored', () => {
      try {
        return JSON.parse(fs.readFileSync(prefsFile, 'utf8')).haptics_enabled === false;
      } catch {
        return false;
      }
    });

    // Started again on the same data: the first screen already goes without haptics.
    await first.stop({ keepData: true });
    second = await startRealHost({ dataDir: first.dataDir });
    await page.goto(second.url);
    await waitForText(page, 'What do you want to summarize?', 30000);
    await page.waitForTimeout(1500);
    await screenshot(page, 'kept-home-after-restart.png');
    const afterRestart = await haptics(page);
    await tapUseCase(page);
    await page.waitForTimeout(800);
    await screenshot(page, 'kept-haptics-off-after-restart.png');
    assert.equal(await haptics(page), afterRestart, 'no haptic after the restart');
  });

  test('the creation-limit dialog reads in German, its message included', { timeout: 150000 }, async () => {
    const cleanups = [];
    try {
      const rate = { value: true, payload: { daily_max_notes: 1, velocity_max_notes: 50, velocity_window_minutes: 10 } };
      const backendUrl = await startBackend(cleanups, [], (data) => writeBackendFlags(data, backendFlags({ 'note-creation-rate-limits': rate })));
      const { host, page } = await guestApp(cleanups, backendUrl);
      await waitForText(page, 'Create Your First Summary');
      // Today's one note.
      await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Soil and seasons', 'Soil keeps the seasons. '.repeat(20));
      await waitForText(page, 'Soil and seasons', 30000);
      // The phone's language becomes German; a creation option then meets the limit.
      const de = catalogue('de');
      await page.selectOption('#sel-locale', 'de-DE');
      await waitForText(page, de.homeTab_notes);
      await page.locator('#app-screen [data-id]', { hasText: new RegExp(`^${de.record_button_import_label}$`) }).last().click();
      await waitForText(page, de.import_createNewNote);
      await page.locator('#app-screen [data-id]', { hasText: de.import_liveMeeting }).last().click();
      await waitForText(page, de.noteLimit_reached_title, 20000);
      const body = de.noteLimit_reachedDaily_message.replace('{limit}', '1');
      await waitForText(page, body);
      const en = catalogue('en');
      const shown = await page.locator('#app-screen').innerText();
      assert.ok(!shown.includes(en.noteLimit_reachedDaily_message.replace('{limit}', '1')), 'no English body');
      await screenshot(page, 'kept-limit-dialog-german.png');
    } finally {
      for (const c of cleanups.reverse()) await c();
    }
  });
});
