// Summary templates in `tessivane` against a stand-alone local back end: a completed note's
// summary is re-laid by a ready template, then by a template the user writes in the editor (its
// sections reordered by a grip and by a long press) and makes the default; a template is asked
// for by mail; the next note is laid out by that default, and its summary is read aloud; the
// settings sheet's tile names the default and changes it. The editor's name and section sheets
// stand above the on-screen keyboard while it is up.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, dragVertically, guestApp, inkOnGround, post, screenText, startBackend, tapLabel, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();
const brightness = (css) => css.match(/\d+/g).slice(0, 3).map(Number).reduce((a, b) => a + b, 0) / 3;

async function waitForGone(page, text, timeout = 15000) {
  await page.waitForFunction((t) => !document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
}

// The home's settings gear that is on screen (a page leaving keeps its own in the tree).
const homeGear = (page) => page.locator('#app-screen span[style*="gear.svg"]:visible').first();

// The exact text of one control, the last one shown (a sheet or dialog sits above the page).
async function tapExact(page, text) {
  await page.locator('#app-screen').getByText(text, { exact: true }).last().click();
}

// Fills the fields of the sheet on top, in order (the one-line field, then the text box).
async function fillSheet(page, first, second) {
  const fields = page.locator('#app-screen input, #app-screen textarea');
  await fields.first().waitFor({ timeout: 10000 });
  const count = await fields.count();
  await fields.nth(count - 2).fill(first);
  await fields.nth(count - 1).fill(second);
  // The on-screen keyboard slides away once no field has the focus.
  for (let i = 0; i < 10 && await page.locator('#keyboard').isVisible(); i++) {
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(300);
  }
  await page.waitForTimeout(400);
}

const content = 'The weekly planning meeting agreed on three goals. We will ship the home screen, '
  + 'write the release notes and review the budget before Friday. Maria will update the sales dashboard. '
  + 'The team discussed the risks of the new release and the hiring plan. Everyone agreed to meet again next week.';

describe('summary templates in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a note is re-laid by a ready template and by the user\'s own, which lays out the next note', async () => {
    // Outputs take at least 2 s, so that the read-aloud card's generating state stays on screen
    // long enough to be seen.
    const backendUrl = await startBackend(cleanups, ['--output-seconds', '2']);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');

    const idToken = await appIdToken(host, backendUrl);
    const created = await post(`${backendUrl}/functions/createNote`,
      { data: { type: 'text', content, lang: 'en', noteTitle: 'Weekly planning' } }, idToken);
    assert.equal(created.result.success, true);

    // The processed note opens on its summary, under which the templates are offered.
    await waitForText(page, 'Weekly planning', 60000);
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Apply Summary Template', 60000);
    assert.ok(!(await screenText(page)).includes('Attendees & Purpose'));

    // The templates page lists the ready templates; "Auto Format" is the default and the one applied.
    await tapText(page, 'Apply Summary Template');
    await waitForText(page, 'Ready Templates');
    await waitForText(page, 'Meeting Minutes');
    const list = await screenText(page);
    for (const t of ['Summary Templates', 'Auto Format', 'Default', 'Healthcare', 'Request a Template']) assert.ok(list.includes(t), `${t} on the templates page`);
    await page.waitForTimeout(400);
    await screenshot(page, 'templates-page.png');
    // In dark mode the page turns dark under the status bar's light clock, its texts and icons
    // light on it.
    await page.check('#chk-dark');
    await page.waitForTimeout(600);
    await screenshot(page, 'templates-page-dark.png');
    const clockInk = await page.$eval('#clock', (el) => getComputedStyle(el).color);
    const pageTitle = await inkOnGround(page.locator('#app-screen').getByText('Summary Templates', { exact: true }).last());
    assert.ok(pageTitle.ground && brightness(clockInk) - brightness(pageTitle.ground) > 120,
      `the clock (${clockInk}) over the dark templates page (${pageTitle.ground})`);
    for (const [what, locator] of [['the title', null], ['a row', page.locator('#app-screen').getByText('Meeting Minutes', { exact: true }).last()],
      ['the search button', page.locator('#app-screen span[style*="/magnifying-glass.svg"]').last()]]) {
      const seen = locator ? await inkOnGround(locator) : pageTitle;
      assert.ok(seen.gap > 120, `${what} on the dark templates page: ${JSON.stringify(seen)}`);
    }
    await page.uncheck('#chk-dark');
    await page.waitForTimeout(600);

    // Asking for a template by mail opens the device's mail app on a prefilled message to support.
    await tapText(page, 'Request a Template');
    await page.waitForFunction(() => document.querySelector('#log')?.innerText.includes('mailto:'), null, { timeout: 10000 });
    const mailed = await page.locator('#log').innerText();
    assert.match(mailed, /mailto:support(@|%40)[^ ?]*\?subject=Summary%20template%20request&body=I%20want%20a%20template\.\.\./);
    assert.ok(!(await screenText(page)).includes("Couldn't open your mail app"));
    // The mail app covers the phone until the message is put away.
    await page.locator('[data-system="mail-compose"]').getByText('Cancel', { exact: true }).click();

    // The preview shows the sections; applying asks first, then the note comes back re-laid.
    await tapText(page, 'Meeting Minutes');
    await waitForText(page, 'Apply Template');
    await waitForText(page, 'Discussion Points');
    await page.waitForTimeout(400);
    await screenshot(page, 'templates-preview.png');
    await tapExact(page, 'Apply Template');
    await waitForText(page, 'Apply This Template?');
    await tapExact(page, 'Apply');
    await waitForText(page, 'Apply Summary Template', 30000);
    await waitForText(page, 'Attendees & Purpose', 60000);
    await waitForText(page, 'Action Items');
    await page.waitForTimeout(400);
    await screenshot(page, 'templates-applied-ready.png');

    // A template of the user's own: named first, then two sections, made the default.
    await tapText(page, 'Apply Summary Template');
    await waitForText(page, 'Request a Template');
    await tapExact(page, 'Create');
    await waitForText(page, 'Name Your Template');
    await fillSheet(page, 'Standup Review', 'Our daily standup');
    await tapExact(page, 'Continue');
    await waitForText(page, 'Add New Section');
    await waitForText(page, 'Standup Review');
    for (const [title, instructions] of [['Progress Made', 'What moved forward'], ['Risks Ahead', 'What could go wrong']]) {
      await tapText(page, 'Add New Section');
      await waitForText(page, 'Section Name');
      await fillSheet(page, title, instructions);
      await tapExact(page, 'Add Section');
      await waitForText(page, title);
      await waitForGone(page, 'Section Name');
    }
    // The second section is dragged by its grip above the first.
    const grips = page.locator('#app-screen [aria-label="Reorder"]');
    const top = await grips.first().boundingBox();
    const second = await grips.nth(1).boundingBox();
    const x = second.x + second.width / 2;
    const fromY = second.y + second.height / 2;
    const toY = top.y - 10;
    await dragVertically(page, x, fromY, toY);
    const order = (first, second) => page.waitForFunction(([a, b]) => {
      const t = document.querySelector('#app-screen')?.innerText ?? '';
      return t.indexOf(a) >= 0 && t.indexOf(a) < t.indexOf(b);
    }, [first, second], { timeout: 15000 });
    await order('Risks Ahead', 'Progress Made');
    // A long press anywhere on a card lifts it too: the first one goes back down.
    const card = await page.locator('#app-screen').getByText('Risks Ahead', { exact: true }).last().boundingBox();
    await dragVertically(page, card.x + card.width / 2, card.y + card.height / 2, second.y + second.height + 40, { hold: 800 });
    await order('Progress Made', 'Risks Ahead');

    // The switch sits at the end of the "Set as Default Template" row.
    const title = await page.locator('#app-screen').getByText('Set as Default Template', { exact: true }).last().boundingBox();
    const sub = await page.locator('#app-screen').getByText('All future notes will use this template', { exact: true }).last().boundingBox();
    const screen = await page.locator('#app-screen').boundingBox();
    await page.mouse.click(screen.x + screen.width - 16 - 22, (title.y + sub.y + sub.height) / 2);
    await page.waitForTimeout(300);
    await screenshot(page, 'templates-editor.png');
    await tapExact(page, 'Create Template');
    await waitForText(page, 'Template created');
    await waitForText(page, 'Your Templates');
    await waitForText(page, 'Standup Review');
    await page.waitForTimeout(400);
    await screenshot(page, 'templates-page-custom.png');

    // Applied to the note, the summary takes the new sections.
    await tapText(page, 'Standup Review');
    await waitForText(page, 'Risks Ahead');
    const preview = await screenText(page);
    assert.ok(preview.indexOf('Progress Made') < preview.indexOf('Risks Ahead'), `the sections keep the dragged order: ${preview}`);
    await tapExact(page, 'Apply Template');
    await waitForText(page, 'Apply This Template?');
    await tapExact(page, 'Apply');
    // The template's pages close once the back end has taken the request (until then the preview
    // shows the new sections itself); the note is then laid out anew behind the processing screen,
    // and the page is back once that is gone.
    await waitForGone(page, 'Apply This Template?', 60000);
    await waitForGone(page, 'Apply Template', 60000);
    await waitForGone(page, 'Attendees & Purpose', 60000);
    await waitForGone(page, 'Creating your summary and transcript', 60000);
    await waitForText(page, 'Progress Made', 60000);
    await page.waitForTimeout(400);
    await screenshot(page, 'templates-applied-custom.png');

    // The default lays out the next note, made once the home is back: a note that gets ready says
    // so in a banner that slides in over the top of the page on screen, and one coming in over the
    // note page's back arrow as it is tapped takes the tap (it opens the new note above this one).
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await homeGear(page).waitFor({ timeout: 30000 });
    const next = await post(`${backendUrl}/functions/createNote`,
      { data: { type: 'text', content, lang: 'en', noteTitle: 'Release review' } }, idToken);
    assert.equal(next.result.success, true);
    await waitForText(page, 'Release review', 60000);
    await tapText(page, 'Release review');
    await waitForText(page, 'Risks Ahead', 60000);
    const laid = await screenText(page);
    assert.ok(laid.includes('Progress Made'), `the default template laid out the new note: ${laid}`);
    await page.waitForTimeout(400);
    await screenshot(page, 'templates-default-next-note.png');

    // Read aloud: the offer under the summary asks the back end for speech, counts down, then
    // plays the audio on the page's player.
    await waitForText(page, 'Listen to Summary');
    await tapText(page, 'Generate Audio');
    await waitForText(page, 'Generating Audio', 10000);
    await screenshot(page, 'read-aloud-generating.png');
    await page.locator('#app-screen [aria-label="Pause"]').last().waitFor({ timeout: 90000 });
    await waitForGone(page, 'Generating Audio', 10000);
    await page.waitForTimeout(400);
    await screenshot(page, 'read-aloud-playing.png');
    await tapLabel(page, 'Pause');
    await page.locator('#app-screen [aria-label="Play"]').last().waitFor({ timeout: 10000 });

    // The settings' summary preferences show the default template; from there a ready template
    // becomes the default, without a note to apply it to.
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await homeGear(page).click();
    await tapText(page, 'Summary Preferences');
    await waitForText(page, 'Default Template');
    assert.ok((await screenText(page)).includes('Standup Review'), 'the settings tile names the default');
    await screenshot(page, 'templates-settings-tile.png');
    await tapText(page, 'Default Template');
    await waitForText(page, 'Meeting Minutes');
    await tapText(page, 'Meeting Minutes');
    await waitForText(page, 'Set as Default');
    const fromSettings = await screenText(page);
    assert.ok(!fromSettings.includes('Apply Template') && !fromSettings.includes('Set as Default Template'),
      `opened from settings: no apply and no toggle: ${fromSettings}`);
    await tapExact(page, 'Set as Default');
    await waitForText(page, 'Ready Templates');
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await waitForText(page, 'Default Template');
    await page.waitForFunction(() => {
      const t = document.querySelector('#app-screen')?.innerText ?? '';
      return t.includes('Meeting Minutes') && !t.includes('Standup Review');
    }, null, { timeout: 15000 });
    await screenshot(page, 'templates-settings-tile-changed.png');
  });
  test('the summary\'s template row names a template applied from elsewhere once the templates arrive', async () => {
    const backendUrl = await startBackend(cleanups, ['--output-seconds', '1']);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const idToken = await appIdToken(host, backendUrl);
    const created = await post(`${backendUrl}/functions/createNote`,
      { data: { type: 'text', content, lang: 'en', noteTitle: 'Sales review' } }, idToken);
    assert.equal(created.result.success, true);
    const noteId = created.result.noteId ?? created.result.note?.id ?? created.result.id;
    await waitForText(page, 'Sales review', 60000);
    await tapText(page, 'Sales review');
    await waitForText(page, 'Apply Summary Template', 60000);
    const rowSubtitle = async () => {
      const lines = (await screenText(page)).split('\n').map((l) => l.trim()).filter(Boolean);
      return lines[lines.indexOf('Apply Summary Template') + 1];
    };
    assert.equal(await rowSubtitle(), 'Auto Format');
    // The summary is re-laid by a template without the app's templates page: the row is built
    // anew for the note before the app has the templates, and names the template once they come.
    const applied = await post(`${backendUrl}/functions/requestTemplateSummaryV2`,
      { data: { noteId, applied_template_id: 'meeting_minutes', length: 'medium' } }, idToken);
    assert.equal(applied.result.success, true, JSON.stringify(applied));
    await waitForText(page, 'Attendees & Purpose', 60000);
    await waitForText(page, 'Apply Summary Template', 30000);
    for (let i = 0; i < 60 && await rowSubtitle() !== 'Meeting Minutes'; i++) await page.waitForTimeout(250);
    assert.equal(await rowSubtitle(), 'Meeting Minutes');
    await page.locator('#app-screen').getByText('Apply Summary Template', { exact: true }).last().scrollIntoViewIfNeeded();
    await page.waitForTimeout(400);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'templates-summary-row-applied.png');
  });

  test('the editor\'s name and section sheets stand above the keyboard, which can stay up while they are used', async () => {
    const backendUrl = await startBackend(cleanups);
    const { page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    // Reached from the settings' summary preferences, as a user with no note yet reaches it.
    await homeGear(page).click();
    await tapText(page, 'Summary Preferences');
    await tapText(page, 'Default Template');
    await waitForText(page, 'Request a Template');
    await tapExact(page, 'Create');
    await waitForText(page, 'Name Your Template');

    const keyboard = page.locator('#keyboard');
    const fields = page.locator('#app-screen input, #app-screen textarea');
    // Every field and the sheet's button show whole above the keyboard, once the sheet has come
    // to rest over it.
    const aboveKeyboard = async (button, shot) => {
      await keyboard.waitFor({ state: 'visible', timeout: 10000 });
      const target = page.locator('#app-screen').getByText(button, { exact: true }).last();
      let last = null;
      for (let i = 0; i < 40; i++) {
        const box = await target.boundingBox();
        if (box && last && Math.abs(box.y - last.y) < 0.5) break;
        last = box;
        await page.waitForTimeout(100);
      }
      const top = (await keyboard.boundingBox()).y;
      const count = await fields.count();
      const boxes = [await fields.nth(count - 2).boundingBox(), await fields.nth(count - 1).boundingBox(), await target.boundingBox()];
      for (const [i, box] of boxes.entries()) {
        assert.ok(box && box.y + box.height <= top, `${['the first field', 'the second field', button][i]} ends at ${box && box.y + box.height}, the keyboard starts at ${top}`);
      }
      await screenshot(page, shot);
    };
    await aboveKeyboard('Continue', 'templates-name-sheet-keyboard.png');
    // The user types into the focused name field and goes on from the sheet's button with the
    // keyboard still up.
    await page.keyboard.type('Weekly sync');
    await tapExact(page, 'Continue');
    await waitForGone(page, 'Name Your Template');
    await waitForText(page, 'Weekly sync');

    await tapText(page, 'Add New Section');
    await waitForText(page, 'Section Name');
    await aboveKeyboard('Add Section', 'templates-section-sheet-keyboard.png');
    await page.keyboard.type('Decisions');
    const count = await fields.count();
    await fields.nth(count - 1).click();
    await page.keyboard.type('What was decided and by whom');
    assert.ok(await keyboard.isVisible(), 'the keyboard is still up');
    await tapExact(page, 'Add Section');
    await waitForGone(page, 'Section Name');
    await waitForText(page, 'What was decided and by whom');
    await page.waitForTimeout(400);
    await screenshot(page, 'templates-editor-section-added.png');
  });
});
