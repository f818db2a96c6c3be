// The home screen of `tessivane` after a note page was opened from its list and closed, against a
// stand-alone local back end: the tab pills keep their widths and whole labels, and with the list
// on a folder that is not pinned the active-filter chip still names the folder.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, post, startBackend, tapText, waitForText } from './lib/app_page.js';
import { waitFor } from './lib/recording_flow.js';

const skip = missingRealHost() ?? missingBrowser();

const TITLE = 'Weekly planning';
const CONTENT = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
  + 'write the release notes for the store and review the budget with the finance team before Friday. '
  + 'Anna owns the release notes and Ben owns the budget review.';

// Each unselected tab pill, found by its label: the width of the box that clips it, of its
// bordered pill and of its label's text.
const pills = (page) => page.evaluate(() => ['To Do', 'Calendar', 'Chat'].flatMap((name) => {
  const label = [...document.querySelectorAll('#app-screen *')].find((e) => e.childElementCount === 0 && e.textContent === name);
  if (!label) return [];
  const range = document.createRange();
  range.selectNodeContents(label);
  let clip = label.parentElement;
  while (clip && getComputedStyle(clip).overflow !== 'hidden') clip = clip.parentElement;
  let pill = label.parentElement;
  while (pill && !(parseFloat(getComputedStyle(pill).borderLeftWidth) > 0)) pill = pill.parentElement;
  return [{ tab: name, box: clip ? clip.getBoundingClientRect().width : 0, pill: pill ? pill.getBoundingClientRect().width : 0,
    text: range.getBoundingClientRect().width }];
}));

// The active-filter chip naming `name`: the width of the box that clips it and of its text.
const activeChip = (page, name) => page.evaluate((n) => {
  const label = [...document.querySelectorAll('#app-screen *')].find((e) => e.childElementCount === 0 && e.textContent === n);
  if (!label) return null;
  const range = document.createRange();
  range.selectNodeContents(label);
  let clip = label.parentElement;
  while (clip && getComputedStyle(clip).overflow !== 'hidden') clip = clip.parentElement;
  return { box: clip ? clip.getBoundingClientRect().width : 0, text: range.getBoundingClientRect().width };
}, name);

const back = (page) => page.locator('#app-screen span[style*="caret-left.svg"]').first().click();

describe('the home screen after a note page closes', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the tab pills and the folder chip stay whole after a note was opened and closed', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const noteId = await createTextNote(backendUrl, token, TITLE, CONTENT);
    await waitForText(page, TITLE, 60000);
    const { result } = await post(`${backendUrl}/functions/createFolder`, { data: { folderName: 'Work' } }, token);
    await post(`${backendUrl}/functions/moveNoteToFolder`, { data: { noteId, folderId: result.folderId } }, token);

    const before = await waitFor(async () => {
      const p = await pills(page);
      return p.length === 3 && p.every((x) => x.box > 40) ? p : null;
    }, 'the tab pills', 20000).catch(async (e) => {
      await screenshot(page, 'home-return-no-pills.png');
      throw new Error(`${e.message}: ${JSON.stringify(await pills(page))}`);
    });
    for (const p of before) {
      assert.ok(p.box >= p.pill - 0.5 && p.pill >= p.text + 20, `the ${p.tab} pill (${p.pill} pt, shown ${p.box} pt) holds its label (${p.text} pt)`);
    }

    // The whole list, then a note and back.
    await tapText(page, TITLE);
    await waitForText(page, 'Does everything look good?', 60000);
    await back(page);
    await waitForText(page, TITLE);
    await page.waitForTimeout(700);
    await screenshot(page, 'home-return-pills.png');
    const after1 = await pills(page);
    assert.deepEqual(after1.map((p) => p.tab), before.map((p) => p.tab));
    for (const [i, p] of after1.entries()) {
      assert.ok(Math.abs(p.box - before[i].box) < 1 && Math.abs(p.pill - before[i].pill) < 1,
        `the ${p.tab} pill is ${p.pill} pt (shown ${p.box} pt) after the note, ${before[i].pill} pt before`);
    }

    // The folder's list (from the card's folder chip), then the note and back.
    await waitFor(async () => ((await activeChip(page, 'Work')) ? true : null), 'the card\'s folder chip', 20000);
    await page.locator('#app-screen').getByText('Work', { exact: true }).first().click();
    const chip = await waitFor(async () => {
      const c = await activeChip(page, 'Work');
      return c && c.box >= c.text && c.text > 0 ? c : null;
    }, 'the active folder chip', 10000);
    await page.waitForTimeout(500);
    const chipBefore = await activeChip(page, 'Work');
    assert.ok(chipBefore.box >= chipBefore.text, `the folder chip (${chipBefore.box} pt) holds "Work" (${chip.text} pt)`);
    await tapText(page, TITLE);
    await waitForText(page, 'Does everything look good?', 60000);
    await back(page);
    await waitForText(page, TITLE);
    await page.waitForTimeout(700);
    await screenshot(page, 'home-return-folder-chip.png');
    const chipAfter = await activeChip(page, 'Work');
    assert.ok(chipAfter, 'the top bar still names the folder');
    assert.ok(Math.abs(chipAfter.box - chipBefore.box) < 1 && chipAfter.box >= chipAfter.text,
      `the folder chip is ${chipAfter.box} pt after the note (${chipBefore.box} pt before) for ${chipAfter.text} pt of text`);
    const pillsInFolder = await pills(page);
    for (const [i, p] of pillsInFolder.entries()) assert.ok(Math.abs(p.box - before[i].box) < 1, `the ${p.tab} pill is ${p.box} pt`);
  });
});
