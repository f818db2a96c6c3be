// The Markdown editor in `tessivane` against a stand-alone local back end: a note's key notes open
// as formatted text (headings drawn as headings, bold as bold, bullets drawn, no Markdown marks in
// the text), a word is made bold with the toolbar, a heading is typed into, and "Done" saves the
// key notes that the key-notes page then shows; in dark mode the editor is drawn dark.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import {
  appIdToken, brightness, createTextNote, guestApp, inkOnGround, startBackend, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser()
  ?? (spawnSync('sqlite3', ['-version']).status === 0 ? null : 'sqlite3 is missing');

async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}

function sql(db, statement) {
  const r = spawnSync('sqlite3', [db, statement]);
  assert.equal(r.status, 0, String(r.stderr));
  return String(r.stdout).trim();
}

const content = 'The weekly planning meeting agreed on three goals for the quarter. We need to ship the new home screen in May. '
  + 'Anna should write the release notes for the store before Friday. Please review the budget with the finance team next week. '
  + 'The design team presented two options for the onboarding flow, and the group chose the shorter one because it tested '
  + 'better with new users. Ben will check the hiring plan with the managers.';

describe('the Markdown editor in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('key notes open formatted, take a bold word and typing, and are saved', { timeout: 240000 }, async () => {
    let data = null;
    const backendUrl = await startBackend(cleanups, ['--output-seconds', '1'], (dir) => { data = dir; });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const noteId = await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Quarter planning', content);
    await waitForText(page, 'Quarter planning', 60000);
    await tapText(page, 'Quarter planning');
    await waitForText(page, 'Does everything look good?', 60000);
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.locator('#app-screen').getByText('Keynotes', { exact: true }).last().click();
    await waitForText(page, 'Key terms', 60000);
    const stored = () => sql(path.join(data, 'backend.sqlite3'),
      `select json_extract(data, '$.outputs.KEYNOTE.data.content') from documents where path='notes/${noteId}'`);
    assert.match(stored(), /## Key notes[\s\S]*- \*\*/);

    await page.locator('#app-screen span[style*="pencil-simple.svg"]').last().click();
    await waitForText(page, 'Keynotes • Editing');
    const editor = page.locator('#app-screen [data-type="richtext"]');
    await editor.waitFor();
    await page.waitForTimeout(700);  // the editor slides in
    await screenshot(page, 'markdown-editor-open.png');
    const shown = await editor.innerText();
    assert.ok(shown.includes('Key notes') && shown.includes('Key terms'), shown);
    assert.ok(!shown.includes('##') && !shown.includes('**') && !/^- /m.test(shown), `no Markdown marks in the text: ${shown}`);
    const look = await editor.evaluate((el) => {
      const h = el.querySelector('.rt-h2');
      const b = el.querySelector('span[data-a="b"]');
      const li = el.querySelector('.rt-li');
      return {
        heading: h && h.textContent, headingSize: h && parseFloat(getComputedStyle(h).fontSize),
        bodySize: parseFloat(getComputedStyle(el).fontSize),
        boldWeight: b && Number(getComputedStyle(b).fontWeight),
        marker: li && getComputedStyle(li, '::before').content,
      };
    });
    assert.equal(look.heading, 'Key notes');
    assert.ok(look.headingSize > look.bodySize, JSON.stringify(look));
    assert.ok(look.boldWeight >= 700, JSON.stringify(look));
    assert.equal(look.marker, '"•"', 'the bullet is drawn, not typed');

    // A word of the first key note, chosen by a double tap, made bold with the toolbar.
    const word = await editor.evaluate((el) => {
      const li = el.querySelector('.rt-li');
      const t = document.createTreeWalker(li, NodeFilter.SHOW_TEXT).nextNode();
      const m = /[A-Za-z]{4,}/.exec(t.data);
      const r = document.createRange();
      r.setStart(t, m.index);
      r.setEnd(t, m.index + m[0].length);
      const box = r.getBoundingClientRect();
      return { text: m[0], x: box.left + box.width / 2, y: box.top + box.height / 2 };
    });
    await page.mouse.dblclick(word.x, word.y);
    const bold = page.locator('#app-screen [aria-label="Bold"]');
    await bold.waitFor({ timeout: 10000 });
    await page.waitForFunction(() => String(document.getSelection()).length > 0);
    await bold.click();
    await page.waitForFunction((w) => [...document.querySelectorAll('#app-screen .rt-li span[data-a="b"]')]
      .some((s) => s.textContent === w), word.text, { timeout: 10000 });
    await waitForText(page, 'Done');

    // Typed at the end of the first heading.
    const heading = editor.locator('.rt-h2').first();
    const box = await heading.boundingBox();
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await page.keyboard.type(' today');
    await page.waitForFunction(() => document.querySelector('#app-screen .rt-h2')?.textContent === 'Key notes today');
    // A line break after the heading starts a plain line.
    await page.keyboard.press('Enter');
    await page.keyboard.type('Agenda');
    // The phone's own keyboard types into the field too.
    for (const k of ['space', 'o', 'k']) await page.locator(`#keyboard button[data-key="${k}"]`).click();
    await page.waitForFunction(() => document.querySelector('#app-screen .rt-h2')?.nextElementSibling?.textContent === 'Agenda ok');
    await page.waitForTimeout(300);
    await screenshot(page, 'markdown-editor-edited.png');
    assert.ok(await page.locator('#app-screen [aria-label="Heading style"]').isVisible(), 'the toolbar shows while editing');
    // The on-screen keyboard is up, and the toolbar sits above it.
    const keys = await page.locator('#keyboard').boundingBox();
    const bar = await page.locator('#app-screen [aria-label="Heading style"]').boundingBox();
    assert.ok(keys && bar.y + bar.height <= keys.y + 1, `the toolbar above the keyboard: ${JSON.stringify({ keys, bar })}`);

    await page.locator('#app-screen').getByText('Done', { exact: true }).last().click();
    await waitForTextGone(page, 'Keynotes • Editing', 20000);
    await waitForText(page, 'Key notes today', 20000);
    const saved = stored();
    assert.ok(saved.includes('## Key notes today\nAgenda ok\n\n- The'), saved);
    assert.ok(saved.includes(`**${word.text}**`), `the bold word: ${saved}`);
    assert.ok(saved.includes('## Key terms\n- **'), `the key terms stay bold: ${saved}`);
    const page2 = await page.locator('#app-screen').innerText();
    assert.ok(!page2.includes('**') && !page2.includes('\\.'), `the key notes page shows the saved text formatted: ${page2}`);
    await screenshot(page, 'markdown-editor-saved.png');

    // In dark mode the editor draws its text light on the dark page.
    await page.check('#chk-dark');
    await page.waitForTimeout(600);
    await page.locator('#app-screen span[style*="pencil-simple.svg"]').last().click();
    await waitForText(page, 'Keynotes • Editing');
    await page.waitForTimeout(700);
    await screenshot(page, 'markdown-editor-dark.png');
    for (const part of ['.rt-h2', '.rt-li']) {
      const seen = await inkOnGround(editor.locator(part).first());
      assert.ok(seen.gap > 120 && brightness(seen.ground) < 90, `${part} in the dark editor: ${JSON.stringify(seen)}`);
    }
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
    await waitForTextGone(page, 'Keynotes • Editing');
    await page.uncheck('#chk-dark');
  });
});
