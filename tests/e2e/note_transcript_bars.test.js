// What the transcript tab of the note page offers, in `tessivane` (TESSIVANE_BIN): a recorded
// note with two speakers, stored as the example note, opens its transcript on the speaker view
// with its block of actions (share, translate, manage speakers with its subtitle) and no switch
// between views; the app bar's search puts the transcript's search bar in the app bar's place and
// closing it gives the app bar back; under the transcript stands the example note's call to make
// a first note. An imported photo's preview opens full screen, where two fingers zoom it and its
// close button closes it.
import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { missingSeedTool, onlyUser, seedRecording, spokenRecording } from './lib/recorded_note.js';
import { waitForScreen } from './lib/host_restart.js';
import { closeNotificationSheet, guestApp, startBackend } from './lib/app_page.js';
import { screenText, session, tapText, waitFor, waitForText } from './lib/recording_flow.js';

const skip = missingRealHost() ?? missingBrowser();
const onScreen = (page, text) => page.locator('#app-screen').getByText(text, { exact: true });

// The stopped host's note stored as the example note the app shows a new user.
function markAsExampleNote(dataDir, id) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  const sql = "update documents set data = json_set(data, '$.is_sample_note', json('true')) "
    + `where db='velmoro' and parent='notes' and path like '%${id}'`;
  const r = spawnSync('sqlite3', [db, sql]);
  assert.equal(r.status, 0, String(r.stderr));
}

