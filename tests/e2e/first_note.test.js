// A guest's very first note, failed through nobody's fault (a 12-second recording in which only
// "Hi there." was heard), in `tessivane` (TESSIVANE_BIN): its page is "Your First Note" with the
// recording's player card inset from the screen's sides, and its top bar has the note's options
// menu, from which the note is deleted at once (the failed note's title takes no gestures). The bar's
// title shows only once the page has scrolled past its header.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { waitForScreen } from './lib/host_restart.js';
import { startRealHost } from './lib/real_host.js';
import { missingSeedTool, onlyUser, seedRecording, spokenRecording } from './lib/recorded_note.js';
import { session, skip, waitFor } from './lib/recording_flow.js';
import { tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const opacity = (loc) => loc.evaluate((el) => {
  let o = 1;
  for (let e = el; e && e.id !== 'app-screen'; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
  return o;
});

describe('a failed first note', { skip: skip ?? missingSeedTool() ?? false }, () => {
  test('its page has the options menu in the bar, a title that waits for the scroll and an inset player', { timeout: 120000 }, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-first-note-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const recording = spokenRecording(dir, [[1, 'Hi there.']], { total: 12 });

    // The guest signs in; the host stops; the recording is stored as the guest's one note.
    const first = await session(t);
    await first.host.stop({ keepData: true });
    const dataDir = first.host.dataDir;
    await seedRecording(dataDir, onlyUser(dataDir), recording);
    const host = await startRealHost({ dataDir });
    t.after(() => host.stop());
    const { page } = first;
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForScreen(page, 'Your First Note', 30000);
    await tapText(page, 'Your First Note');
    await waitForText(page, 'Congrats on your first note!', 30000);

    // The top bar: the back caret, the title (not shown at rest) and the options menu.
    const bar = page.locator('#app-screen [data-type="flex"]')
      .filter({ has: page.locator('span[style*="caret-left.svg"]') })
      .filter({ has: page.locator('[aria-label="Note options"]') }).last();
    await bar.waitFor({ timeout: 10000 });
    const barTitle = bar.locator('[data-type="text"]', { hasText: /^Your First Note$/ });
    assert.equal(await barTitle.count(), 1, 'the bar holds the title');
    await waitFor(async () => (await opacity(barTitle)) < 0.05, 'the bar title is hidden at the top', 5000);

    // The bar spans the screen: back at its start, the options at its end.
    const screen = await page.locator('#app-screen').boundingBox();
    const back = await bar.locator('span[style*="caret-left.svg"]').boundingBox();
    const options = await bar.locator('[aria-label="Note options"]').boundingBox();
    assert.ok(back.x - screen.x < 40, `the back button starts the bar: ${back.x - screen.x}`);
    assert.ok(screen.x + screen.width - (options.x + options.width) < 40,
      `the options end the bar: ${screen.x + screen.width - (options.x + options.width)}`);

    // The player card of the recording stands 16 points from the screen's sides.
    await page.locator('#app-screen').getByText('00:12').last().waitFor({ timeout: 15000 });
    const card = await page.locator('#app-screen').getByText('00:12').last().evaluate((el) => {
      for (let e = el; e; e = e.parentElement) {
        if (getComputedStyle(e).borderTopLeftRadius === '16px') {
          const r = e.getBoundingClientRect();
          return { left: r.left, right: r.right };
        }
      }
      return null;
    });
    assert.ok(card, 'the player is drawn as a card');
    assert.ok(Math.abs(card.left - screen.x - 16) < 1.5 && Math.abs(screen.x + screen.width - card.right - 16) < 1.5,
      `the card stands 16 from both sides: ${card.left - screen.x}, ${screen.x + screen.width - card.right}`);
    await screenshot(page, 'first-note-page.png');

    // Scrolled down, the bar takes the title; back at the top it goes again.
    const scroller = page.locator('#app-screen [data-type="scroll"]', { hasText: 'Congrats on your first note!' }).last();
    const box = await scroller.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 400);
    await waitFor(async () => (await opacity(barTitle)) > 0.95, 'the bar shows the title', 5000);
    await screenshot(page, 'first-note-page-scrolled.png');
    await page.mouse.wheel(0, -3000);
    await waitFor(async () => (await opacity(barTitle)) < 0.05, 'the bar title went', 5000);

    // The options menu offers what the note page offers: the note, unusable as it is, is deleted
    // from here at once, and the page leaves.
    await bar.locator('[aria-label="Note options"]').click();
    await waitForText(page, 'Delete', 10000);
    await page.waitForTimeout(400);
    await screenshot(page, 'first-note-options.png');
    await page.locator('#app-screen').getByText('Delete', { exact: true }).last().click();
    await waitForTextGone(page, 'Congrats on your first note!', 20000);
    await waitForText(page, 'Create Your First Summary', 20000);
    assert.ok(!(await page.locator('#app-screen').innerText()).includes('Your First Note'), 'the note left the list');
    await screenshot(page, 'first-note-deleted.png');
  });
});
