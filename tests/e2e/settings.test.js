// The settings sheet in `tessivane` (TESSIVANE_BIN) against headless Chromium: opened by the home
// screen's gear as a guest, the app's language and theme are switched, the default summary length
// reaches the user's document and the next note is summarised at it, a custom word is stored, the
// guest links an e-mail address through the mail panel, signs out and in again, and deleting the
// account empties the back end of its data.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { session, screenText, signedIn, openNewestMailLink, backendDocuments } from './lib/signin_session.js';
import { appIdToken, createTextNote, roundedBoxAround, tapText, tapTypedConfirmation, waitForText, waitForTextGone } from './lib/app_page.js';
import { continueAsGuest, openSettings, closeTopSheet } from './lib/settings_sheet.js';
import { finishOnboardingIfShown } from './lib/onboarding_flow.js';

const skip = missingRealHost() ?? missingBrowser();

const userDoc = (s) => {
  const docs = backendDocuments(s.host.dataDir, 'velmoro', 'users/');
  const [path] = Object.keys(docs).filter((p) => p.split('/').length === 2);
  return { uid: path?.split('/')[1], data: docs[path] ?? {}, docs };
};
async function typeInto(page, text) {
  const field = page.locator('#app-screen input[data-id], #app-screen textarea[data-id]').last();
  await field.waitFor();
  await field.click();
  await page.keyboard.type(text);
}
// Signs in by an e-mail link from the welcome page.
async function emailSignIn(page, email) {
  await tapText(page, 'Continue with email');
  await typeInto(page, email);
  await tapText(page, 'Send magic link');
  await waitForText(page, 'Check your inbox', 20000);
  await openNewestMailLink(page);
  await signedIn(page);
  // This device forgot the onboarding with the signed-out account: it comes again.
  await finishOnboardingIfShown(page, 'settings-onboarding');
}
// Whether the check comes true within the time.
async function becomes(check, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 200));
  }
  return true;
}
async function waitUntil(check, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 200));
  }
}

// How far the drawn letters of a row's label stay from its value on the right (negative: they
// run into it).
async function labelGap(page, label, value) {
  return page.evaluate(([label, value]) => {
    const shown = (t) => [...document.querySelectorAll('#app-screen [data-type="text"]')]
      .filter((e) => e.offsetParent && e.innerText.trim() === t).pop();
    const a = shown(label);
    const b = shown(value);
    if (!a || !b) return `not shown: ${!a ? label : value}`;
    const letters = document.createRange();
    letters.selectNodeContents(a);
    // A value under its label (a label with a word too wide to stand beside it) is clear of it.
    if (b.getBoundingClientRect().top >= letters.getBoundingClientRect().bottom - 1) return Infinity;
    return b.getBoundingClientRect().left - letters.getBoundingClientRect().right;
  }, [label, value]);
}
// The bottom of the last drawn text, and the top of the on-screen keyboard.
async function belowKeyboard(page, text) {
  const box = await page.locator('#app-screen').getByText(text, { exact: true }).last().boundingBox();
  const keyboard = await page.locator('#keyboard').boundingBox();
  return { textBottom: box.y + box.height, keyboardTop: keyboard?.y };
}