describe('the transcript tab of the example note', { skip: skip ?? missingSeedTool() ?? false }, () => {
  test('speaker actions, the search bar in the app bar\'s place and the call to make a first note', { timeout: 240000 }, async (t) => {
    const lines = [[0, 'we open the garden budget review today'], [5, 'the budget for tomatoes comes first'],
      [10, 'then the budget for the fence']];
    const recording = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-transcript-bars-')), lines);
    const first = await session(t);
    await first.host.stop({ keepData: true });
    const dataDir = first.host.dataDir;
    const note = await seedRecording(dataDir, onlyUser(dataDir), recording, { speakers: ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_00'] });
    markAsExampleNote(dataDir, note.id);
    const host = await startRealHost({ dataDir });
    t.after(() => host.stop());
    const { page } = first;
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    // A new user's home offers the example note on its card.
    await waitForScreen(page, 'Discover all features now!', 30000);
    await tapText(page, 'Discover all features now!');
    await waitForText(page, 'Summary', 30000);
    await onScreen(page, 'Transcript').first().click();

    // The speaker view opens with its actions, one under the other; there is no view switch.
    await waitForText(page, 'Review, edit, or hide speakers', 20000);
    const text = await screenText(page);
    for (const row of ['Share/Export', 'Translate transcript', 'Manage Speakers', 'Speaker 1', 'Speaker 2'])
      assert.ok(text.includes(row), `${row} on the speaker view`);
    assert.equal(await onScreen(page, 'Speakers').count(), 0, 'no switch between the plain and the speaker view');
    const rows = await Promise.all(['Share/Export', 'Translate transcript', 'Manage Speakers']
      .map((label) => onScreen(page, label).last().boundingBox()));
    assert.ok(rows[0].y < rows[1].y && rows[1].y < rows[2].y, `share, translate, manage in that order: ${JSON.stringify(rows)}`);
    await screenshot(page, 'transcript-bars-speaker-actions.png');

    // The app bar's search: its bar stands where the app bar stood, and closing it brings the bar back.
    const back = page.locator('#app-screen span[style*="caret-left.svg"]');
    const appBarTop = (await back.first().boundingBox()).y;
    await page.locator('#app-screen [aria-label="Search"]').last().click();
    const field = page.locator('#app-screen input[placeholder="Search transcript..."]');
    await field.waitFor({ timeout: 10000 });
    assert.equal(await back.count(), 0, 'the app bar gave way to the search bar');
    const fieldBox = await field.boundingBox();
    assert.ok(Math.abs(fieldBox.y + fieldBox.height / 2 - appBarTop - 11) < 20, `the field stands in the app bar's row: ${fieldBox.y} / ${appBarTop}`);
    await field.fill('budget');
    await waitForText(page, '1 of 3', 10000);
    await screenshot(page, 'transcript-bars-search.png');
    await page.locator('#app-screen [aria-label="Next match"]').last().click();
    await waitForText(page, '2 of 3', 10000);
    await page.locator('#app-screen span[style*="bold/x.svg"]').last().click();
    await back.first().waitFor({ timeout: 10000 });
    await waitFor(async () => !/\d+ of \d+/.test(await screenText(page)), 'the search bar closed');
    assert.equal(await field.count(), 0);

    // Under the transcript: the example note's call to make a first note.
    const cta = onScreen(page, 'Create your first note').last();
    await waitFor(async () => {
      await page.mouse.move(640, 460);
      await page.mouse.wheel(0, 2000);
      return (await cta.count()) > 0 && (await cta.isVisible()) ? true : null;
    }, 'the call to make a first note under the transcript', 20000, 300);
    const lastLine = await onScreen(page, 'then the budget for the fence').last().boundingBox();
    const ctaBox = await cta.boundingBox();
    assert.ok(ctaBox.y > lastLine.y, 'the call stands under the transcript');
    await screenshot(page, 'transcript-bars-sample-cta.png');
  });
});

describe('an imported photo full screen', { skip: skip ?? false }, () => {
  const cleanups = [];
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-photo-zoom-'));
    cleanups.push(async () => fs.rmSync(dir, { recursive: true, force: true }));
    execFileSync('convert', ['-size', '1400x320', 'xc:white', '-font', '/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf',
      '-fill', 'black', '-pointsize', '40', '-annotate', '+40+80',
      'The telescope club observes Jupiter on Friday.\nBring warm clothes for the telescope night.\nJupiter rises after sunset.',
      path.join(dir, 'whiteboard.png')]);
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('two fingers zoom the image and the close button closes it', { timeout: 240000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await tapText(page, 'Image');
    await waitForText(page, 'Choose from your photo library');
    await page.locator('#app-screen [data-id]', { hasText: 'Choose from your photo library' }).last().click();
    const picker = page.locator('[data-system="picker"] input[type=file]');
    await picker.waitFor({ state: 'attached', timeout: 15000 });
    await picker.setInputFiles(path.join(dir, 'whiteboard.png'));
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    await agree.waitFor({ timeout: 15000 }).then(() => agree.click()).catch(() => {});
    await closeNotificationSheet(page, 60000);
    await waitForText(page, 'telescope', 120000);

    await onScreen(page, 'Image').first().click();
    await waitForText(page, 'Extracted Text', 20000);
    const preview = page.locator('#app-screen img').last();
    await preview.waitFor({ timeout: 20000 });
    await preview.click();
    const close = page.locator('#app-screen span[style*="bold/x.svg"]').last();
    await close.waitFor({ timeout: 10000 });
    const image = page.locator('#app-screen img').last();
    const before = await image.boundingBox();

    // Two fingers spread apart over the image's middle.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    const cx = before.x + before.width / 2;
    const cy = before.y + before.height / 2;
    const touch = (type, spread) => cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints: type === 'touchEnd' ? [] : [{ x: cx - spread, y: cy, id: 1 }, { x: cx + spread, y: cy, id: 2 }],
    });
    await touch('touchStart', 30);
    for (let spread = 40; spread <= 90; spread += 10) {
      await touch('touchMove', spread);
      await page.waitForTimeout(30);
    }
    await touch('touchEnd', 0);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });
    await cdp.detach();
    await waitFor(async () => {
      const now = await image.boundingBox();
      return now && now.width > before.width * 2 ? now : null;
    }, 'the image drawn about three times as wide', 10000);
    assert.ok(await close.isVisible(), 'the pinch leaves the viewer open');
    await screenshot(page, 'transcript-bars-image-zoomed.png');

    await close.click();
    await waitFor(async () => ((await page.locator('#app-screen span[style*="bold/x.svg"]').count()) === 0 ? true : null),
      'the full-screen image closed', 10000);
    await waitForText(page, 'Extracted Text');
  });
});
