// Folders, the date filter and the to-do tab of the home screen in `tessivane` against a
// stand-alone local back end: a folder is created, two notes are filed into it, reordered by
// hand, the folder is renamed and deleted; a search is narrowed to a custom date range and to
// yesterday; the to-do tab shows a note's to-do items and ticks one off.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import {
  createTextNote, guestApp, longPress, openNotesSearch, post, screenText, startBackend, tapLabel, tapText, appIdToken, waitForText, waitForTextGone,
} from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

const BUDGET = 'Budget review';
const RETRO = 'Team retro';

// The note titles in the order the screen shows them.
async function titleOrder(page) {
  const text = await screenText(page);
  return [BUDGET, RETRO].filter((t) => text.includes(t)).sort((a, b) => text.indexOf(a) - text.indexOf(b));
}

// Waits for the screen to show the titles in this order (a drop is applied on the app's loop,
// which may lag the page under load).
async function waitForOrder(page, expected, timeout = 15000) {
  const until = Date.now() + timeout;
  while (Date.now() < until) {
    if (JSON.stringify(await titleOrder(page)) === JSON.stringify(expected)) return;
    await page.waitForTimeout(100);
  }
}

// Waits until the screen names the folder "Projects" `n` times: on both cards in the whole list,
// only in the active-filter chip in the folder's own list.
async function waitForProjectsTexts(page, n) {
  await page.waitForFunction((count) => [...document.querySelectorAll('#app-screen *')]
    .filter((e) => e.childElementCount === 0 && e.textContent === 'Projects').length === count, n, { timeout: 20000 });
}

async function openFolders(page) {
  await tapLabel(page, 'Folders');
  await waitForText(page, 'New Folder');
}

// How far below the sheet's title its first row ("All") starts, once the sheet has settled.
async function firstRowGap(page, sheetTitle) {
  await page.waitForTimeout(600);
  const title = await page.locator('#app-screen').getByText(sheetTitle, { exact: true }).last().boundingBox();
  const row = await page.locator('#app-screen').getByText('All', { exact: true }).last().boundingBox();
  return row.y - (title.y + title.height);
}

// The width of a note's card (the bordered box around its title) in the list shown.
const cardWidth = (page, title) => page.locator('#app-screen').getByText(title, { exact: true }).last().evaluate((el) => {
  for (let e = el; e; e = e.parentElement) if (parseFloat(getComputedStyle(e).borderLeftWidth) > 0) return e.getBoundingClientRect().width;
  return 0;
});

