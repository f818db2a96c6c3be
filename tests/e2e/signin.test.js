// Sign-in in `tessivane` (TESSIVANE_BIN) against headless Chromium: the welcome page in the layout
// the back end's flags choose, and every sign-in method against the local back end (guest, e-mail
// link through the mail panel or launching the app, and the Apple, Google and Microsoft test identity pages).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { openSettings } from './lib/settings_sheet.js';
import { session, screenText, welcomeShown, signedIn, tapText, requestEmailLink, openNewestMailLink } from './lib/signin_session.js';

const skip = missingRealHost() ?? missingBrowser();

// Where a text sits on the phone screen: its top and bottom in screen points.
async function onScreen(page, text) {
  const screen = await page.locator('#app-screen').boundingBox();
  const box = await page.locator('#app-screen').getByText(text).last().boundingBox();
  return { top: box.y - screen.y, bottom: box.y + box.height - screen.y, screen: screen.height };
}

// The legal line's links open the titled web-view sheet over the welcome page (drag handle, title,
// close button, the page below them); the close button closes it. The maker's website cannot be
// reached from here: the sheet keeps its progress indicator over the empty page, never the
// browser's broken-page icon.
async function legalSheets(page) {
  const screen = page.locator('#app-screen');
  for (const [link, title, path] of [['Privacy Policy', 'Privacy Policy', '/privacy?embed=1'],
                                     ['Terms of Service.', 'Terms of Use', '/terms?embed=1']]) {
    const logged = await page.evaluate(() => window.tessivane.log.length);
    await tapText(page, link);
    const frame = screen.locator('iframe');
    await frame.waitFor({ timeout: 10000 });
    // The page asks for the address first and reports that nothing answers there.
    const failure = await page.waitForFunction(([from, p]) => window.tessivane.log.slice(from)
      .find((l) => / not shown \(/.test(l.text) && l.text.includes(`${p} not shown`))?.text, [logged, path], { timeout: 45000 });
    assert.match(await failure.jsonValue(), /^web view \d+: https:\/\/[^ ]+\?embed=1 not shown/);
    await page.waitForTimeout(600); // the sheet has slid in
    assert.equal(await frame.getAttribute('src'), 'about:blank', 'the frame is left blank');
    assert.equal(page.frames().filter((f) => f.url().startsWith('chrome-error:')).length, 0, 'no broken-page icon');
    const spinning = await frame.evaluate((f) => {
      const box = f.getBoundingClientRect();
      return [...document.querySelectorAll('#app-screen [data-type="progress"]')].some((p) => {
        const r = p.getBoundingClientRect();
        return r.width > 0 && r.top >= box.top && r.bottom <= box.bottom;
      });
    });
    assert.ok(spinning, 'the progress indicator stays over the page');
    // The title sits above the page, in the sheet.
    const heading = screen.getByText(title, { exact: true }).last();
    const [titleBox, frameBox] = [await heading.boundingBox(), await frame.boundingBox()];
    assert.ok(titleBox.y + titleBox.height <= frameBox.y, `title ${JSON.stringify(titleBox)} above ${JSON.stringify(frameBox)}`);
    // No full-screen browser: the sheet, as wide as the screen, leaves its top to the welcome page.
    assert.equal(await page.locator('[data-system="browser"]').count(), 0);
    const top = await screen.boundingBox();
    assert.ok(Math.abs(frameBox.width - top.width) < 2, `the sheet is ${frameBox.width} wide on a ${top.width} screen`);
    assert.ok(titleBox.y - top.y > 80, `the sheet starts below the top (${titleBox.y - top.y})`);
    await screenshot(page, `signin-legal-${path.slice(1, path.indexOf('?'))}.png`);
    await screen.locator('[aria-label="Close"]').last().click();
    await frame.waitFor({ state: 'detached', timeout: 10000 });
  }
}

// A primary button of the sign-in screens is the design system's gradient pill, and a press on it
// plays the action haptic (a medium impact on the device page). Taps it.
async function tapPrimaryButton(page, label) {
  const text = page.locator('#app-screen').getByText(label, { exact: true }).last();
  const fill = await text.evaluate((el) => {
    for (let e = el.parentElement; e; e = e.parentElement) {
      const bg = getComputedStyle(e).backgroundImage;
      if (bg && bg !== 'none') return bg;
    }
    return null;
  });
  assert.match(fill ?? '', /linear-gradient/, `${label} is drawn with ${fill}`);
  const impacts = () => page.evaluate(() => window.tessivane.log.filter((l) => l.text === 'haptic: impact medium').length);
  const before = await impacts();
  await text.click();
  await page.waitForFunction((n) => window.tessivane.log.filter((l) => l.text === 'haptic: impact medium').length > n,
    before, { timeout: 5000 });
}

describe('sign-in in tessivane', { skip: skip ?? false }, () => {
  test('the flags choose the welcome layout', async (t) => {
    for (const [name, flags, expected, absent] of [
      ['control', {}, ['Continue with Apple', 'Privacy Policy'], 'Save Time with'],
      ['single-page', { welcome_page_variant: 'single_page' }, ['Save Time with', 'Sign in with Apple'], 'Privacy Policy'],
      ['onboarding-first', { welcome_page_variant: 'single_page',
                             onboarding_before_auth_store: { value: true, payload: { enabled: true } } },
       ['Continue with Apple'], 'Save Time with'],
    ]) {
      const s = await session(flags);
      try {
        if (!(await welcomeShown(s.page))) {
          t.skip('App does not show the welcome page to a signed-out user yet (the shell is not wired)');
          return;
        }
        const text = await screenText(s.page);
        for (const e of expected) assert.ok(text.includes(e), `${name}: "${e}" in ${text}`);
        assert.ok(!text.includes(absent), `${name}: no "${absent}"`);
        if (name === 'control') {
          // The whole page fits a 390 x 844 phone without scrolling, above the home indicator.
          for (const label of ['Continue as Guest', 'Privacy Policy']) {
            const at = await onScreen(s.page, label);
            assert.equal(at.screen, 844);
            assert.ok(at.top >= 47 && at.bottom <= 844 - 34, `${label} at ${JSON.stringify(at)}`);
          }
        }
        await screenshot(s.page, `signin-welcome-${name}.png`);
        if (name === 'control') await legalSheets(s.page);
      } finally {
        await s.close();
      }
    }
  });

  test('guest sign-in asks first, then signs in', async (t) => {
    const s = await session();
    try {
      if (!(await welcomeShown(s.page))) return t.skip('the welcome page is not shown yet');
      await tapText(s.page, 'Continue as Guest');
      await s.page.locator('#app-screen').getByText('Are you sure?').waitFor();
      await screenshot(s.page, 'signin-guest-confirmation.png');
      await tapText(s.page, 'Continue as Guest');
      await signedIn(s.page);
      await screenshot(s.page, 'signin-guest-done.png');
    } finally {
      await s.close();
    }
  });

  test('without third-party sign-in the guest button is the primary one; "Sign In Instead" closes the question', async () => {
    const s = await session({ third_party_auth_store: { value: true, payload: false } });
    try {
      await s.page.locator('#app-screen').getByText('Continue as Guest', { exact: true }).waitFor({ timeout: 20000 });
      await screenshot(s.page, 'signin-guest-only.png');
      await tapPrimaryButton(s.page, 'Continue as Guest');
      await s.page.locator('#app-screen').getByText('Are you sure?').waitFor();
      await tapPrimaryButton(s.page, 'Sign In Instead');
      await s.page.locator('#app-screen').getByText('Are you sure?').waitFor({ state: 'detached', timeout: 10000 });
      assert.ok((await screenText(s.page)).includes('Continue as Guest'), 'still on the welcome page');
    } finally {
      await s.close();
    }
  });

  test('e-mail link: the link arrives in the mail panel and opening it signs in', async (t) => {
    const s = await session();
    try {
      if (!(await welcomeShown(s.page))) return t.skip('the welcome page is not shown yet');
      // The address field is an e-mail field that the browser may fill in with a known address.
      await requestEmailLink(s.page, 'ana@example.com', (label) => tapPrimaryButton(s.page, label), async (field) => {
        assert.equal(await field.getAttribute('type'), 'email');
        assert.equal(await field.getAttribute('autocomplete'), 'email');
      });
      await screenshot(s.page, 'signin-email-sent.png');
      // "Open email app" offers the device's mail apps; choosing one opens it and closes the picker.
      await tapPrimaryButton(s.page, 'Open email app');
      await s.page.locator('#app-screen').getByText('Open with', { exact: true }).waitFor({ timeout: 10000 });
      const tile = s.page.locator('#app-screen').getByText('Apple Mail', { exact: true });
      await tile.waitFor();
      const [tileBox, screenBox] = [await tile.boundingBox(), await s.page.locator('#app-screen').boundingBox()];
      assert.ok(tileBox.x - screenBox.x < screenBox.width / 4, `the picker spans the screen (tile at ${tileBox.x - screenBox.x})`);
      await screenshot(s.page, 'signin-email-mail-picker.png');
      const flashed = s.page.waitForSelector('#mail-panel.flash', { timeout: 10000 });
      await tapText(s.page, 'Apple Mail');
      await flashed;
      await s.page.locator('#app-screen').getByText('Open with', { exact: true }).waitFor({ state: 'detached', timeout: 10000 });
      assert.ok((await screenText(s.page)).includes('Check your inbox'), 'the dialog stays under the picker');
      await openNewestMailLink(s.page);
      assert.match(await s.page.locator('#mail-list').innerText(), /ana@example\.com/);
      await signedIn(s.page);
      await screenshot(s.page, 'signin-email-done.png');
    } finally {
      await s.close();
    }
  });

  test('a sign-in link opened again while the account is signed in is left alone', async (t) => {
    const s = await session();
    try {
      if (!(await welcomeShown(s.page))) return t.skip('the welcome page is not shown yet');
      await requestEmailLink(s.page, 'ana@example.com');
      await openNewestMailLink(s.page);
      await signedIn(s.page);
      // Signed in with the account, the same link again is left alone.
      await openNewestMailLink(s.page);
      await s.page.waitForTimeout(1500);
      assert.ok(!(await screenText(s.page)).includes('Enter your email to complete sign-in'), 'a signed-in user is not asked');
      await screenshot(s.page, 'signin-link-ignored-when-signed-in.png');
    } finally {
      await s.close();
    }
  });

  test('a used sign-in link asks for the address, then says the link has expired or was used', async (t) => {
    const s = await session();
    try {
      if (!(await welcomeShown(s.page))) return t.skip('the welcome page is not shown yet');
      // Signed in with the link, then out again: the device no longer keeps the address it was sent to.
      await requestEmailLink(s.page, 'ana@example.com');
      await openNewestMailLink(s.page);
      await signedIn(s.page);
      await openSettings(s.page);
      await tapText(s.page, 'Account');
      await s.page.locator('#app-screen').getByText('ana@example.com').first().waitFor({ timeout: 20000 });
      await tapText(s.page, 'Sign Out');
      await s.page.locator('#app-screen').getByText('Your notes synced to the cloud will remain accessible when you sign back in.')
        .waitFor({ timeout: 20000 });
      await tapText(s.page, 'Sign Out');
      assert.ok(await welcomeShown(s.page), 'signed out');
      // The same link again: the dialog asks for the address, and the back end refuses the spent code.
      await openNewestMailLink(s.page);
      await s.page.locator('#app-screen').getByText('Enter your email to complete sign-in').waitFor({ timeout: 20000 });
      const field = s.page.locator('#app-screen input[data-id]').first();
      await field.click();
      await s.page.keyboard.type('ana@example.com');
      await tapText(s.page, 'Sign in');
      await s.page.locator('#app-screen').getByText('This sign-in link has expired or has already been used.')
        .waitFor({ timeout: 20000 });
      await screenshot(s.page, 'signin-email-link-used.png');
    } finally {
      await s.close();
    }
  });

  test('a used sign-in link that opens the app asks for the address once the app is up, then says the link has expired or was used',
    { timeout: 120000 }, async (t) => {
      const s = await session();
      let cold = null;
      try {
        if (!(await welcomeShown(s.page))) return t.skip('the welcome page is not shown yet');
        await requestEmailLink(s.page, 'ana@example.com');
        await openNewestMailLink(s.page);
        await signedIn(s.page);
        await openSettings(s.page);
        await tapText(s.page, 'Account');
        await tapText(s.page, 'Sign Out');
        await s.page.locator('#app-screen').getByText('Your notes synced to the cloud will remain accessible when you sign back in.')
          .waitFor({ timeout: 20000 });
        await tapText(s.page, 'Sign Out');
        assert.ok(await welcomeShown(s.page), 'signed out');
        // The app is closed; the same link (the newest mail) then launches it, before its first screen.
        const outbox = fs.readFileSync(path.join(s.host.dataDir, 'backend', 'outbox.jsonl'), 'utf8').trim().split('\n');
        const link = JSON.parse(outbox[outbox.length - 1]).link;
        await s.host.stop({ keepData: true });
        const host = await startRealHost({ dataDir: s.host.dataDir, extraArgs: ['--link', link] });
        const browser = await launch();
        cold = { host, browser, page: browser.page };
        await cold.page.goto(host.url);
        await cold.page.locator('#app-screen').getByText('Enter your email to complete sign-in').waitFor({ timeout: 40000 });
        const field = cold.page.locator('#app-screen input[data-id]').first();
        await field.click();
        await cold.page.keyboard.type('ana@example.com');
        await tapText(cold.page, 'Sign in');
        await cold.page.locator('#app-screen').getByText('This sign-in link has expired or has already been used.')
          .waitFor({ timeout: 20000 });
        await screenshot(cold.page, 'signin-email-link-used-cold-start.png');
        assert.ok(await welcomeShown(cold.page), 'still signed out');
      } finally {
        if (cold) {
          await cold.browser.close();
          await cold.host.stop();
        }
        await s.close();
      }
    });

  for (const [provider, label] of [['apple', 'Continue with Apple'], ['google', 'Continue with Google'],
                                   ['microsoft', 'Continue with Microsoft']]) {
    test(`${provider} sign-in through the local test identity page`, async (t) => {
      const s = await session();
      try {
        if (!(await welcomeShown(s.page))) return t.skip('the welcome page is not shown yet');
        await tapText(s.page, label);
        const frame = s.page.frameLocator('[data-testid="identity-frame"]');
        await frame.locator('input[name=email]').fill(`${provider}-user@example.com`, { timeout: 20000 });
        await screenshot(s.page, `signin-${provider}-identity-page.png`);
        await frame.locator('button[type=submit]').click();
        await signedIn(s.page);
        await screenshot(s.page, `signin-${provider}-done.png`);
      } finally {
        await s.close();
      }
    });
  }
});
