// The settings sheet and the account page of `tessivane` (TESSIVANE_BIN) as a new user meets them
// in headless Chromium: every icon button of the screens passed on the way has an accessible label
// (the recording screen's discard button is used by it), the sub-sheets close by their back button and follow a change of the app's
// language while open, the support e-mail is prepared in the phone's mail app with the device's
// facts, pages and dialogs with a focused field keep their action above the keyboard, the e-mail
// dialog goes once the address is linked, and deleting the account from the account page signs
// the user out and leaves nothing of the account's notes and files in the back end. An e-mail
// account signed in a while ago confirms its deletion from the mail's link, an older mail's link
// first failing with a message, and nothing of the user's files stays on the device.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { session, screenText, openNewestMailLink, backendDocuments, welcomeShown, requestEmailLink, signedIn } from './lib/signin_session.js';
import { appIdToken, closeNotificationSheet, createTextNote, tapText, tapTypedConfirmation, waitForText, waitForTextGone } from './lib/app_page.js';
import { continueAsGuest, openSettings, closeTopSheet } from './lib/settings_sheet.js';

const skip = missingRealHost() ?? missingBrowser();

const onTop = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
const closeIcons = (page) => page.locator('#app-screen span[style*="x.svg"]').count();
const keyboardTop = async (page) => (await page.locator('#keyboard').boundingBox())?.y ?? Infinity;
async function waitUntil(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}
// Types on the device page's own keyboard, as a user does.
async function typeOnKeyboard(page, text) {
  for (const ch of text) {
    if (ch >= 'A' && ch <= 'Z') await page.locator('#keyboard button[data-key="⇧"]').click();
    await page.locator(`#keyboard button[data-key="${ch.toLowerCase()}"]`).click();
  }
}
// Closing a sub-sheet now and then takes the settings sheet below it too (as settings_more.test.js
// notes): once the sheets have settled, the settings sheet is opened again then.
async function backToSettings(page) {
  await page.waitForTimeout(600);
  if (!(await screenText(page)).includes('Join the Community')) await openSettings(page);
}
// The screen's controls that react to a tap but say nothing to a screen reader: neither text, nor
// an accessible label of their own or inside them, nor a tappable ancestor with text (as the icon
// of a labelled row); named by their icon.
const unlabelledButtons = (page) => page.evaluate(() => [...document.querySelectorAll('#app-screen [data-id]')]
  .filter((el) => el.style.cursor === 'pointer' && el.getBoundingClientRect().width > 0)
  .filter((el) => el.tagName !== 'INPUT' && el.tagName !== 'TEXTAREA' && !el.innerText.trim())
  .filter((el) => !el.getAttribute('aria-label') && !el.querySelector('[aria-label]'))
  .filter((el) => {
    for (let up = el.parentElement?.closest('[data-id]'); up; up = up.parentElement?.closest('[data-id]')) {
      if (up.style.cursor === 'pointer' && up.innerText.trim()) return false;
      if (up.getAttribute('aria-label')) return false;
    }
    return true;
  })
  .map((el) => (((el.querySelector('[style*=".svg"]') ?? el).getAttribute('style') ?? '').match(/([\w-]+)\.svg/) ?? [])[1] ?? el.dataset.type));
async function setDeviceLocale(page, locale) {
  await page.locator('#sel-locale').selectOption(locale);
}

