// The settings sheet's outward rows in `tessivane` (TESSIVANE_BIN) against headless Chromium, as a
// guest: the tutorials and community sub-sheets, sharing the app (its QR code over the device's
// share sheet, closed with it), the creator application, the feature request with its count-down
// and its thank-you page that goes home, and the "Offers & tips" switch stored on the user's document;
// the account page's calendar row, which connects a calendar and then opens its settings.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { missingBrowser, outputDir, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { session, screenText, signedIn, backendDocuments } from './lib/signin_session.js';
import { aboveBottomInset, closeNotificationSheet, tapText, waitForText, waitForTextGone } from './lib/app_page.js';
import { continueAsGuest, openSettings, closeTopSheet } from './lib/settings_sheet.js';
import { finishOnboardingIfShown } from './lib/onboarding_flow.js';

const skip = missingRealHost() ?? missingBrowser();

// The text of the QR code in a picture, read by zbarimg (zbar-tools, installed by scripts/setup).
function readQr(file) {
  try {
    return execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error('zbarimg is missing: run scripts/setup (zbar-tools)');
    return '';  // no code found in the picture
  }
}

// Closing a sub-sheet now and then takes the settings sheet below it too (the same as seen after
// the theme's change in settings.test.js): the sheet is opened again then.
async function backToSettings(page) {
  await closeTopSheet(page);
  if (!(await screenText(page)).includes('Join the Community')) await openSettings(page);
}
const onTop = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
async function typeIn(page, index, text) {
  const field = page.locator('#app-screen input[data-id], #app-screen textarea[data-id]').nth(index);
  await field.waitFor();
  // The on-screen keyboard may cover the lower fields: the field takes the focus directly.
  await field.focus();
  await page.keyboard.type(text);
}
// A tap on a text of the page puts the on-screen keyboard away.
async function hideKeyboard(page, text) {
  await onTop(page, text).click();
  await page.waitForTimeout(400);
}