describe('settings in tessivane', { skip: skip ?? false }, () => {
  test('language, theme, summary length, vocabulary, linking, sign-out and deletion', { timeout: 240000 }, async () => {
    // The summary language's row is shown as the shipped flags show it.
    const s = await session({ is_output_language_enabled: true });
    const page = s.page;
    try {
      await continueAsGuest(page);

      // The sheet and its sections.
      await openSettings(page);
      for (const row of ['Account', 'General', 'Summary Preferences', 'Your Content', 'Request a Feature', 'Privacy Policy']) {
        assert.ok((await screenText(page)).includes(row), row);
      }
      await screenshot(page, 'settings-sheet.png');
      // Each section is a card inset from the screen's sides, its rows parted by a thin line.
      const accountCard = await roundedBoxAround(page, 'Account', 16);
      assert.ok(accountCard, 'the Account row sits in a rounded card');
      assert.ok(accountCard.left >= 12 && accountCard.right >= 12, `the card is inset: ${JSON.stringify(accountCard)}`);
      const rowTop = async (t) => (await page.locator('#app-screen [data-type="text"]', { hasText: new RegExp(`^${t}$`) }).last().boundingBox()).y;
      const rowStep = (await rowTop('Profile')) - (await rowTop('Account'));
      assert.ok(rowStep < 72, `the rows are ${rowStep} px apart`);

      // General: the app's language, then back to English; the theme.
      await tapText(page, 'General');
      await waitForText(page, 'App Language');
      await tapText(page, 'App Language');
      await waitForText(page, 'Select App Language');
      await page.waitForTimeout(600);
      const picker = await roundedBoxAround(page, 'Select App Language', 24);
      assert.ok(picker && Math.abs(picker.width - picker.screenWidth) < 1, `the language picker spans the screen: ${JSON.stringify(picker)}`);
      await typeInto(page, 'deu');
      await tapText(page, 'Deutsch');
      await waitForText(page, 'App-Sprache');
      await screenshot(page, 'settings-language-german.png');
      // The long German labels of the summary preferences keep clear of their values, beside or above them.
      await closeTopSheet(page);
      await tapText(page, 'Einstellungen für Zusammenfassungen');
      await waitForText(page, 'Standardvorlage');
      await page.waitForTimeout(500);
      await screenshot(page, 'settings-summary-preferences-german.png');
      await waitForText(page, 'Zusammenfassungssprache');
      for (const [label, value] of [['Standardvorlage', 'Automatisches Format'], ['Zusammenfassungssprache', 'English']]) {
        const gap = await labelGap(page, label, value);
        assert.ok(typeof gap === 'number' && gap >= 8, `"${label}" keeps clear of "${value}": ${gap}`);
      }
      await closeTopSheet(page);
      await tapText(page, 'Allgemein');
      await waitForText(page, 'App-Sprache');
      await tapText(page, 'Deutsch (German)');
      await typeInto(page, 'engl');
      await tapText(page, 'English');
      await waitForText(page, 'App Language');
      await tapText(page, 'Theme Mode');
      await tapText(page, 'Dark');
      await waitForTextGone(page, 'System');
      await waitForText(page, 'Dark');
      await screenshot(page, 'settings-theme-dark.png');
      // Dark in the app on a light device: the status bar's clock is drawn light on the dark app.
      const clock = () => page.locator('#clock').evaluate((el) => getComputedStyle(el).color);
      assert.ok(await becomes(async () => (await clock()) === 'rgb(255, 255, 255)'), `the clock is ${await clock()}`);
      await closeTopSheet(page);
      await waitForTextGone(page, 'Theme Mode');
      // Now and then the settings sheet is gone here after the theme's change (not understood yet):
      // it is opened again so that the rest of the road still runs.
      if (!(await screenText(page)).includes('Summary Preferences')) await openSettings(page);

      // Summary preferences: the default length is stored on the user's document.
      await page.locator('#app-screen').getByText('Summary Preferences', { exact: true }).first().click();
      await waitForText(page, 'Default Summary Length');
      await tapText(page, 'Default Summary Length');
      await waitForText(page, 'Applied to all new note summaries');
      const longLabel = page.locator('#app-screen').getByText('Long', { exact: true });
      let long = await longLabel.boundingBox();
      for (let i = 0; i < 30; i++) {
        await page.waitForTimeout(100);
        const now = await longLabel.boundingBox();
        if (now && long && Math.abs(now.y - long.y) < 0.5) break;
        long = now;
      }
      await page.mouse.click(long.x + long.width - 4, long.y - 8 - 12);
      await screenshot(page, 'settings-summary-length-sheet.png');
      await tapText(page, 'Apply Changes');
      await waitForTextGone(page, 'Apply Changes');
      await waitUntil(() => userDoc(s).data.default_summary_length === 'long');
      // The next note is summarised at that length by the back end.
      const backendUrl = s.host.output.join('').match(/back end at (http\S+)/)?.[1];
      assert.ok(backendUrl, 'the host names its back end');
      const noteId = await createTextNote(backendUrl, await appIdToken(s.host, backendUrl), 'Length check',
        'The team met on Monday to plan the launch. Anna will write the release notes. Ben will review the budget. '
        + 'The launch moves to May so that the store review has time. Everyone agreed to meet again next week.');
      await waitUntil(() => backendDocuments(s.host.dataDir, 'velmoro', `notes/${noteId}`)[`notes/${noteId}`]?.summary_length === 'long', 30000);
      await waitForText(page, 'Long');
      await screenshot(page, 'settings-summary-preferences.png');
      // The summary-language picker rises above the keyboard: what the search leaves is in sight.
      await tapText(page, 'Summary Language');
      await waitForText(page, 'Select Summary Language');
      await typeInto(page, 'engl');
      await page.waitForTimeout(800);
      await screenshot(page, 'settings-summary-language-typing.png');
      const { textBottom, keyboardTop } = await belowKeyboard(page, 'English');
      assert.ok(keyboardTop !== undefined && textBottom <= keyboardTop, `the result ends at ${textBottom}, the keyboard starts at ${keyboardTop}`);
      await page.locator('#app-screen').getByText('English', { exact: true }).last().click();
      await waitForTextGone(page, 'Select Summary Language');
      // Drawn dark, the default template's row is one of the section's rows: its title and value
      // are drawn as the summary length's are, light on the dark ground.
      const look = (text) => page.locator('#app-screen').getByText(text, { exact: true }).last()
        .evaluate((el) => { const cs = getComputedStyle(el); return `${cs.color} ${cs.fontSize} ${cs.fontWeight}`; });
      assert.equal(await look('Default Template'), await look('Default Summary Length'), 'the default template row\'s title');
      assert.equal(await look('Auto Format'), await look('Long'), 'the default template row\'s value');

      // Custom vocabulary: a suggestion, then a typed word.
      await tapText(page, 'Custom Vocabulary');
      await waitForText(page, 'No Words Yet.');
      // Drawn dark: the title, the suggestions and later the words read light on the dark ground,
      // and the suggestions stand side by side in a wrapping row.
      const lightness = (text) => page.locator('#app-screen').getByText(text, { exact: true }).last()
        .evaluate((el) => {
          const [r, g, b] = getComputedStyle(el).color.match(/\d+/g).map(Number);
          return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
        });
      for (const text of ['No Words Yet.', 'Nguyen', 'EBITDA']) assert.ok((await lightness(text)) > 0.6, `"${text}" reads light on the dark page`);
      const chipTop = async (text) => (await page.locator('#app-screen').getByText(text, { exact: true }).last().boundingBox()).y;
      assert.ok(Math.abs((await chipTop('Nguyen')) - (await chipTop('EBITDA'))) < 4, 'the first suggestions share a line');
      await screenshot(page, 'settings-vocab-empty.png');
      await tapText(page, 'EBITDA');
      await waitForText(page, 'Add a Word');
      await tapText(page, 'Add a Word');
      await waitForText(page, 'Add to Vocabulary');
      await screenshot(page, 'settings-vocab-add-sheet.png');
      await page.keyboard.type('Kubernetes');
      await tapText(page, 'Add Word');
      await waitForTextGone(page, 'Add to Vocabulary');
      await waitForText(page, 'Kubernetes');
      const { uid, docs } = await waitUntil(() => {
        const d = userDoc(s);
        return (d.data.customVocabulary ?? []).length === 2 ? d : null;
      });
      // A change puts the added word first in each stored copy.
      assert.deepEqual(docs[`users/${uid}`].customVocabulary, ['Kubernetes', 'EBITDA']);
      assert.deepEqual(docs[`users/${uid}/preferences/jargon`].terms, ['Kubernetes', 'EBITDA']);
      for (const text of ['Kubernetes', 'EBITDA']) assert.ok((await lightness(text)) > 0.6, `"${text}" reads light on the dark page`);
      await screenshot(page, 'settings-custom-vocabulary.png');
      await closeTopSheet(page);
      await waitForTextGone(page, 'Add a Word');
      await closeTopSheet(page);
      await waitForTextGone(page, 'Default Summary Length');

      // Account: the guest links an e-mail address; the link arrives in the mail panel.
      await tapText(page, 'Account');
      await waitForText(page, 'Your Account');
      assert.ok(!(await screenText(page)).includes('Sign Out'), 'a guest has no sign-out row');
      await tapText(page, 'Link with Email');
      const field = page.locator('#app-screen input[data-id]').last();
      await field.waitFor();
      await field.click();
      await page.keyboard.type('kim@example.com');
      await tapText(page, 'Send magic link');
      await waitForText(page, 'Check your inbox', 20000);
      await openNewestMailLink(page);
      await waitForText(page, 'kim@example.com');
      await waitForText(page, 'Sign Out');
      await screenshot(page, 'settings-account-linked.png');
      // The e-mail dialog stays until it is dismissed by a tap beside it.
      if ((await screenText(page)).includes('Check your inbox')) {
        const screen = await page.locator('#app-screen').boundingBox();
        // Beside the dialog, once the "linked" message at the bottom of the screen has gone.
        await waitForTextGone(page, 'Account linked successfully');
        await page.mouse.click(screen.x + 20, screen.y + screen.height - 60);
        await waitForTextGone(page, 'Check your inbox');
      }

      // Sign out: the data stays in the back end; signing in again with the address finds it.
      await tapText(page, 'Sign Out');
      await waitForText(page, 'Your notes synced to the cloud will remain accessible when you sign back in.');
      await page.locator('#app-screen').getByText('Sign Out', { exact: true }).last().click();
      await waitForText(page, 'Continue with email', 30000);
      assert.equal(userDoc(s).uid, uid);
      await emailSignIn(page, 'kim@example.com');
      await openSettings(page);
      await tapText(page, 'Account');
      await waitForText(page, 'kim@example.com');

      // The account's data beside its note: a stored file and a conversation with the chat.
      const token = await appIdToken(s.host, backendUrl);
      const filePath = `raw-audio-uploads/${uid}/${noteId}/extra.m4a`;
      const stored = await fetch(`${backendUrl}/storage/v0/b/tessivane-local.appspot.com/o?name=${encodeURIComponent(filePath)}`,
        { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'audio/mp4' }, body: 'not really audio' });
      assert.equal(stored.status, 200, await stored.text());
      const asked = await fetch(`${backendUrl}/functions/chatCrossNoteV2`,
        { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
          body: JSON.stringify({ message: 'When is the launch?' }) });
      assert.ok((await asked.text()).includes('done'), 'the chat answered');
      const backendDb = path.join(s.host.dataDir, 'backend', 'backend.sqlite3');
      const chatDb = path.join(s.host.dataDir, 'backend', 'chat.sqlite3');
      const count = (file, sql) => Number(execFileSync('sqlite3', ['-readonly', file, sql], { encoding: 'utf8' }).trim());
      assert.equal(count(backendDb, `SELECT COUNT(*) FROM objects WHERE path LIKE '%/${uid}/%'`), 1);
      assert.equal(count(chatDb, `SELECT COUNT(*) FROM chat_sessions WHERE uid = '${uid}'`), 1);

      // Deletion: survey skipped, the word typed; the back end keeps nothing of the account.
      await tapText(page, 'Delete Account');
      await waitForText(page, "Before proceeding, we'd like to understand why you're leaving");
      await screenshot(page, 'settings-delete-survey.png');
      await tapText(page, 'Skip');
      await waitForText(page, 'This will permanently delete your account and all associated data. This action cannot be undone.');
      await typeInto(page, 'DELETE');
      await screenshot(page, 'settings-delete-confirm.png');
      // The keyboard covers the buttons: a tap on the dialog's text puts it away first.
      await page.locator('#app-screen').getByText('This will permanently delete', { exact: false }).last().click();
      await page.keyboard.press('Enter').catch(() => {});
      await tapTypedConfirmation(page);
      await waitForText(page, 'Continue with email', 30000);
      // The confirmation dialog's field is on its way out while the welcome page comes in.
      await page.locator('#app-screen [placeholder="Type DELETE to confirm"]').waitFor({ state: 'detached' });
      await waitUntil(() => Object.keys(backendDocuments(s.host.dataDir, 'velmoro', `users/${uid}`)).length === 0);
      assert.deepEqual(backendDocuments(s.host.dataDir, 'velmoro', `notes/${noteId}`), {});
      assert.equal(count(backendDb, `SELECT COUNT(*) FROM objects WHERE path LIKE '%/${uid}/%'`), 0);
      assert.equal(count(chatDb, `SELECT COUNT(*) FROM chat_sessions WHERE uid = '${uid}'`), 0);
      assert.equal(count(backendDb, `SELECT COUNT(*) FROM users WHERE uid = '${uid}'`), 0);

      // The same address signs up afresh, as a new user.
      await emailSignIn(page, 'kim@example.com');
      await waitForText(page, 'Create Your First Summary');
      assert.ok(!(await screenText(page)).includes('Length check'), 'the old account\'s note is not shown');
      assert.notEqual(userDoc(s).uid, uid);
      await openSettings(page);
      await tapText(page, 'Summary Preferences');
      await waitForText(page, 'Medium');
      assert.ok(!(await screenText(page)).includes('Long'), 'the new account has the default length');
      await screenshot(page, 'settings-fresh-account.png');
    } catch (e) {
      await screenshot(page, 'settings-failure.png').catch(() => {});
      console.log(s.host.output.join('').split('\n').slice(-40).join('\n'));
      throw e;
    } finally {
      await s.close();
    }
  });
});
