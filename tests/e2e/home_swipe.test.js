// Swiping note cards on the home list of `tessivane`, against a stand-alone local back end: a drag
// toward the leading edge reveals the Delete panel over a quarter of the card, a scroll of the
// list closes it (also in a folder's own order), and the notes top bar scrolls away with the list;
// in Arabic the drag and the panel are mirrored.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, post, startBackend, tapLabel, tapText, waitForText } from './lib/app_page.js';
import { waitFor } from './lib/recording_flow.js';

const skip = missingRealHost() ?? missingBrowser();

const CONTENT = 'The planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
  + 'write the release notes for the store and review the budget with the finance team before Friday.';
const TITLES = Array.from({ length: 9 }, (_, i) => `Planning round ${i + 1}`);

// The innermost element of the screen holding exactly `text`.
const textEl = (page, text) => page.locator('#app-screen *', { hasText: new RegExp(`^${text}$`) }).last();

// The card's outline (the bordered box around the title) and the Delete panel, if shown.
const layout = (page, title) => page.evaluate((t) => {
  const all = [...document.querySelectorAll('#app-screen *')];
  const label = all.find((e) => e.childElementCount === 0 && e.textContent === t);
  let card = label;
  while (card && !(parseFloat(getComputedStyle(card).borderLeftWidth) > 0)) card = card.parentElement;
  const del = all.find((e) => e.childElementCount === 0 && e.textContent === 'Delete' && e.getBoundingClientRect().width > 0);
  let panel = del;
  while (panel && getComputedStyle(panel).backgroundColor === 'rgba(0, 0, 0, 0)') panel = panel.parentElement;
  const box = (e) => (e ? (({ left, right, top, width }) => ({ left, right, top, width }))(e.getBoundingClientRect()) : null);
  return { card: box(card), panel: box(panel) };
}, title);

// Drags the card holding `title` sideways by `dx` points, as a finger does.
async function dragCard(page, title, dx) {
  const { card } = await layout(page, title);
  const box = { x: card.left, y: card.top, width: card.width, height: 60 };
  const y = box.y + box.height / 2;
  const x = dx < 0 ? box.x + box.width - 60 : box.x + 60;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) {
    await page.mouse.move(x + (dx * i) / 10, y);
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  await page.waitForTimeout(500);
}

