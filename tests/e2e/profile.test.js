// The profile page in `tessivane`: from the settings sheet, the company and LinkedIn name saved
// from their sheets (a field with a clear button and a count of its characters) and the role
// description saved as typed; the name, the occupation and a preference picked in sheets, and a
// photo chosen from the library (scaled down, stored for this user only; a file that is no picture
// is refused), all shown again after the app restarts.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import {
  appIdToken, belowStatusBar, guestApp, readableInDark, screenText, startBackend, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

async function hideKeyboard(page) {
  for (let i = 0; i < 10 && await page.locator('#keyboard').isVisible(); i++) {
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(300);
  }
}

async function saveSheet(page) {
  await page.locator('#app-screen').getByText('Save Changes', { exact: true }).last().click();
  await waitForTextGone(page, 'Save Changes');
}

async function choosePhoto(page, file) {
  await tapText(page, 'profile picture');
  await waitForText(page, 'Choose photo');
  await tapText(page, 'Choose photo');
  const input = page.locator('[data-system="picker"] input[type=file]');
  await input.waitFor({ state: 'attached', timeout: 15000 });
  await input.setInputFiles(file);
}

async function openProfile(page) {
  await page.locator('#app-screen span[style*="gear.svg"]').first().click();
  await page.locator('#app-screen').getByText('Profile', { exact: true }).last().click();
  await waitForText(page, 'Your Profile');
}