describe('home folders, filters and to-dos in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a folder is created, filled, reordered, renamed and deleted; a search narrowed by date; to-dos', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    cleanups.push(async () => {
      if (process.env.HOME_TEST_LOG) console.log(host.output.join('').split('\n').slice(-200).join('\n'));
    });
    const token = await appIdToken(host, backendUrl);
    const budgetId = await createTextNote(backendUrl, token, BUDGET,
      'The finance team reviewed the budget for the next quarter. We must send the numbers to the board and book the review meeting.');
    await waitForText(page, BUDGET, 60000);
    const retroId = await createTextNote(backendUrl, token, RETRO,
      'The team looked back at the last sprint. We should write shorter tickets and plan the demo earlier next time.');
    await waitForText(page, RETRO, 60000);
    // The list saw the note being made: once done its card glows and the toast offers it.
    await waitForText(page, 'Your note is ready', 30000);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'home-note-ready.png');

    // A new folder from the folders sheet: the list then shows that folder, empty.
    await openFolders(page);
    await waitForText(page, '2 notes');  // the count comes with the folders' own query
    // The rows start right under the title, not in the middle of the sheet.
    const gap = await firstRowGap(page, 'Folders');
    assert.ok(gap >= 0 && gap < 60, `the folders sheet's rows start ${gap} px below its title`);
    const sheet = await screenText(page);
    for (const t of ['Folders', 'All', 'Favorites', '2 notes']) assert.ok(sheet.includes(t), `${t} in the folders sheet: ${sheet}`);
    await screenshot(page, 'home-folders-sheet.png');
    await tapText(page, 'New Folder');
    await page.locator('#app-screen input').last().waitFor({ timeout: 10000 });
    const field = page.locator('#app-screen input').last();
    await field.fill('  Projects  ');
    await page.waitForTimeout(200);
    await screenshot(page, 'home-folder-create.png');
    await tapText(page, 'Create');
    await waitForText(page, 'Folder created successfully');
    await waitForText(page, 'This folder is empty.');
    await waitForTextGone(page, BUDGET);
    await screenshot(page, 'home-folder-created.png');

    // Each note is filed into it from its options (a long press on its card).
    await tapText(page, 'All');
    await waitForText(page, BUDGET);
    const widthInAll = await cardWidth(page, BUDGET);
    for (const title of [BUDGET, RETRO]) {
      await longPress(page, page.locator('#app-screen [data-id]', { hasText: title }).last());
      await waitForText(page, 'Move to...');
      await tapText(page, 'Move to...');
      await waitForText(page, 'Projects');
      await page.waitForTimeout(400);
      if (title === BUDGET) {
        await screenshot(page, 'home-move-to-folder.png');
        const moveGap = await firstRowGap(page, 'Move to Folder...');
        assert.ok(moveGap >= 0 && moveGap < 60, `the move sheet's rows start ${moveGap} px below its title`);
      }
      await tapText(page, 'Projects');
      await waitForText(page, 'Note moved to folder successfully');
      await page.waitForTimeout(300);
    }

    // Each card of the whole list shows its folder; a tap on the chip shows that folder's notes.
    const chips = page.locator('#app-screen').getByText('Projects', { exact: true });
    await waitForProjectsTexts(page, 2);
    await waitForTextGone(page, 'Note moved to folder successfully');
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'home-card-folder-chips.png');
    await chips.first().click();
    await waitForProjectsTexts(page, 1);
    assert.equal(await chips.count(), 1, 'in the folder the cards have no chip: only the active filter names it');
    await tapText(page, 'All');
    await waitForProjectsTexts(page, 2);

    // The folder lists both, newest first.
    await openFolders(page);
    await waitForText(page, '2 notes');
    await tapText(page, 'Projects');
    await waitForProjectsTexts(page, 1);
    await waitForOrder(page, [RETRO, BUDGET]);
    assert.deepEqual(await titleOrder(page), [RETRO, BUDGET]);
    // The folders sheet slides away and the move's toast (drawn above every layer) goes before the
    // drag, so that neither takes the drop.
    await waitForTextGone(page, 'Favorites');
    await waitForTextGone(page, 'Note moved to folder successfully');
    // The device page itself may have scrolled as its log grew: the phone's top goes back in view.
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'home-folder-notes.png');
    // A card in the folder is no narrower than in the whole list (16 points on each side there, 20
    // in the date sections).
    assert.ok(widthInAll > 300, `the card's width in the whole list: ${widthInAll}`);
    const widthInFolder = await cardWidth(page, BUDGET);
    assert.ok(widthInFolder >= widthInAll && widthInFolder <= widthInAll + 8, `the card in the folder: ${widthInFolder}, in all: ${widthInAll}`);
    // A long press on the first card lifts it; the same finger drags it in small steps to below the
    // second card's title, so the drop lands below that card whatever the cards' heights.
    const first = await page.locator('#app-screen').getByText(RETRO, { exact: true }).last().boundingBox();
    const second = await page.locator('#app-screen').getByText(BUDGET, { exact: true }).last().boundingBox();
    const x = first.x + first.width / 2;
    const fromY = first.y + first.height / 2;
    const toY = second.y + second.height + 40;
    await page.mouse.move(x, fromY);
    await page.mouse.down();
    await page.waitForTimeout(1000);
    await screenshot(page, 'home-folder-card-lifted.png');
    const lifted = await page.locator('#app-screen').getByText(RETRO, { exact: true }).last().evaluate((el) => {
      for (let e = el; e; e = e.parentElement) if (/scale\(1\.03\)/.test(e.style.transform)) return true;
      return false;
    });
    assert.ok(lifted, 'the long-pressed card is lifted');
    for (let i = 1; i <= 12; i++) {
      await page.mouse.move(x, fromY + ((toY - fromY) * i) / 12);
      await page.waitForTimeout(16);
    }
    await page.mouse.up();
    await waitForOrder(page, [BUDGET, RETRO]);
    assert.deepEqual(await titleOrder(page), [BUDGET, RETRO], 'the drop reorders the folder');
    assert.ok(!(await screenText(page)).includes('Move to...'), 'the long press lifted the card and opened no options');
    // The order is the folder's: shown again after leaving the folder and coming back.
    await tapText(page, 'All');
    await waitForProjectsTexts(page, 2);
    await openFolders(page);
    await tapText(page, 'Projects');
    await waitForProjectsTexts(page, 1);
    await waitForOrder(page, [BUDGET, RETRO]);
    assert.deepEqual(await titleOrder(page), [BUDGET, RETRO], 'the stored order comes back');
    await page.waitForTimeout(600);  // the folders sheet slides away
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'home-folder-reordered.png');

    // Renamed from the folder's options in the folders sheet.
    await openFolders(page);
    await tapLabel(page, 'Folder options');
    await waitForText(page, 'Rename');
    await tapText(page, 'Rename');
    await waitForText(page, 'Rename Folder');
    await page.locator('#app-screen input').last().fill('Client work');
    await tapText(page, 'Save');
    await waitForText(page, 'Folder name updated successfully');
    await waitForText(page, 'Client work');
    await page.waitForTimeout(600);  // the rename sheet slides away; the folders sheet stays
    await screenshot(page, 'home-folder-renamed.png');
    await tapLabel(page, 'Close');
    await waitForTextGone(page, 'New Folder');

    // Deleted: the list goes back to all notes and both notes stay.
    await openFolders(page);
    await tapLabel(page, 'Folder options');
    await waitForText(page, 'Delete');
    await tapText(page, 'Delete');
    await waitForText(page, 'Are you sure you want to delete the "Client work" folder?');
    await screenshot(page, 'home-folder-delete-confirm.png');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    await waitForText(page, 'Folder deleted successfully');
    await page.waitForTimeout(600);
    await tapLabel(page, 'Close');
    await waitForTextGone(page, 'New Folder');
    await waitForText(page, BUDGET);
    await waitForText(page, RETRO);
    await page.waitForTimeout(600);
    await waitForTextGone(page, 'Client work');
    await screenshot(page, 'home-folder-deleted.png');

    // A search narrowed to a custom date range of today finds both notes; yesterday finds none.
    await openNotesSearch(page);
    await tapLabel(page, 'Sort & Filter');
    await waitForText(page, 'Choose Type');
    // The chips wrap at their own widths: every kind's label is shown whole, none cut short.
    const cut = await page.evaluate((labels) => labels.filter((label) => {
      const shown = [...document.querySelectorAll('#app-screen *')].find((el) => el.children.length === 0 && el.textContent === label);
      return !shown || shown.scrollWidth > shown.clientWidth + 1;
    }), ['All Types', 'Recording', 'Video Link', 'Audio/Video', 'PDF & Doc', 'Online Meeting', 'Podcast', 'Image']);
    assert.deepEqual(cut, [], 'chip labels cut short or missing');
    await tapText(page, 'Custom');
    await waitForText(page, 'Start Date');
    // Each day is picked from its field's month grid; the end field ("—" until picked) is tapped
    // once the start field shows its day: a tap that came before the page drew the pick would land
    // on the start field again and reopen its grid.
    const today = new Date();
    const day = String(today.getDate());
    const dayShown = `${today.toLocaleString('en-US', { month: 'short' })} ${day}, ${today.getFullYear()}`;
    const emptyDay = page.locator('#app-screen [data-id]', { hasText: /^—$/ });
    for (const picked of [1, 2]) {
      await emptyDay.first().click();
      await page.locator('#app-screen [data-id]', { hasText: new RegExp(`^${day}$`) }).last().click();
      await page.waitForFunction(([shown, n]) => document.querySelector('#app-screen').innerText.split(shown).length - 1 === n,
        [dayShown, picked], { timeout: 10000 });
    }
    await page.waitForTimeout(300);
    await screenshot(page, 'home-filter-custom-date.png');
    await tapText(page, 'Save');
    await waitForText(page, 'Clear Filters (1)');
    await screenshot(page, 'home-filter-sheet.png');
    await tapText(page, 'Apply');
    await waitForText(page, '2 results');
    await screenshot(page, 'home-filter-today.png');
    await tapLabel(page, 'Sort & Filter');
    await waitForText(page, 'Yesterday');
    await tapText(page, 'Yesterday');
    await tapText(page, 'Apply');
    await waitForText(page, 'No notes found');
    await screenshot(page, 'home-filter-yesterday.png');
    await tapLabel(page, 'Cancel');

    // The to-do tab: a note's to-do list, made by the back end, with an item ticked off.
    await post(`${backendUrl}/functions/startTodolistGeneration`, { data: { noteId: budgetId } }, token);
    await tapText(page, 'To Do');
    await waitForText(page, BUDGET, 60000);
    const open = page.locator('#app-screen [aria-label="checkbox unchecked"]').first();
    await open.waitFor({ timeout: 20000 });
    await screenshot(page, 'home-todo-tab.png');
    const before = await page.locator('#app-screen [aria-label="checkbox checked"]').count();
    await open.click();
    await page.waitForFunction((n) => document.querySelectorAll('#app-screen [aria-label="checkbox checked"]').length === n + 1, before, { timeout: 10000 });
    await page.waitForTimeout(1500);  // the save comes back as the stored list
    assert.equal(await page.locator('#app-screen [aria-label="checkbox checked"]').count(), before + 1, 'the ticked item stays done');
    await screenshot(page, 'home-todo-ticked.png');

    // An item swiped from its trailing edge shows the red ground; let go, it asks and is deleted.
    const items = () => page.locator('#app-screen [aria-label="checkbox unchecked"], #app-screen [aria-label="checkbox checked"]').count();
    const itemsBefore = await items();
    const row = page.locator('#app-screen [aria-label="checkbox unchecked"], #app-screen [aria-label="checkbox checked"]').first();
    const rowBox = await row.boundingBox();
    const y = rowBox.y + rowBox.height / 2;
    await page.mouse.move(380, y);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) {
      await page.mouse.move(380 - i * 20, y);
      await page.waitForTimeout(16);
    }
    await screenshot(page, 'home-todo-swiping.png');
    await page.mouse.up();
    await waitForText(page, 'Are you sure you want to delete this todo?');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    await page.waitForFunction(([n]) => document.querySelectorAll('#app-screen [aria-label="checkbox unchecked"], #app-screen [aria-label="checkbox checked"]').length === n - 1,
      [itemsBefore], { timeout: 10000 });
    await page.waitForTimeout(1500);  // the save comes back as the stored list
    assert.equal(await items(), itemsBefore - 1, 'the swiped item stays deleted');
    assert.ok(retroId);
  });
});