describe('swipe actions on the home list', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the Delete panel takes a quarter of the card, closes on a scroll and is mirrored right to left', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    for (const title of TITLES) await createTextNote(backendUrl, token, title, CONTENT);
    const newest = TITLES[TITLES.length - 1];
    await waitForText(page, newest, 60000);
    await waitFor(async () => ((await layout(page, newest)).card ? true : null), 'the newest card', 20000);
    await page.waitForTimeout(500);

    await dragCard(page, newest, -120);
    const open = await waitFor(async () => {
      const l = await layout(page, newest);
      return l.panel && l.panel.width > 0 ? l : null;
    }, 'the Delete panel', 10000).catch(async (e) => {
      await screenshot(page, 'home-swipe-no-panel.png');
      throw e;
    });
    await screenshot(page, 'home-swipe-open.png');
    // The card slides aside by the panel's width and keeps its own.
    assert.ok(Math.abs(open.panel.width - 0.25 * open.card.width) <= 3,
      `the panel (${open.panel.width} pt) is a quarter of the card (${open.card.width} pt)`);
    assert.ok(open.panel.left >= open.card.right - 1, 'the panel is at the trailing (right) end');

    // A scroll of the list closes the panel; the top bar goes up with the list.
    const barBefore = await textEl(page, 'All').boundingBox();
    // Over the second card of the list.
    await page.mouse.move(open.panel.left - 100, open.card.top + 150);
    await page.mouse.wheel(0, 160);
    await waitFor(async () => ((await layout(page, newest)).panel ? null : true), 'the panel to close', 5000).catch(async (e) => {
      await screenshot(page, 'home-swipe-not-closed.png');
      throw e;
    });
    await page.waitForTimeout(400);
    await screenshot(page, 'home-swipe-scrolled.png');
    const barAfter = await textEl(page, 'All').boundingBox();
    assert.ok(!barAfter || barAfter.y < barBefore.y - 10, `the top bar scrolled away (${barBefore.y} → ${barAfter?.y})`);

    // Back at the top, in Arabic: the card is dragged toward the leading edge on the right, and the
    // panel stands at its left.
    await page.mouse.wheel(0, -2000);
    await page.waitForTimeout(400);
    await page.mouse.wheel(0, -400);
    await page.waitForTimeout(400);
    await page.selectOption('#sel-locale', 'ar-SA');
    await page.waitForTimeout(1000);
    await waitFor(async () => ((await layout(page, newest)).card ? true : null), 'the newest card in Arabic', 20000);
    await dragCard(page, newest, 120);
    const mirrored = await waitFor(async () => {
      const l = await page.evaluate((t) => {
        const all = [...document.querySelectorAll('#app-screen *')];
        const label = all.find((e) => e.childElementCount === 0 && e.textContent === t);
        let card = label;
        while (card && !(parseFloat(getComputedStyle(card).borderLeftWidth) > 0)) card = card.parentElement;
        const trash = all.find((e) => (e.getAttribute('style') || '').includes('trash.svg') && e.getBoundingClientRect().width > 0);
        return card && trash ? { card: card.getBoundingClientRect().left, trash: trash.getBoundingClientRect().right } : null;
      }, newest);
      return l;
    }, 'the mirrored panel', 10000).catch(async (e) => {
      await screenshot(page, 'home-swipe-rtl-no-panel.png');
      throw e;
    });
    await screenshot(page, 'home-swipe-rtl.png');
    assert.ok(mirrored.trash <= mirrored.card + 1, `the panel stands left of the card (${JSON.stringify(mirrored)})`);
  });

  test('in a folder shown in its own order a scroll of the list closes the Delete panel', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const folder = await post(`${backendUrl}/functions/createFolder`, { data: { folderName: 'Roadmap' } }, token);
    assert.ok(folder.result?.success, JSON.stringify(folder));
    for (const title of TITLES) {
      const noteId = await createTextNote(backendUrl, token, title, CONTENT);
      const moved = await post(`${backendUrl}/functions/moveNoteToFolder`, { data: { noteId, folderId: folder.result.folderId } }, token);
      assert.ok(moved.result?.success, JSON.stringify(moved));
    }
    const newest = TITLES[TITLES.length - 1];
    await waitForText(page, newest, 60000);
    await tapLabel(page, 'Folders');
    await waitForText(page, 'New Folder');
    await tapText(page, 'Roadmap');
    await waitFor(async () => ((await layout(page, newest)).card ? true : null), 'the newest card in the folder', 20000);
    await page.waitForTimeout(800);  // the folders sheet slides away
    await screenshot(page, 'home-swipe-folder.png');

    await dragCard(page, newest, -120);
    const open = await waitFor(async () => {
      const l = await layout(page, newest);
      return l.panel && l.panel.width > 0 ? l : null;
    }, 'the Delete panel in the folder', 10000).catch(async (e) => {
      await screenshot(page, 'home-swipe-folder-no-panel.png');
      throw e;
    });
    await screenshot(page, 'home-swipe-folder-open.png');
    await page.mouse.move(open.panel.left - 100, open.card.top + 150);
    await page.mouse.wheel(0, 160);
    await waitFor(async () => ((await layout(page, newest)).panel ? null : true), 'the panel to close in the folder', 5000).catch(async (e) => {
      await screenshot(page, 'home-swipe-folder-not-closed.png');
      throw e;
    });
    await screenshot(page, 'home-swipe-folder-scrolled.png');
  });
});