describe('settings and account in tessivane', { skip: skip ?? false }, () => {
  test('sub-sheets, support e-mail, keyboard, linking and deletion', { timeout: 240000 }, async () => {
    const s = await session();
    const page = s.page;
    try {
      await setDeviceLocale(page, 'en-GB');
      await continueAsGuest(page);
      await page.waitForTimeout(1000);
      assert.deepEqual(await unlabelledButtons(page), [], 'every icon button of the home screen is labelled');

      // The recording screen's icon buttons are labelled; its discard button is found and used by its label.
      await page.locator('#app-screen').getByText('Record', { exact: true }).first().click();
      const allow = page.getByText('Allow', { exact: true });
      await allow.waitFor({ timeout: 15000 });
      await allow.click();
      await page.locator('#app-screen [aria-label="Discard"]').waitFor({ timeout: 20000 });
      await page.waitForTimeout(800);
      assert.deepEqual(await unlabelledButtons(page), [], 'every icon button of the recording screen is labelled');
      await page.locator('#app-screen [aria-label="Discard"]').click();
      // A recording of a second or two goes at once; a longer one asks first.
      const discarded = await waitUntil(async () => {
        const text = await screenText(page);
        return text.includes('Delete Recording') ? 'asked' : !text.includes('Summarize') && 'gone';
      }, 'the recording gone, or the question whether to delete it', 30000);
      if (discarded === 'asked') await onTop(page, 'Delete').click();
      await waitForTextGone(page, 'Summarize', 30000);

      await openSettings(page);
      assert.deepEqual(await unlabelledButtons(page), [], 'every icon button of the settings sheet is labelled');

      // Each sub-sheet has one way out at its head, its back button, and it works.
      const sheetCloses = await closeIcons(page);
      for (const [row, inside] of [['General', 'App Language'], ['Summary Preferences', 'Default Summary Length'], ['Tutorials', 'Record on Apple Watch']]) {
        await tapText(page, row);
        await waitForText(page, inside);
        await page.waitForTimeout(400);
        assert.equal(await closeIcons(page), sheetCloses, `${row}: no close button that does nothing`);
        assert.ok(await page.locator('#app-screen [aria-label="Back"]').count() > 0, `${row}: the back button is labelled`);
        await closeTopSheet(page);
        await waitForTextGone(page, inside);
        await backToSettings(page);
      }

      // The open General sheet follows the language it switches to, back and forth.
      await tapText(page, 'General');
      await tapText(page, 'App Language');
      await waitForText(page, 'Select App Language');
      await page.locator('#app-screen input[data-id]').last().focus();
      await page.keyboard.type('deu');
      await tapText(page, 'Deutsch');
      await waitForText(page, 'App-Sprache');
      await waitUntil(async () => (await page.locator('#app-screen').getByText('Allgemein', { exact: true }).count()) > 0,
        'the sheet is titled "Allgemein"');
      assert.equal(await page.locator('#app-screen').getByText('General', { exact: true }).count(), 0);
      await screenshot(page, 'account-settings-general-german.png');
      await tapText(page, 'Deutsch (German)');
      await page.locator('#app-screen input[data-id]').last().focus();
      await page.keyboard.type('engl');
      await tapText(page, 'English');
      await waitForText(page, 'App Language');
      await waitUntil(async () => (await page.locator('#app-screen').getByText('Allgemein', { exact: true }).count()) === 0,
        'the sheet is titled "General" again');
      await closeTopSheet(page);
      await backToSettings(page);

      // The feature request: its Submit stays above the keyboard while the field has the focus.
      await tapText(page, 'Request a Feature');
      const request = page.locator('#app-screen textarea[data-id], #app-screen input[data-id]').first();
      await request.waitFor();
      await request.click();
      await waitUntil(async () => (await keyboardTop(page)) < 900, 'the keyboard is up');
      await page.waitForTimeout(500);
      const submit = await onTop(page, 'Submit').boundingBox();
      assert.ok(submit.y + submit.height <= await keyboardTop(page), `Submit ${JSON.stringify(submit)} is above the keyboard`);
      await screenshot(page, 'account-settings-feature-request-keyboard.png');
      await closeTopSheet(page);
      await waitForTextGone(page, 'Submit');
      await backToSettings(page);

      // Contact Support: the phone's mail app opens with the prepared message and the device's facts.
      await tapText(page, 'Support');
      await tapText(page, 'Troubleshooting');
      await tapText(page, 'My note is taking long to process');
      await waitForText(page, 'Contact Support');
      await onTop(page, 'Contact Support').click();
      const compose = page.locator('[data-system="mail-compose"]');
      await compose.waitFor({ timeout: 10000 });
      const body = await compose.locator('[data-field="body"]').innerText();
      await screenshot(page, 'account-settings-support-mail.png');
      assert.match(body, /App Version: \d+\.\d+\.\d+ \(\d+\)/);
      assert.match(body, /Platform: iOS \S+/);
      assert.doesNotMatch(body, /Unknown/, body);
      assert.match(body, /Device Region: GB/);
      assert.match(await compose.locator('[data-field="subject"] .value').innerText(), /^Tessivane Support -- \S+$/);
      await compose.getByText('Cancel', { exact: true }).click();
      await compose.waitFor({ state: 'detached' });
      for (let i = 0; i < 4 && !(await screenText(page)).includes('Join the Community'); i++) {
        await page.locator('#app-screen span[style*="arrow-left.svg"], #app-screen span[style*="caret-left.svg"]').last().click();
        await page.waitForTimeout(800);
      }
      await backToSettings(page);

      // Account: the guest links an e-mail address; the e-mail dialog goes when the link is used.
      await tapText(page, 'Account');
      await waitForText(page, 'Your Account');
      assert.deepEqual(await unlabelledButtons(page), [], 'every icon button of the account page is labelled');
      await tapText(page, 'Link with Email');
      const field = page.locator('#app-screen input[data-id]').last();
      await field.click();
      await page.keyboard.type('ria@example.com');
      await tapText(page, 'Send magic link');
      await waitForText(page, 'Check your inbox', 20000);
      await openNewestMailLink(page);
      await waitForText(page, 'ria@example.com');
      await waitForText(page, 'Sign Out');
      await waitForTextGone(page, 'Check your inbox', 5000);
      await screenshot(page, 'account-settings-linked.png');

      // The account's data: a note and a stored file.
      const backendUrl = s.host.output.join('').match(/back end at (http\S+)/)?.[1];
      const token = await appIdToken(s.host, backendUrl);
      const claims = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
      const uid = claims.user_id ?? claims.sub;
      assert.ok(uid, 'the session names its user');
      const noteId = await createTextNote(backendUrl, token, 'Budget review',
        'We reviewed the budget for the second quarter. Marta will send the figures by Friday and Jon books the venue.');
      const filePath = `raw-audio-uploads/${uid}/${noteId}/take.m4a`;
      const stored = await fetch(`${backendUrl}/storage/v0/b/tessivane-local.appspot.com/o?name=${encodeURIComponent(filePath)}`,
        { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'audio/mp4' }, body: 'not really audio' });
      assert.equal(stored.status, 200, await stored.text());
      const backendDb = path.join(s.host.dataDir, 'backend', 'backend.sqlite3');
      const count = (sql) => Number(execFileSync('sqlite3', ['-readonly', backendDb, sql], { encoding: 'utf8' }).trim());
      await waitUntil(() => Object.keys(backendDocuments(s.host.dataDir, 'velmoro', `notes/${noteId}`)).length > 0, 'the note is stored');
      assert.equal(count(`SELECT COUNT(*) FROM objects WHERE path LIKE '%/${uid}/%'`), 1);

      // Deletion: the survey's Skip sits in its bar; the typed word's dialog stays above the keyboard.
      await tapText(page, 'Delete Account');
      await waitForText(page, "Before proceeding, we'd like to understand why you're leaving");
      const skipBox = await onTop(page, 'Skip').boundingBox();
      const titleBox = await onTop(page, 'Delete Account').boundingBox();
      assert.ok(Math.abs((skipBox.y + skipBox.height / 2) - (titleBox.y + titleBox.height / 2)) < 12, 'Skip is in the page\'s bar');
      // A technical problem: the support e-mail is offered, and it opens in the mail app.
      await tapText(page, 'Technical issues');
      await tapText(page, 'Submit & Continue');
      await waitForText(page, 'Hit a technical problem?');
      await onTop(page, 'Contact support').click();
      const supportMail = page.locator('[data-system="mail-compose"]');
      await supportMail.waitFor({ timeout: 10000 });
      assert.match(await supportMail.locator('[data-field="body"]').innerText(), new RegExp(`User ID: ${uid}`));
      await supportMail.getByText('Cancel', { exact: true }).click();
      await supportMail.waitFor({ state: 'detached' });
      // The survey was answered: the next attempt goes straight to the typed confirmation.
      await tapText(page, 'Delete Account');
      await waitForText(page, 'This will permanently delete your account and all associated data. This action cannot be undone.');
      const word = page.locator('#app-screen [placeholder="Type DELETE to confirm"]');
      // The word is taken as typed: no corrections or spelling marks, no capitals.
      assert.deepEqual(await word.evaluate((el) => [el.spellcheck, el.getAttribute('autocorrect'), el.autocapitalize]),
        [false, 'off', 'none']);
      await word.click();
      await waitUntil(async () => (await keyboardTop(page)) < 900, 'the keyboard is up');
      await typeOnKeyboard(page, 'DELETE');
      await page.waitForTimeout(500);
      await screenshot(page, 'account-settings-delete-keyboard.png');
      const kb = await keyboardTop(page);
      for (const label of ['Cancel', 'Delete']) {
        const box = await onTop(page, label).boundingBox();
        assert.ok(box.y + box.height <= kb, `${label} ${JSON.stringify(box)} is above the keyboard at ${kb}`);
      }
      // The keyboard's return puts it away.
      await page.locator('#keyboard button[data-key="return"]').click();
      await waitUntil(() => page.locator('#keyboard').evaluate((el) => el.hidden), 'the keyboard goes away');
      await tapTypedConfirmation(page);
      await waitForText(page, 'Continue with email', 30000);
      await screenshot(page, 'account-settings-deleted.png');
      await waitUntil(() => count(`SELECT COUNT(*) FROM users WHERE uid = '${uid}'`) === 0, 'the user is gone');
      await waitUntil(() => Object.keys(backendDocuments(s.host.dataDir, 'velmoro', `notes/${noteId}`)).length === 0,
        'the note is gone');
      await waitUntil(() => Object.keys(backendDocuments(s.host.dataDir, 'velmoro', `users/${uid}`)).length === 0,
        'the user\'s documents are gone');
      await waitUntil(() => count(`SELECT COUNT(*) FROM objects WHERE path LIKE '%/${uid}/%'`) === 0, 'the stored file is gone')
        .catch((e) => {
          console.log(execFileSync('sqlite3', ['-readonly', backendDb, `SELECT bucket, path FROM objects WHERE path LIKE '%/${uid}/%'`],
            { encoding: 'utf8' }));
          throw e;
        });
    } catch (e) {
      await screenshot(page, 'account-settings-failure.png').catch(() => {});
      console.log(s.host.output.join('').split('\n').slice(-40).join('\n'));
      throw e;
    } finally {
      await s.close();
    }
  });

  test('an e-mail account signed in a while ago is deleted from its confirmation mail', { timeout: 180000 }, async () => {
    const s = await session();
    let page = s.page;
    let host = s.host;
    const mailLinks = () => page.locator('#mail-list [data-testid="mail-open-link"]');
    try {
      assert.ok(await welcomeShown(page), 'the welcome page');
      await requestEmailLink(page, 'dee@example.com');
      await openNewestMailLink(page);
      await signedIn(page);
      await page.waitForTimeout(1500);

      // A while later: the sign-in is an hour old when the app starts again, and the user's
      // imports and shares are on the device.
      const dataDir = host.dataDir;
      const backendDb = path.join(dataDir, 'backend', 'backend.sqlite3');
      await host.stop({ keepData: true });
      execFileSync('sqlite3', [backendDb, 'UPDATE refresh_tokens SET auth_time = auth_time - 3600']);
      const documents = path.join(dataDir, 'documents');
      const appGroup = path.join(dataDir, 'app_group');
      fs.mkdirSync(path.join(documents, 'tmp'), { recursive: true });
      fs.mkdirSync(appGroup, { recursive: true });
      for (const name of ['imported_1b2c.m4a', 'imported_3d4e.mp4', 'imported_5f6a.pdf', 'imported_7b8c.docx',
        'imported_9d0e.jpg', 'shared_1a2b.m4a', 'tmp/Budget.pdf']) {
        fs.writeFileSync(path.join(documents, name), 'the user\'s file');
      }
      fs.writeFileSync(path.join(appGroup, '0b6d3c9e-7f1a-4c2e-9a4b-1d2e3f405061_talk.m4a'), 'a shared file');
      host = await startRealHost({ dataDir, timeoutMs: 90000 });
      await page.goto(host.url);
      await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
      await waitForText(page, 'Create Your First Summary');
      // The data-protection question of a signed-in account, asked once.
      if (await waitForText(page, 'Agree and Continue', 8000).then(() => true, () => false)) {
        await tapText(page, 'Agree and Continue');
        await waitForTextGone(page, 'Agree and Continue');
      }
      await closeNotificationSheet(page, 8000);

      await openSettings(page);
      await tapText(page, 'Account');
      await waitForText(page, 'dee@example.com');
      await tapText(page, 'Delete Account');
      await waitForText(page, "Before proceeding, we'd like to understand why you're leaving");
      await onTop(page, 'Skip').click();
      await waitForText(page, 'This will permanently delete your account and all associated data. This action cannot be undone.');
      await page.locator('#app-screen [placeholder="Type DELETE to confirm"]').click();
      await typeOnKeyboard(page, 'DELETE');
      await page.locator('#keyboard button[data-key="return"]').click();
      await tapTypedConfirmation(page);
      await waitForText(page, 'Check your email to confirm account deletion.');
      await screenshot(page, 'account-delete-check-email.png');

      // The older mail (the sign-in's, used) is refused with a message; the account stays.
      await page.locator('#btn-mail-refresh').click();
      await waitUntil(async () => (await mailLinks().count()) >= 2, 'the confirmation mail arrived');
      await mailLinks().nth(1).click();
      await waitForText(page, 'This will permanently delete your account and all associated data. This action cannot be undone.', 10000);
      await onTop(page, 'Delete Account').click();
      await waitForText(page, 'Failed to delete account. Please try again.');
      await screenshot(page, 'account-delete-older-link.png');
      assert.equal(Number(execFileSync('sqlite3', ['-readonly', backendDb, "SELECT COUNT(*) FROM users WHERE email = 'dee@example.com'"],
        { encoding: 'utf8' }).trim()), 1, 'the account is still there');
      await waitForTextGone(page, 'Failed to delete account. Please try again.', 15000).catch(() => {});

      // The confirmation mail's link asks, then deletes the account.
      await mailLinks().first().click();
      await waitForText(page, 'This will permanently delete your account and all associated data. This action cannot be undone.', 10000);
      await screenshot(page, 'account-delete-confirm.png');
      await onTop(page, 'Delete Account').click();
      assert.ok(await welcomeShown(page, 30000), 'signed out at the welcome page');
      await screenshot(page, 'account-delete-email-deleted.png');
      await waitUntil(() => Number(execFileSync('sqlite3', ['-readonly', backendDb,
        "SELECT COUNT(*) FROM users WHERE email = 'dee@example.com'"], { encoding: 'utf8' }).trim()) === 0, 'the user is gone');

      // Nothing of the user's files is left on the device; the widget's shared settings stay. The
      // app that ends with the deletion and the one that starts after it write them anew (the
      // widget's idle recording state, or none), through a copy beside the file renamed over it:
      // such a write may still be under way when the files are gone, and holds nothing of the user's.
      await waitUntil(() => fs.readdirSync(documents).length === 0, "the documents folder is empty");
      await waitUntil(() => fs.readdirSync(appGroup).every((n) => n === 'shared_defaults.json'),
        'nothing but the shared defaults in the app group');
      // At most the widget's idle state: the app that went removed it, the one that came may have
      // written it again.
      const shared = JSON.parse(fs.readFileSync(path.join(appGroup, 'shared_defaults.json'), 'utf8'));
      assert.deepEqual(Object.keys(shared).filter((k) => k !== 'recordingWidgetData'), []);
      if (shared.recordingWidgetData) {
        const widget = JSON.parse(shared.recordingWidgetData);
        assert.deepEqual([widget.status, widget.duration], ['stopped', 0]);
      }
    } catch (e) {
      await screenshot(page, 'account-delete-email-failure.png').catch(() => {});
      console.log(host.output.join('').split('\n').slice(-60).join('\n'));
      throw e;
    } finally {
      await s.browser.close();
      await host.stop();
    }
  });
});
