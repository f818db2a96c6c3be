// The note page in `tessivane` against a stand-alone local back end whose output jobs take a few
// seconds: a processed note opens from the home page on its header, summary and actions; the
// feedback row thanks the user; a quiz asked for in the tools sheet shows as being made, and when
// it is ready the tool-ready toast announces it on the home page, where the user went meanwhile.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { spawn } from 'node:child_process';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, freePort, missingRealHost, openRealApp } from './lib/real_host.js';

const skip = missingRealHost() ?? missingBrowser();
const screenText = (page) => page.locator('#app-screen').innerText();

async function waitForText(page, text, timeout = 30000) {
  try {
    await page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
  } catch (e) {
    throw new Error(`"${text}" never showed; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
  }
}

async function tapText(page, text) {
  await page.locator('#app-screen [data-id]', { hasText: text }).last().click();
}

// The tappable box around an icon of the screen, by the icon's file name.
async function tapIcon(page, name, within = page.locator('#app-screen')) {
  const icon = within.locator(`span[style*="${name}.svg"]`).first();
  await icon.waitFor({ timeout: 15000 });
  await icon.click();
}

function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

async function post(url, body, token) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${url}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

describe('note outputs in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a quiz asked for on the note page is announced on the home page', async () => {
    const port = await freePort();
    const backendUrl = `http://127.0.0.1:${port}`;
    const backendData = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-backend-'));
    // Output jobs take 8 s here, so the test sees the quiz being made and is home before it is ready.
    const backend = spawn(backendBinary(), ['--data', backendData, '--port', String(port), '--output-seconds', '8'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    cleanups.push(async () => {
      backend.kill('SIGTERM');
      fs.rmSync(backendData, { recursive: true, force: true });
    });
    await new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('the back end did not start')), 15000);
      const poll = () => fetch(`${backendUrl}/`).then(() => { clearTimeout(t); resolve(); }, () => setTimeout(poll, 200));
      poll();
    });

    const { host, page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary');

    // A text note made through the back end for this user, processed by its processor.
    const sessionFile = findFile(host.dataDir, 'auth-session.json');
    const { refreshToken } = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
    const { idToken } = await post(`${backendUrl}/auth/token`, { refreshToken });
    const content = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
      + 'write the release notes for the store and review the budget with the finance team before Friday. '
      + 'Anna owns the release notes and Ben owns the budget review. The design team presented two options for the onboarding flow, '
      + 'and the group chose the shorter one because it tested better with new users. Everyone agreed to meet again next week '
      + 'to check the progress of each goal and to decide on the launch date.';
    const created = await post(`${backendUrl}/functions/createNote`,
      { data: { type: 'text', content, lang: 'en', noteTitle: 'Weekly planning' } }, idToken);
    assert.equal(created.result.success, true);
    await waitForText(page, 'Weekly planning', 60000);

    // The processed note opens on its header, its summary and the actions under it.
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 60000);
    const opened = await screenText(page);
    for (const t of ['Weekly planning', 'Summary', 'Transcript', 'Share/Export', 'Note Tools', 'Ask AI']) {
      assert.ok(opened.includes(t), `${t} on the note page: ${opened.replace(/\n/g, ' | ')}`);
    }
    await page.waitForTimeout(500);
    await screenshot(page, 'note-outputs-page.png');

    // Thumbs-up: the row thanks the user, then goes.
    await page.locator('#app-screen span[style*="thumbs-up.svg"]').first().scrollIntoViewIfNeeded();
    await tapIcon(page, 'thumbs-up');
    await waitForText(page, 'Thank you for your feedback!');
    await screenshot(page, 'note-outputs-feedback-thanks.png');
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('Thank you for your feedback!'),
      null, { timeout: 10000 });

    // The tools sheet: the quiz is asked for and shows as being made.
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Quiz');
    await screenshot(page, 'note-outputs-tools-sheet.png');
    await tapText(page, 'Quiz');
    await waitForText(page, 'Creating quiz...', 15000);
    await screenshot(page, 'note-outputs-quiz-processing.png');

    // Back home before the quiz is ready: the toast announces it there.
    const screen = await page.locator('#app-screen').boundingBox();
    await page.mouse.click(screen.x + screen.width / 2, screen.y + 40);  // a tap above the sheet closes it
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('Creating quiz...'),
      null, { timeout: 10000 });
    await tapIcon(page, 'caret-left');
    await waitForText(page, 'Today');
    const home = await screenText(page);
    assert.ok(!home.includes('Quiz ready'), 'the quiz is not ready yet when the user is home');
    await waitForText(page, 'Quiz ready', 40000);
    const toast = await screenText(page);
    assert.ok(toast.includes('Weekly planning'), 'the toast names the note');
    await screenshot(page, 'note-outputs-toast-home.png');

    // The toast's tap opens the quiz of the note.
    await tapText(page, 'Quiz ready');
    await page.waitForTimeout(800);
    await screenshot(page, 'note-outputs-toast-opened.png');
  });
});
