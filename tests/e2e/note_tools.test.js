// The note tools in `tessivane` against a stand-alone local back end: from a processed note the
// tools sheet opens each tool, whose page shows the output being made and then the output: key
// notes and the e-mail (each with its editor), a quiz shared as a PDF and played to its results,
// flashcards offered for sharing and studied to the end of the deck, a
// to-do list whose items are added, edited, ticked and deleted (the home page's to-do tab shows
// the same list), and the summary podcast played with its two-voice script.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { longPress, openTextNoteAsGuest, screenText, tapText, waitForText, waitForTextGone }
  from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// The device page scrolls as its log grows; the phone is at its top.
async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

// The tappable box around an icon of the top page, by the icon's file name.
async function tapIcon(page, name) {
  const icon = page.locator(`#app-screen span[style*="${name}.svg"]`).last();
  await icon.waitFor({ timeout: 15000 });
  await icon.click();
}

// The exact text of one control, the last one shown (a sheet or dialog sits above the page).
async function tapExact(page, text) {
  await page.locator('#app-screen').getByText(text, { exact: true }).last().click();
}

// Back from a tool page: the tools sheet it was opened from is still there.
async function backToSheet(page) {
  await tapIcon(page, 'caret-left');
  await waitForText(page, 'Change Note Format');
}

// A tile of the sheet: its page opens in the sheet's place once the output is under way.
async function openTool(page, title, shown) {
  await tapExact(page, title);
  await waitForTextGone(page, 'Change Note Format', 60000);
  await waitForText(page, shown, 60000);
}

const content = 'The weekly planning meeting agreed on three goals for the quarter. We need to ship the new home screen in May. '
  + 'Anna should write the release notes for the store before Friday. Please review the budget with the finance team next week. '
  + 'The design team presented two options for the onboarding flow, and the group chose the shorter one because it tested '
  + 'better with new users. Ben will check the hiring plan with the managers. Everyone agreed to meet again next week to '
  + 'check the progress of each goal and to decide on the launch date.';