describe('profile in the real host', { skip: skip ?? false, timeout: 180000 }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('edit the profile and see it again after a restart', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await openProfile(page);
    await waitForText(page, 'What company do you work for?');
    await page.waitForTimeout(800);
    await screenshot(page, 'profile-empty.png');
    const onTop = (text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
    await readableInDark(page, 'profile-empty-dark.png', [['the title', onTop('Your Profile'), 120], ['a heading', onTop('About You'), 120],
      ["a row's label", onTop('Name'), 70], ["a row's placeholder", onTop('What is your name?'), 70],
      ['the back button', page.locator('#app-screen span[style*="caret-left.svg"]').last(), 120]]);
    // The page's bar, its back button and title, starts below the status bar.
    for (const part of [page.locator('#app-screen span[style*="caret-left.svg"]').last(),
      page.locator('#app-screen [data-type="text"]', { hasText: /^Your Profile$/ }).last()]) {
      assert.ok(await belowStatusBar(page, part) >= 0, `drawn ${-(await belowStatusBar(page, part))} px under the status bar`);
    }

    await tapText(page, 'Company Name');
    await waitForText(page, 'Save Changes');
    await page.locator('#app-screen input').last().fill('Globex Research');
    // The field counts its characters against the 100 it takes and has a clear button.
    await waitForText(page, '15/100');
    assert.ok(await page.locator('#app-screen span[style*="bold/x.svg"]').count() >= 2, 'a clear button beside the sheet\'s close button');
    await hideKeyboard(page);
    await screenshot(page, 'profile-company-sheet.png');
    await page.locator('#app-screen').getByText('Save Changes', { exact: true }).last().click();
    await waitForText(page, 'Globex Research');

    await page.locator('#app-screen textarea').first().fill('I run product for a small research team.');
    await hideKeyboard(page);
    await page.waitForTimeout(1500);
    await screenshot(page, 'profile-edited.png');

    // The same data folder, a new run of the app.
    const dataDir = host.dataDir;
    await host.stop({ keepData: true });
    const again = await startRealHost({ dataDir, extraArgs: ['--backend', backendUrl] });
    cleanups.push(() => again.stop());
    await page.goto(again.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, 'Create Your First Summary');
    await openProfile(page);
    await waitForText(page, 'Globex Research');
    const shown = await screenText(page);
    assert.ok(shown.includes('linkedin.com/in/'));
    assert.equal(await page.locator('#app-screen textarea').first().inputValue(), 'I run product for a small research team.');
    await page.waitForTimeout(800);
    await screenshot(page, 'profile-after-restart.png');
  });

  test('name, occupation, a preference and a photo, shown again after a restart', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    await openProfile(page);
    await waitForText(page, 'Upload profile picture');

    await tapText(page, 'What is your name?');
    await waitForText(page, 'Save Changes');
    await page.locator('#app-screen input').last().fill('Ada Lovelace');
    await hideKeyboard(page);
    await saveSheet(page);
    await waitForText(page, 'Ada Lovelace');

    await tapText(page, 'What is your occupation?');
    await waitForText(page, 'Engineer / Technician');
    await page.waitForTimeout(500);
    await screenshot(page, 'profile-occupation-picker.png');
    await tapText(page, 'Engineer / Technician');
    await saveSheet(page);
    await waitForText(page, 'Engineer / Technician');

    await tapText(page, 'Main goal with Tessivane');
    await waitForText(page, 'What is your main goal with Tessivane?');
    await tapText(page, 'Ask AI anything after the meeting');
    await saveSheet(page);
    await waitForText(page, 'Ask AI anything after the meeting');

    // A file that is no picture: the storage refuses it and the app says so.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-profile-'));
    const notPicture = path.join(dir, 'holiday.jpg');
    fs.writeFileSync(notPicture, 'this is a text file, not a picture\n'.repeat(20));
    await choosePhoto(page, notPicture);
    await waitForText(page, "Couldn't update your profile picture. Please try again.");
    await screenshot(page, 'profile-photo-refused.png');
    assert.ok((await screenText(page)).includes('Upload profile picture'));
    await waitForTextGone(page, "Couldn't update your profile picture.");

    // A large photo: scaled down to 1024 pixels on the device, stored, and shown.
    const photo = path.join(dir, 'portrait.jpg');
    execFileSync('convert', ['-size', '2400x1800', 'gradient:#6D4AFF-#FFD66B', '-fill', '#14121A', '-draw', 'circle 1200,900 1200,1400', photo]);
    await choosePhoto(page, photo);
    await waitForText(page, 'Edit profile picture');
    const avatar = page.locator('#app-screen img[src*="profile-photos"]');
    await avatar.first().waitFor({ state: 'visible', timeout: 20000 });
    await page.waitForTimeout(800);
    await screenshot(page, 'profile-photo.png');

    const token = await appIdToken(host, backendUrl);
    const me = await (await fetch(`${backendUrl}/auth/user`, { headers: { Authorization: `Bearer ${token}` } })).json();
    assert.match(me.photoURL, new RegExp(`profile-photos%2F${me.uid}%2Favatar_\\d+\\.jpg`));
    assert.equal(me.displayName, 'Ada Lovelace');
    const stored = path.join(dir, 'stored.jpg');
    fs.writeFileSync(stored, Buffer.from(await (await fetch(me.photoURL)).arrayBuffer()));
    const [w, h] = execFileSync('identify', ['-format', '%w %h', stored]).toString().split(' ').map(Number);
    assert.ok(w <= 1024 && h <= 1024 && Math.max(w, h) === 1024, `stored ${w}x${h}`);

    // The same data folder, a new run of the app.
    const dataDir = host.dataDir;
    await host.stop({ keepData: true });
    const again = await startRealHost({ dataDir, extraArgs: ['--backend', backendUrl] });
    cleanups.push(() => again.stop());
    await page.goto(again.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, 'Create Your First Summary');
    await openProfile(page);
    await waitForText(page, 'Ada Lovelace');
    await waitForText(page, 'Engineer / Technician');
    await waitForText(page, 'Ask AI anything after the meeting');
    await waitForText(page, 'Edit profile picture');
    await page.locator('#app-screen img[src*="profile-photos"]').first().waitFor({ state: 'visible', timeout: 20000 });
    await page.waitForTimeout(800);
    await screenshot(page, 'profile-photo-after-restart.png');
    fs.rmSync(dir, { recursive: true, force: true });
  });
});