describe('settings rows in tessivane', { skip: skip ?? false }, () => {
  test('tutorials, community, app sharing, forms and the offers switch', { timeout: 180000 }, async () => {
    const s = await session();
    const page = s.page;
    try {
      await continueAsGuest(page);

      await openSettings(page);
      for (const row of ['Offers & tips', 'Join the Community', 'Tutorials', 'Request a Feature']) {
        assert.ok((await screenText(page)).includes(row), row);
      }
      await screenshot(page, 'settings-more-sheet.png');

      // Offers & tips: on by default; switched off, the user's document says so.
      await tapText(page, 'Offers & tips');
      const docs = () => backendDocuments(s.host.dataDir, 'velmoro', 'users/');
      // A guest without a user document cannot be updated: the switch goes back and says so.
      let outcome = null;
      for (let i = 0; i < 50 && !outcome; i++) {
        if (Object.entries(docs()).some(([p, d]) => p.split('/').length === 2 && d.promoPushOptIn === false)) outcome = 'stored';
        else if ((await screenText(page)).includes("Couldn't update this setting. Please try again.")) outcome = 'refused';
        else await page.waitForTimeout(200);
      }
      assert.ok(outcome, 'the switch was stored or its failure shown');
      await screenshot(page, 'settings-more-offers.png');

      // Tutorials: a sub-sheet of tutorial rows, one of which opens its page.
      await tapText(page, 'Tutorials');
      await waitForText(page, 'Record on Apple Watch');
      await screenshot(page, 'settings-more-tutorials.png');
      await backToSettings(page);
      await waitForTextGone(page, 'Record on Apple Watch');

      // Community: rating, sharing and (in English) the creator program.
      await tapText(page, 'Join the Community');
      await waitForText(page, 'Become a Creator');
      assert.ok((await screenText(page)).includes('Rate us on the App Store'));
      await screenshot(page, 'settings-more-community.png');

      // Sharing the app: the device's share sheet gets the install link, the QR code shows over
      // the app meanwhile, and the page goes with the sheet.
      await tapText(page, 'Share Tessivane');
      const shareSheet = page.locator('[data-system="share"]');
      await shareSheet.waitFor({ timeout: 10000 });
      assert.match(await shareSheet.innerText(), /tessivane\.app/);
      const qr = page.locator('#app-screen canvas').last();
      await qr.waitFor();
      await page.waitForTimeout(500);
      await screenshot(page, 'settings-more-share-app.png');
      // The code as drawn, with the app icon over its centre, still reads as the install link.
      const qrPicture = path.join(outputDir, 'settings-more-share-app-qr.png');
      await qr.screenshot({ path: qrPicture });
      assert.equal(readQr(qrPicture), 'https://tessivane.app/get');
      await shareSheet.getByRole('button', { name: 'Copy' }).click();
      await shareSheet.waitFor({ state: 'detached' });
      await waitForText(page, 'Become a Creator');

      // The creator application: the button waits for the required answers.
      await tapText(page, 'Become a Creator');
      await waitForText(page, 'Creator Program');
      await typeIn(page, 0, 'Kim Example');
      await typeIn(page, 1, 'kim@example');
      await typeIn(page, 3, '@kim');
      await hideKeyboard(page, 'Tell us about yourself');
      await onTop(page, 'Yes').click();
      // The content-links field shows (its hint is the field's placeholder).
      await page.locator(`#app-screen [placeholder="Drop links to content you've made"]`).waitFor({ timeout: 10000 });
      await onTop(page, 'Submit Application').click();
      await waitForText(page, 'Please enter a valid email address');
      await screenshot(page, 'settings-more-creator-error.png');
      await typeIn(page, 1, '.com');
      await waitForTextGone(page, 'Please enter a valid email address');
      await hideKeyboard(page, 'Tell us about yourself');
      await onTop(page, 'Submit Application').click();
      await waitForText(page, "Application submitted! We'll be in touch.", 15000);
      await waitForTextGone(page, 'Creator Program');
      await closeTopSheet(page);
      await waitForTextGone(page, 'Become a Creator');

      // The feature request counts down to twenty characters, then goes to the thank-you page.
      await tapText(page, 'Request a Feature');
      await waitForText(page, 'What Features Would You Like to See?');
      await typeIn(page, 1, 'Dark mode for notes');
      await waitForText(page, '1 characters to go');
      await screenshot(page, 'settings-more-feature-request.png');
      await page.keyboard.type('!');
      await waitForTextGone(page, '1 characters to go');
      await hideKeyboard(page, 'What Features Would You Like to See?');
      // The page fills the screen: its button ends above the home indicator's strip.
      const gap = await aboveBottomInset(page, onTop(page, 'Submit'));
      assert.ok(gap >= 0, `the Submit button reaches ${-gap} px into the bottom inset`);
      await onTop(page, 'Submit').click();
      await waitForText(page, 'Thanks for the idea!');
      await page.waitForTimeout(600);
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, 'settings-more-thank-you.png');
      // Going home leaves the thank-you page and every sheet below it.
      // The confetti plays for a moment over the page; its layer is gone before the buttons are used.
      await page.locator('#app-screen [data-type="lottie"]').waitFor({ state: 'detached', timeout: 10000 });
      await tapText(page, 'Go to main page');
      await waitForTextGone(page, 'Thanks for the idea!');
      await waitForTextGone(page, 'Join the Community');

    } catch (e) {
      await screenshot(page, 'settings-more-failure.png').catch(() => {});
      console.log(s.host.output.join('').split('\n').slice(-40).join('\n'));
      throw e;
    } finally {
      await s.close();
    }
  });

  // With the calendar on, the account page offers to connect a calendar; once one is connected
  // through the provider's consent page, the same row opens the calendar's settings.
  test('the account page connects a calendar and then opens its settings', { timeout: 120000 }, async () => {
    const s = await session({ is_calendar_enabled: true });
    const page = s.page;
    try {
      await continueAsGuest(page);
      await openSettings(page);
      await tapText(page, 'Account');
      await waitForText(page, 'Your Account');
      await waitForText(page, 'Calendars', 20000);
      await waitForText(page, 'Get notified of upcoming meetings.');
      await waitForText(page, 'Connect to Calendar');
      assert.ok(!(await screenText(page)).includes('Calendar Settings'), 'no calendar is connected yet');
      await page.waitForTimeout(800);  // the page's entrance
      await screenshot(page, 'settings-more-account-calendar-connect.png');

      // The row opens the calendar sheet with the providers to connect.
      await tapText(page, 'Connect to Calendar');
      await waitForText(page, 'Sync Your Calendar');
      await waitForText(page, 'Google Calendar');
      await page.waitForTimeout(800);  // the sheet's entrance
      await screenshot(page, 'settings-more-account-calendar-providers.png');
      const opened = page.context().waitForEvent('page');
      await tapText(page, 'Google Calendar');
      const provider = await opened;
      await provider.waitForSelector('#allow');
      await provider.click('#allow');
      // The consent page confirms and links back to the app; the link is followed as the phone would.
      const returnLink = await provider.locator('#return').getAttribute('href');
      await provider.close();
      await page.evaluate((url) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url }), returnLink);
      // The open sheet turns into the connected calendar's settings.
      await waitForText(page, 'Auto Join Meetings', 20000);
      await waitForText(page, 'me@google.example');
      // A calendar connected for the first time asks about notifications, a second after the
      // calendars are loaded again, over the open sheet (turned down here): a tap on the sheet's
      // close icon before it may go to the question's as it comes in.
      assert.ok(await closeNotificationSheet(page, 15000), 'the first calendar asks about notifications');
      await page.locator('#app-screen span[style*="x.svg"]').last().click();
      await waitForTextGone(page, 'Auto Join Meetings');

      // Back on the account page, the row now opens the settings.
      await waitForText(page, 'Calendar Settings');
      assert.ok(!(await screenText(page)).includes('Connect to Calendar'), 'the row no longer connects');
      await screenshot(page, 'settings-more-account-calendar-connected.png');
      await tapText(page, 'Calendar Settings');
      await waitForText(page, 'Auto Join Meetings');
      await waitForText(page, 'me@google.example');
      await page.waitForTimeout(800);
      await screenshot(page, 'settings-more-account-calendar-settings.png');
    } catch (e) {
      await screenshot(page, 'settings-more-calendar-failure.png').catch(() => {});
      console.log(s.host.output.join('').split('\n').slice(-40).join('\n'));
      throw e;
    } finally {
      await s.close();
    }
  });

  // A guest who links a Google account that belongs to another user, with no notes of their own,
  // may give the guest profile up: the guest account goes in the back end and the app starts again
  // signed out, ready for the existing account.
  test('a colliding link offers to give the guest profile up', { timeout: 150000 }, async () => {
    const s = await session();
    const page = s.page;
    const identity = async (email) => {
      const frame = page.frameLocator('[data-testid="identity-frame"]');
      await frame.locator('input[name=email]').fill(email, { timeout: 20000 });
      await frame.locator('button[type=submit]').click();
    };
    try {
      await tapText(page, 'Continue with Google');
      await identity('gil@example.com');
      await signedIn(page);
      await openSettings(page);
      await tapText(page, 'Account');
      await waitForText(page, 'gil@example.com');
      await tapText(page, 'Sign Out');
      await waitForText(page, 'Your notes synced to the cloud will remain accessible when you sign back in.');
      await page.locator('#app-screen').getByText('Sign Out', { exact: true }).last().click();
      await waitForText(page, 'Continue with email', 30000);

      await continueAsGuest(page);
      // This device forgot the onboarding with the signed-out account: the new guest goes through it.
      await finishOnboardingIfShown(page, 'settings-more-onboarding');
      await openSettings(page);
      await tapText(page, 'Account');
      await waitForText(page, 'Link with Google');
      await tapText(page, 'Link with Google');
      await identity('gil@example.com');
      await waitForText(page, 'This email is already associated with another Tessivane account.', 20000);
      await screenshot(page, 'settings-more-credential-in-use.png');
      await page.locator('#app-screen').getByText('Delete Profile', { exact: true }).last().click();
      await waitForText(page, 'Continue with email', 30000);
      await waitForTextGone(page, 'Delete Account');
      await page.waitForTimeout(800);
      await screenshot(page, 'settings-more-guest-given-up.png');
      // The existing account signs in as before.
      await tapText(page, 'Continue with Google');
      await identity('gil@example.com');
      await signedIn(page);
      await finishOnboardingIfShown(page, 'settings-more-onboarding-again');
      await openSettings(page);
      await tapText(page, 'Account');
      await waitForText(page, 'gil@example.com');
      await screenshot(page, 'settings-more-signed-in-again.png');
    } catch (e) {
      await screenshot(page, 'settings-more-collision-failure.png').catch(() => {});
      console.log(s.host.output.join('').split('\n').slice(-40).join('\n'));
      throw e;
    } finally {
      await s.close();
    }
  });
});