describe('note tools in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a tool opens over the sheet, which is still there when the user comes back', { timeout: 180000 }, async () => {
    const { page } = await openTextNoteAsGuest(cleanups, 'Quarter planning', content, { backendArgs: ['--output-seconds', '1'] });
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await openTool(page, 'Quiz', 'Question 1/');
    await screenshot(page, 'note-tools-over-sheet-quiz.png');
    await backToSheet(page);
    const sheet = await screenText(page);
    for (const t of ['Note Tools', 'Quiz', 'Flashcards', 'Translate', 'View']) {
      assert.ok(sheet.includes(t), `${t} in the tools sheet: ${sheet.replace(/\n/g, ' | ')}`);
    }
    await screenshot(page, 'note-tools-over-sheet-back.png');
    // The sheet's own close button still closes it.
    await tapIcon(page, '/x');
    await waitForTextGone(page, 'Change Note Format');
    await waitForText(page, 'Does everything look good?');
  });

  test('the format row names the template applied to the note', { timeout: 180000 }, async () => {
    const { page } = await openTextNoteAsGuest(cleanups, 'Quarter review', content, { backendArgs: ['--output-seconds', '1'] });
    const formatRow = async () => {
      const rows = await screenText(page);
      const lines = rows.split('\n').map((l) => l.trim()).filter(Boolean);
      return lines[lines.indexOf('Change Note Format') + 1];
    };
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    assert.equal(await formatRow(), 'Auto Format');
    // The row leaves the sheet for the templates page.
    await tapExact(page, 'Change Note Format');
    await waitForTextGone(page, 'Note Tools');
    await waitForText(page, 'Meeting Minutes', 30000);
    await tapExact(page, 'Meeting Minutes');
    await waitForText(page, 'Apply Template');
    await tapExact(page, 'Apply Template');
    await waitForText(page, 'Apply This Template?');
    await tapExact(page, 'Apply');
    await waitForText(page, 'Attendees & Purpose', 60000);
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.waitForFunction(() => document.querySelector('#app-screen')?.innerText.includes('Meeting Minutes'), null,
      { timeout: 15000 });
    assert.equal(await formatRow(), 'Meeting Minutes');
    await page.waitForTimeout(500);
    await screenshot(page, 'note-tools-format-row-applied.png');
  });

  test('the e-mail\'s subject names the note, and follows it when the note is renamed', { timeout: 180000 }, async () => {
    const { page } = await openTextNoteAsGuest(cleanups, 'Quarter planning', content, {
      backendArgs: ['--output-seconds', '1'],
      prepare: (dir) => writeBackendFlags(dir, backendFlags({ is_note_email_enabled: true })),
    });
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await openTool(page, 'Email', 'Send Email');
    await waitForText(page, 'Summary: Quarter planning', 30000);
    await tapIcon(page, 'caret-left');
    await waitForText(page, 'Change Note Format');
    await tapIcon(page, '/x');
    await waitForTextGone(page, 'Change Note Format');
    // Renamed from its title (a double tap opens the rename sheet).
    const title = page.locator('#app-screen [data-id]', { hasText: /^Quarter planning$/ }).last();
    await title.dblclick();
    await waitForText(page, 'Rename Note');
    await page.locator('#app-screen input, #app-screen textarea').last().fill('Kitchen quote call');
    await page.waitForTimeout(200);
    await page.locator('#app-screen [data-id]', { hasText: /^Save$/ }).last().click();
    await waitForTextGone(page, 'Rename Note');
    await waitForText(page, 'Kitchen quote call', 20000);
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await openTool(page, 'Email', 'Send Email');
    await waitForText(page, 'Summary: Kitchen quote call', 20000);
    assert.ok(!(await screenText(page)).includes('Quarter planning'), 'no old name on the e-mail page');
    await screenshot(page, 'note-tools-email-renamed.png');
  });

  test('the quiz\'s scroll hint never lies over the explanation', { timeout: 180000 }, async () => {
    const { page } = await openTextNoteAsGuest(cleanups, 'Quarter planning', content, { backendArgs: ['--output-seconds', '1'] });
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await openTool(page, 'Quiz', 'Question 1/');
    const lines = (await screenText(page)).split('\n').map((l) => l.trim()).filter(Boolean);
    const at = lines.findIndex((l) => /^Question \d+\/\d+$/.test(l));
    const stop = lines.findIndex((l, j) => j > at + 1 && ['Prev', 'Next', 'Complete'].includes(l));
    await tapExact(page, lines[stop - 1]);
    await waitForText(page, 'Explanation');
    // Each of the explanation card's lines on screen is clear of the pill, whatever the scroll.
    const overlaps = () => page.evaluate(() => {
      const screen = document.querySelector('#app-screen');
      const texts = [...screen.querySelectorAll('[data-type="text"]')];
      const pillText = texts.find((e) => e.innerText.trim() === 'Scroll for explanation');
      if (!pillText) return { pill: false, covered: [] };
      let pill = pillText;
      while (pill && pill !== screen && getComputedStyle(pill).borderTopLeftRadius === '0px') pill = pill.parentElement;
      const p = pill.getBoundingClientRect();
      const label = texts.find((e) => e.innerText.trim() === 'Explanation');
      let card = label;
      while (card && card !== screen && getComputedStyle(card).borderTopLeftRadius === '0px') card = card.parentElement;
      // What of the card shows: the part inside its scroll area.
      let scroller = card;
      while (scroller && scroller !== screen && scroller.dataset.type !== 'scroll') scroller = scroller.parentElement;
      const view = scroller.getBoundingClientRect();
      const covered = texts.filter((e) => card.contains(e)).filter((e) => {
        const r = e.getBoundingClientRect();
        const top = Math.max(r.top, view.top), bottom = Math.min(r.bottom, view.bottom);
        return bottom > top && bottom > p.top && top < p.bottom;
      }).map((e) => e.innerText.trim());
      return { pill: true, covered, debug: JSON.stringify({ p: [p.top, p.bottom], view: [view.top, view.bottom], sc: scroller === screen }) };
    });
    await page.waitForTimeout(500);
    await screenshot(page, 'note-tools-quiz-hint.png');
    const first = await overlaps();
    assert.deepEqual(first.covered, [], `the pill lies over the explanation ${first.debug}`);
    // Scrolled down bit by bit: the pill goes before it could lie over the explanation's text.
    const scroller = page.locator('#app-screen [data-type="scroll"]').last();
    const box = await scroller.boundingBox();
    for (let i = 0; i < 12; i++) {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 40);
      await page.waitForTimeout(250);
      const now = await overlaps();
      if (now.covered.length) await screenshot(page, 'note-tools-quiz-hint-over-explanation.png');
      assert.deepEqual(now.covered, [], `the pill lies over the explanation after ${(i + 1) * 40} px`);
    }
    await screenshot(page, 'note-tools-quiz-hint-scrolled.png');
  });

  test('the quiz keeps each answer when going back, and points at an explanation only while it is out of sight', { timeout: 180000 }, async () => {
    const { page } = await openTextNoteAsGuest(cleanups, 'Quarter planning', content, { backendArgs: ['--output-seconds', '1'] });
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await openTool(page, 'Quiz', 'Question 1/');
    const optionsOf = async () => {
      const lines = (await screenText(page)).split('\n').map((l) => l.trim()).filter(Boolean);
      const at = lines.findIndex((l) => /^Question \d+\/\d+$/.test(l));
      const stop = lines.findIndex((l, j) => j > at + 1 && ['Prev', 'Next', 'Complete', 'Explanation'].includes(l));
      return lines.slice(at + 2, stop).filter((l) => !['Show Hint', 'Hide Hint'].includes(l));
    };
    // The pill shows exactly while the explanation card reaches below the scroll area.
    const pillMatchesExplanation = () => page.evaluate(() => {
      const screen = document.querySelector('#app-screen');
      const texts = [...screen.querySelectorAll('[data-type="text"]')];
      const pill = texts.some((e) => e.innerText.trim() === 'Scroll for explanation' && e.getBoundingClientRect().height > 0);
      const label = texts.find((e) => e.innerText.trim() === 'Explanation');
      let card = label;
      while (card && card !== screen && getComputedStyle(card).borderTopLeftRadius === '0px') card = card.parentElement;
      let scroller = card;
      while (scroller && scroller !== screen && scroller.dataset.type !== 'scroll') scroller = scroller.parentElement;
      const below = card.getBoundingClientRect().bottom - scroller.getBoundingClientRect().bottom;
      return { pill, below, ok: pill === (below > 10) };
    });
    const options = await optionsOf();
    await tapExact(page, options[options.length - 1]);
    await waitForText(page, 'Explanation');
    await page.waitForTimeout(600);
    const first = await pillMatchesExplanation();
    assert.ok(first.ok, `the pill ${first.pill ? 'shows' : 'is gone'} with the explanation ${first.below} px below the view`);
    const answered = await screenText(page);
    await tapExact(page, 'Next');
    await waitForText(page, 'Question 2/');
    await tapExact(page, 'Prev');
    await waitForText(page, 'Question 1/');
    // The first question as it was left: its explanation, no hint to show, the same texts on screen.
    await waitForText(page, 'Explanation');
    const back = await screenText(page);
    assert.ok(!back.includes('Show Hint'), 'no hint on an answered question');
    assert.equal(back.replace('Scroll for explanation', ''), answered.replace('Scroll for explanation', ''));
    await page.waitForTimeout(600);
    const again = await pillMatchesExplanation();
    assert.ok(again.ok, `the pill ${again.pill ? 'shows' : 'is gone'} with the explanation ${again.below} px below the view`);
    await screenshot(page, 'note-tools-quiz-back-answered.png');
  });

  test('every tool of a note opens, is made and is used', { timeout: 360000 }, async () => {
    // Outputs take 2 s, long enough to see each tool page while its output is made.
    const { page } = await openTextNoteAsGuest(cleanups, 'Quarter planning', content, {
      backendArgs: ['--output-seconds', '2'],
      prepare: (dir) => writeBackendFlags(dir, backendFlags({
        is_note_email_enabled: true,
        is_note_keynotes_enabled: true,
        is_note_todolist_enabled: true,
        summary_podcast_store: { value: true, payload: true },
      })),
    });

    await tapText(page, 'Note Tools');
    await waitForText(page, 'Summary Podcast');
    const sheet = await screenText(page);
    for (const t of ['Keynotes', 'Email', 'Todo List', 'Translate', 'Change Note Format', 'Quiz', 'Flashcards', 'Create']) {
      assert.ok(sheet.includes(t), `${t} in the tools sheet: ${sheet.replace(/\n/g, ' | ')}`);
    }
    await screenshot(page, 'note-tools-sheet.png');

    // Key notes: the tile shows its spinner, the page opens with its animation while they are
    // made, then shows them.
    await tapExact(page, 'Keynotes');
    // (The screen may hold other spinners that are not shown, which come first in the page.)
    await page.locator('#app-screen [role="progressbar"], #app-screen [data-type="lottie"]').filter({ visible: true }).first()
      .waitFor({ timeout: 30000 });
    await screenshot(page, 'note-tools-keynotes-requested.png');
    await waitForTextGone(page, 'Change Note Format', 60000);
    await screenshot(page, 'note-tools-keynotes-processing.png');
    await waitForText(page, 'Key terms', 60000);
    await screenshot(page, 'note-tools-keynotes.png');
    // Their pencil opens them in the Markdown editor.
    await tapIcon(page, 'pencil-simple');
    await waitForText(page, 'Keynotes • Editing');
    await page.waitForTimeout(700);  // the editor slides in
    await screenshot(page, 'note-tools-keynotes-editor.png');
    await tapIcon(page, 'caret-left');
    await waitForTextGone(page, 'Keynotes • Editing');
    await backToSheet(page);

    // The e-mail, with its send button; its pencil opens the body in the text editor.
    await openTool(page, 'Email', 'Send Email');
    await screenshot(page, 'note-tools-email.png');
    await tapIcon(page, 'pencil-simple');
    await waitForText(page, 'Email • Editing');
    await page.waitForTimeout(700);  // the editor slides in
    await screenshot(page, 'note-tools-email-editor.png');
    await tapIcon(page, 'caret-left');
    await waitForTextGone(page, 'Email • Editing');
    await backToSheet(page);

    // The quiz, shared whole as a PDF, then played to its results: the last option of every question.
    await openTool(page, 'Quiz', 'Question 1/');
    await tapIcon(page, 'share-network');
    await waitForText(page, 'Share quiz');
    await waitForText(page, 'This question');
    await tapExact(page, 'Whole quiz');
    await waitForText(page, 'Include answers & explanations');
    await screenshot(page, 'note-tools-quiz-share.png');
    await tapExact(page, 'PDF');
    const shareSheet = page.locator('[data-system="share"]');
    await shareSheet.waitFor({ timeout: 60000 });
    assert.match(await shareSheet.innerText(), /Quarter_planning\.pdf/);
    await screenshot(page, 'note-tools-quiz-share-pdf.png');
    await shareSheet.getByRole('button', { name: 'Close' }).click();
    await shareSheet.waitFor({ state: 'detached' });
    await waitForTextGone(page, 'Share quiz');
    for (let i = 0; i < 30; i++) {
      const lines = (await screenText(page)).split('\n').map((l) => l.trim()).filter(Boolean);
      const at = lines.findIndex((l) => /^Question \d+\/\d+$/.test(l));
      const stop = lines.findIndex((l, j) => j > at + 1 && ['Prev', 'Next', 'Complete', 'Explanation'].includes(l));
      await tapExact(page, lines[stop - 1]);
      await waitForText(page, 'Explanation');
      if (i === 0) await screenshot(page, 'note-tools-quiz-answered.png');
      // The scroll hint floats just above the bottom row, clear of every option.
      const hint = page.locator('#app-screen').getByText('Scroll for explanation', { exact: true });
      if (await hint.count()) {
        const pill = await hint.boundingBox();
        const screenBox = await page.locator('#app-screen').boundingBox();
        assert.ok(pill.y + pill.height > screenBox.y + screenBox.height - 180, `the hint floats at ${pill.y - screenBox.y} px`);
        for (const option of lines.slice(at + 2, stop)) {
          const shown = page.locator('#app-screen').getByText(option, { exact: true });
          if (!(await shown.count())) continue;  // the hint's own row, gone once answered
          const box = await shown.first().boundingBox();
          assert.ok(box.y > pill.y + pill.height || box.y + box.height < pill.y, `the hint covers the option "${option}"`);
        }
        // A tap on the pill scrolls to the end of the explanation, and the pill goes.
        await hint.click();
        await page.waitForFunction(() => ![...document.querySelectorAll('#app-screen *')].some((el) =>
          el.childElementCount === 0 && el.textContent === 'Scroll for explanation'), null, { timeout: 10000 });
        await screenshot(page, 'note-tools-quiz-scrolled-to-explanation.png');
      }
      if ((await screenText(page)).includes('Complete')) {
        await tapExact(page, 'Complete');
        break;
      }
      await tapExact(page, 'Next');
      await waitForTextGone(page, 'Explanation');
    }
    await waitForText(page, 'Quiz Complete!');
    await screenshot(page, 'note-tools-quiz-results.png');
    await tapExact(page, 'End Quiz');
    await waitForText(page, 'Change Note Format');

    // The flashcards: the card on screen offered for sharing, then each card turned and known, to
    // the end of the deck.
    await openTool(page, 'Flashcards', 'Tap to flip');
    await tapIcon(page, 'share-network');
    await waitForText(page, 'Share flashcards');
    await tapExact(page, 'This card');
    await waitForText(page, 'PDF');
    await screenshot(page, 'note-tools-flashcards-share.png');
    const phone = await page.locator('#app-screen').boundingBox();
    await page.mouse.click(phone.x + phone.width / 2, phone.y + 80);  // the barrier above the sheet
    await waitForTextGone(page, 'Share flashcards');
    for (let i = 0; i < 40 && !(await screenText(page)).includes('Deck Complete!'); i++) {
      await tapText(page, 'Tap to flip');
      await page.waitForTimeout(400);  // the card turns
      if (i === 0) await screenshot(page, 'note-tools-flashcard-back.png');
      await tapExact(page, 'Got it!');
      await page.waitForTimeout(700);
    }
    await waitForText(page, 'Deck Complete!');
    assert.ok((await screenText(page)).includes('100%'));
    await screenshot(page, 'note-tools-flashcards-results.png');
    await tapExact(page, 'Done');
    await waitForText(page, 'Change Note Format');

    // The to-do list: an item added, one edited, one ticked and one deleted.
    await openTool(page, 'Todo List', 'Todo List');
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.match(/Creating|Generating/i),
      null, { timeout: 60000 });
    await screenshot(page, 'note-tools-todolist.png');
    await tapIcon(page, '/plus');
    await waitForText(page, 'New Todo');
    await page.locator('#app-screen input').last().fill('Book the launch venue');
    await tapExact(page, 'Create');
    await waitForText(page, 'Book the launch venue');
    // Every row spans the list, a one-line task's as a wrapped one's: each rule under a task
    // starts under its text and ends 16 points before the screen's edge.
    const rules = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      return [...document.querySelectorAll('#app-screen div')].map((el) => el.getBoundingClientRect())
        .filter((r) => r.height === 1 && Math.round(r.left - screen.left) === 52 && r.top > screen.top)
        .map((r) => Math.round(screen.right - r.right));
    });
    assert.ok(rules.length >= 4, `the rules under the tasks: ${rules}`);
    assert.deepEqual([...new Set(rules)], [16], `every rule ends 16 points before the edge: ${rules}`);
    await longPress(page, page.locator('#app-screen').getByText('Book the launch venue', { exact: true }).last());
    await waitForText(page, 'Edit Todo');
    await page.locator('#app-screen input').last().fill('Book the launch venue for June');
    await tapExact(page, 'Save');
    await waitForText(page, 'Book the launch venue for June');
    await tapExact(page, 'Book the launch venue for June');
    await page.waitForTimeout(1000);
    await screenshot(page, 'note-tools-todolist-ticked.png');
    const items = (await screenText(page)).split('\n').map((l) => l.trim()).filter(Boolean);
    const doomed = items.find((l) => /ship the new home screen/i.test(l));
    if (doomed) {
      const row = page.locator('#app-screen').getByText(doomed, { exact: true }).last();
      const box = await row.boundingBox();
      await page.mouse.move(box.x + box.width - 10, box.y + box.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 12; i++) {
        await page.mouse.move(box.x + box.width - 10 - i * 25, box.y + box.height / 2);
        await page.waitForTimeout(16);
      }
      await page.mouse.up();
      await waitForText(page, 'Are you sure you want to delete this todo?');
      await screenshot(page, 'note-tools-todolist-delete.png');
      await tapExact(page, 'Delete');
      await waitForTextGone(page, doomed);
      await page.waitForTimeout(1500);
      await screenshot(page, 'note-tools-todolist-deleted.png');
    }
    // A save that fails (the device is offline) is rolled back and said so.
    const checked = () => page.locator('#app-screen [role="checkbox"][aria-checked="true"]').count();
    const before = await checked();
    await page.check('#chk-offline');
    await tapExact(page, 'Review the budget with the finance team next week.');
    await waitForText(page, 'Something went wrong', 30000);
    await page.waitForFunction((n) => document.querySelectorAll('#app-screen [role="checkbox"][aria-checked="true"]').length === n,
      before, { timeout: 10000 });
    await page.waitForTimeout(600);  // the row slides back to its place
    await screenshot(page, 'note-tools-todolist-rolled-back.png');
    await page.uncheck('#chk-offline');
    assert.equal(await checked(), before, 'the failed tick is rolled back');
    await backToSheet(page);

    // The summary podcast: its player and its two voices.
    await openTool(page, 'Summary Podcast', 'Summary Podcast');
    await waitForText(page, 'Welcome to your summary podcast', 90000);
    const podcast = await screenText(page);
    assert.ok(podcast.includes('Yarv') && podcast.includes('Guest'), podcast.replace(/\n/g, ' | '));
    await tapIcon(page, 'play');
    await page.waitForTimeout(2500);
    await screenshot(page, 'note-tools-podcast.png');
    await tapIcon(page, 'pause').catch(() => {});
    // A selection in the script shows the app's selection menu.
    const copies = () => page.locator('#app-screen').getByText('Copy', { exact: true }).count();
    const copiesBefore = await copies();
    await page.locator('#app-screen').getByText('Interesting. What else?', { exact: true }).first().evaluate((e) => {
      const r = document.createRange();
      r.selectNodeContents(e);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(r);
    });
    for (let i = 0; i < 50 && (await copies()) === copiesBefore; i++) await page.waitForTimeout(100);
    assert.ok((await copies()) > copiesBefore, 'the selection menu is shown');
    await saveScreenshot(page, 'note-tools-podcast-selection.png');  // a scroll would close the menu
    await tapExact(page, 'Copy');

    // The home page's to-do tab shows the same list.
    await backToSheet(page);
    await tapIcon(page, '/x');
    await waitForTextGone(page, 'Change Note Format');
    await waitForText(page, 'Does everything look good?');
    await tapIcon(page, 'caret-left');
    await tapText(page, 'To Do');
    await page.locator('#app-screen [aria-label="checkbox checked"]').first().waitFor({ timeout: 20000 });
    await waitForText(page, 'Book the launch venue for June', 30000);
    // The home page keeps its other tabs' texts (the note's summary among them), so the tab is
    // read from the screenshot.
    await page.waitForTimeout(1500);
    // After coming back from a note the tab's page does not always slide in (a matter of the home
    // page, left to its owners): the list is brought into view as a swipe would.
    await page.locator('#app-screen').getByText('Book the launch venue for June', { exact: true }).last().scrollIntoViewIfNeeded();
    await page.waitForTimeout(500);
    await screenshot(page, 'note-tools-home-todo.png');
  });
});
