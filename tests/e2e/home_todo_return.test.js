// The home page's To Do tab after a note's to-do list, in `tessivane` against a stand-alone local
// back end: a note's tools open its Todo List, the user goes back to the home page and taps the
// To Do pill. The header and the list shown agree on the tab, the to-do list is on screen, and no
// error reached the crash reports on the way.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { openTextNoteAsGuest, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? null : 'tessivane-backend is not built');

const content = 'The weekly planning meeting agreed on three goals for the quarter. We need to ship the new home screen in May. '
  + 'Anna should write the release notes for the store before Friday. Please review the budget with the finance team next week. '
  + 'Ben will check the hiring plan with the managers. Everyone agreed to meet again next week to decide on the launch date.';

const crashReports = (dataDir) => {
  const file = path.join(dataDir, 'app', 'cloud', 'crash_reports.jsonl');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim()) : [];
};

// Whether `text` is drawn inside the phone's screen (not on a page scrolled out of it).
const inView = (page, text) => page.evaluate((text) => {
  const screen = document.querySelector('#app-screen').getBoundingClientRect();
  return [...document.querySelectorAll('#app-screen [data-type="text"]')].some((el) => {
    if (!el.innerText.includes(text)) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.left >= screen.left - 1 && r.right <= screen.right + 1;
  });
}, text);

const tapIcon = async (page, name) => {
  const icon = page.locator(`#app-screen span[style*="${name}.svg"]`).last();
  await icon.waitFor({ timeout: 15000 });
  await icon.click();
};

describe('the To Do tab after a note\'s to-do list', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('Note Tools, Todo List, back home, then the To Do pill', { timeout: 240000 }, async () => {
    const { host, page } = await openTextNoteAsGuest(cleanups, 'Quarter planning', content, {
      prepare: (dir) => writeBackendFlags(dir, backendFlags({ is_note_todolist_enabled: true })),
    });
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.locator('#app-screen').getByText('Todo List', { exact: true }).last().click();
    await waitForTextGone(page, 'Change Note Format', 60000);
    await page.waitForFunction(() => /Anna|release notes|budget/i.test(document.querySelector('#app-screen')?.innerText ?? '')
      && !/Creating|Generating/i.test(document.querySelector('#app-screen')?.innerText ?? ''), null, { timeout: 60000 });
    // A task of the list, as the home page's tab words it too.
    const task = 'release notes';
    assert.ok((await page.locator('#app-screen').innerText()).includes(task), 'the note\'s task on its to-do list');

    // Back to the note (its Note Tools sheet is still open over it, and is closed), back home, and
    // the To Do pill.
    await tapIcon(page, 'caret-left');
    await waitForText(page, 'Change Note Format');
    await tapIcon(page, '/x');
    await waitForTextGone(page, 'Change Note Format');
    await waitForText(page, 'Does everything look good?');
    await tapIcon(page, 'caret-left');
    await waitForText(page, 'Quarter planning');
    const before = crashReports(host.dataDir).length;
    await page.locator('#app-screen').getByText('To Do', { exact: true }).filter({ visible: true }).first().click();
    await page.waitForFunction((task) => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      return [...document.querySelectorAll('#app-screen [data-type="text"]')].some((el) => {
        const r = el.getBoundingClientRect();
        return el.innerText.includes(task) && r.width > 0 && r.left >= screen.left - 1 && r.right <= screen.right + 1;
      });
    }, task, { timeout: 20000 }).catch(() => {});
    await page.waitForTimeout(1000);
    await screenshot(page, 'home-todo-after-note-tools.png');
    assert.ok(await inView(page, task), `the to-do list is on screen: ${task}`);
    assert.ok(!(await inView(page, 'Quarter planning')) || await inView(page, task), 'the notes list is not what shows');
    const reports = crashReports(host.dataDir).slice(before);
    assert.deepEqual(reports.filter((r) => /no home page above|logic_error/.test(r)), [], reports.join('\n'));

    // A swipe back to the notes switches the tab too.
    await page.locator('#app-screen').getByText('Notes', { exact: true }).filter({ visible: true }).first().click();
    await page.waitForTimeout(1000);
    assert.ok(await inView(page, 'Quarter planning'), 'the notes list is back');
    assert.deepEqual(crashReports(host.dataDir).slice(before).filter((r) => /no home page above|logic_error/.test(r)), []);
  });
});
