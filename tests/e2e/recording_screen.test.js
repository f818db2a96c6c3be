// The full-screen recording view in `tessivane` (TESSIVANE_BIN): its header keeps the clock clear
// of the trash button, and a recording stopped before ten seconds asks the user what to do.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import {
  backendNotes, clock, screenText, session, skip, spokenWav, startRecording, tapText, useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';

// The box of the leaf that shows the recording clock, and of the trash icon.
const headerBoxes = (page) => page.evaluate(() => {
  const screen = document.querySelector('#app-screen');
  const trash = [...screen.querySelectorAll('span')].find((n) => (n.getAttribute('style') ?? '').includes('/trash.svg'));
  // The clock of the header: the one level with the trash button (the mini player's is below).
  const top = trash ? trash.getBoundingClientRect().top : 0;
  const clockNode = [...screen.querySelectorAll('*')]
    .filter((n) => n.children.length === 0 && /^\d\d:\d\d$/.test(n.textContent.trim()))
    .sort((a, b) => Math.abs(a.getBoundingClientRect().top - top) - Math.abs(b.getBoundingClientRect().top - top))[0];
  const box = (n) => {
    if (!n) return null;
    const r = n.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  };
  return { clock: box(clockNode), trash: box(trash?.parentElement) };
});

describe('the recording screen', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('the clock stays clear of the trash button; a too-short recording asks first', { timeout: 180000 }, async (t) => {
    const { host, page } = await session(t);
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'two seconds recorded');
    await screenshot(page, 'recording-screen-header.png');
    const { clock: c, trash } = await headerBoxes(page);
    assert.ok(c && trash, 'the clock and the trash button are on screen');
    const overlap = c.right > trash.left && trash.right > c.left && c.bottom > trash.top && trash.bottom > c.top;
    assert.ok(!overlap, `the trash button ${JSON.stringify(trash)} covers the clock ${JSON.stringify(c)}`);
    // The sheet runs to the screen's foot: the home indicator's strip shows the sheet, not the page under it.
    const gapBelowSheet = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen');
      let el = [...screen.querySelectorAll('span')].find((n) => (n.getAttribute('style') ?? '').includes('/trash.svg'));
      while (el && el !== screen && !(getComputedStyle(el).borderTopLeftRadius === '16px' && getComputedStyle(el).borderBottomLeftRadius === '0px')) el = el.parentElement;
      return el && el !== screen ? screen.getBoundingClientRect().bottom - el.getBoundingClientRect().bottom : null;
    });
    assert.ok(gapBelowSheet !== null && gapBelowSheet < 1, `the recording sheet ends ${gapBelowSheet} px above the screen's foot`);

    // Stopped at a few seconds: the short-recording dialog, and nothing is handed over.
    await tapText(page, 'Pause');
    await waitForText(page, 'Resume');
    await tapText(page, 'Summarize');
    await waitForText(page, 'Recording Too Short', 15000);
    await screenshot(page, 'recording-screen-too-short.png');
    assert.equal(backendNotes(host.dataDir).length, 0);
    // Resume from the dialog: the recording goes on.
    await tapText(page, 'Resume Recording');
    const at = await clock(page);
    await waitFor(async () => ((await clock(page)) >= at + 2 ? true : null), 'the recording to go on');
  });

  test('without pausing, a recording stopped before ten seconds asks first', { timeout: 180000 }, async (t) => {
    const { host, page } = await session(t, { pauseEnabled: false });
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'two seconds recorded');
    await tapText(page, 'Summarize');
    await waitForText(page, 'Recording Too Short', 15000);
    await screenshot(page, 'recording-screen-too-short-running.png');
    // The recording runs on under the dialog: it offers to keep recording, not to resume, and
    // keeping it leaves the clock running (a toggle would have paused it).
    const shown = await screenText(page);
    assert.ok(shown.includes('Keep Recording'), `the dialog reads: ${shown}`);
    assert.ok(!shown.includes('Resume Recording'), 'nothing to resume in a recording that never stopped');
    await tapText(page, 'Keep Recording');
    await waitFor(async () => (!(await screenText(page)).includes('Recording Too Short') ? true : null), 'the dialog to close');
    const at = await clock(page);
    await waitFor(async () => ((await clock(page)) >= at + 1 ? true : null), 'the recording to go on');
    await tapText(page, 'Summarize');
    await waitForText(page, 'Recording Too Short', 15000);
    // Delete: the recording is thrown away and nothing is handed over.
    await tapText(page, 'Delete Recording');
    await waitFor(async () => (!(await screenText(page)).includes('Recording Too Short') ? true : null), 'the dialog to close');
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(backendNotes(host.dataDir).length, 0);
  });

  test("the home-screen shortcut \"Start Recording\" starts a recording", { timeout: 120000 }, async (t) => {
    const { page } = await session(t);
    // The device's icon shortcuts, outside the app's screen.
    await page.locator('#quick-actions').getByText('Start Recording', { exact: true }).click();
    const allow = page.getByText('Allow', { exact: true });
    await allow.waitFor({ timeout: 15000 });
    await allow.click();
    await waitForText(page, 'Summarize', 20000);
    await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'the clock to move');
    await screenshot(page, 'recording-screen-shortcut.png');
  });
});
