// A search on a note's speaker view right after a speaker is renamed, in `tessivane`
// (TESSIVANE_BIN): a recorded note whose transcript and speakers are known (lib/recorded_note.js)
// has twelve lines, the only one with "zebra" at the end, below the screen. After the first
// speaker is renamed (the list is drawn again), the search finds that line ("1 of 1") and brings
// it into view, as it does before any rename.
import { test, describe } from 'node:test';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { skip, tapText, waitFor, waitForText } from './lib/recording_flow.js';
import { missingSeedTool, sessionWithRecording, spokenRecording } from './lib/recorded_note.js';

const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();
async function inView(page, locator) {
  const handle = await locator.elementHandle({ timeout: 2000 }).catch(() => null);
  if (!handle) return { inside: false, top: null };
  return handle.evaluate((e) => {
    const screen = document.querySelector('#app-screen').getBoundingClientRect();
    const box = e.getBoundingClientRect();
    const x = box.left + Math.min(box.width / 2, 20);
    const y = box.top + box.height / 2;
    const onTop = document.elementFromPoint(x, y);
    const inside = box.top >= screen.top && box.bottom <= screen.bottom && !!onTop && (e.contains(onTop) || onTop.contains(e));
    return { inside, top: Math.round(box.top - screen.top) };
  });
}
describe('the transcript search after a rename', { skip: skip ?? missingSeedTool() ?? false }, () => {
test('the only match, below the screen, comes into view', { timeout: 300000 }, async (t) => {
  const lines = Array.from({ length: 12 }, (_, i) => (i === 11 ? 'At the end the zebra crossing opens by the gate.' : `Line ${i + 1} of the garden plan with the beds and the paths.`));
  const recording = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-search-rename-')), lines.map((l, i) => [i * 4, l]));
  const { page, note } = await sessionWithRecording(t, recording, { seed: { speakers: lines.map((_, i) => `SPEAKER_0${i % 2}`) } });
  await tapText(page, note.title);
  await waitForText(page, 'Summary');
  await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
  await waitForText(page, 'Speaker 2', 20000);
  // The first speaker renamed from its line's sheet.
  {
    await page.locator('#app-screen').getByText('Speaker 1', { exact: true }).filter({ visible: true }).first().click();
    await waitForText(page, 'Edit Segment Speaker');
    await sheet(page, 'Edit Segment Speaker').getByText('Rename', { exact: true }).first().click();
    const field = page.locator('#app-screen input:not([type=range])').last();
    await field.waitFor({ timeout: 10000 });
    await field.fill('Dana');
    await field.press('Enter');
    await waitForText(page, 'Dana');
    await page.waitForTimeout(1500);
  }
  await page.locator('#app-screen [aria-label="Search"]').last().click();
  const field = page.locator('#app-screen input:not([type=range]), #app-screen textarea').last();
  await field.waitFor({ timeout: 10000 });
  await field.fill('zebra');
  await waitForText(page, '1 of 1', 10000);
  const match = page.locator('#app-screen').getByText('zebra', { exact: true }).first();
  await waitFor(async () => ((await inView(page, match)).inside ? true : null), 'the match in view', 10000, 200).catch(async (e) => {
    await screenshot(page, 'transcript-search-renamed-failed.png');
    throw new Error(`${e.message}: ${JSON.stringify(await inView(page, match))}`);
  });
  await page.waitForTimeout(400);
  await screenshot(page, 'transcript-search-renamed.png');
});
});
