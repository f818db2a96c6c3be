// What a new user meets in `tessivane` (TESSIVANE_BIN) beyond the sign-in itself: the start log,
// the user's identity reaching the back end after a sign-in, taps that must open one dialog, and
// the app's own links opened on the device.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { session, welcomeShown, signedIn, tapText, requestEmailLink, openNewestMailLink, backendDocuments }
  from './lib/signin_session.js';

const skip = missingRealHost() ?? missingBrowser();

async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('app wiring in tessivane', { skip: skip ?? false }, () => {
  test('an e-mail sign-in updates users/<uid> through the callable; the start log has no stack traces', async () => {
    const s = await session();
    try {
      assert.ok(await welcomeShown(s.page), 'the welcome page is shown');
      await requestEmailLink(s.page, 'ana@example.com');
      await openNewestMailLink(s.page);
      await signedIn(s.page);
      const users = await waitFor('users/<uid> with the e-mail', () => {
        const docs = backendDocuments(s.host.dataDir, 'velmoro', 'users/');
        return Object.values(docs).some((d) => d.email === 'ana@example.com') ? docs : null;
      });
      const [path, user] = Object.entries(users).find(([, d]) => d.email === 'ana@example.com');
      assert.equal(path, `users/${user.uid}`);
      assert.equal(user.is_anonymous, false);

      const log = s.host.output.join('');
      assert.doesNotMatch(log, /Update user info failed/);
      assert.doesNotMatch(log, /No callable functions client/);
      assert.doesNotMatch(log, /AppsFlyer dev key is empty/);
      assert.equal(log.match(/AppsFlyer is off: no dev key is configured/g)?.length, 1, log);
      // Every start-up service is the app's own, none a stand-in.
      assert.match(log, /Upload background monitor initialized successfully/);
      assert.doesNotMatch(log, /not available yet/);
    } finally {
      await s.close();
    }
  });

  // Both taps reach the button before the dialog is drawn: the case in which a second dialog
  // could open. (A second tap that comes once the dialog is drawn lands on its barrier, and a tap
  // on a dialog's barrier closes it.) The page gets the two presses in one task, so no frame of
  // the app can come in between, however quick or slow the machine.
  test('two quick taps open one dialog', async () => {
    for (const [button, inDialog] of [['Continue with email', 'Send magic link'], ['Continue as Guest', 'Are you sure?']]) {
      const s = await session();
      try {
        assert.ok(await welcomeShown(s.page));
        await s.page.locator('#app-screen').getByText(button, { exact: true }).last().evaluate((el) => {
          const box = el.getBoundingClientRect();
          const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, bubbles: true, pointerId: 1,
            isPrimary: true, pointerType: 'touch', button: 0 };
          for (let i = 0; i < 2; i++) {
            el.dispatchEvent(new PointerEvent('pointerdown', { ...at, buttons: 1 }));
            el.dispatchEvent(new PointerEvent('pointerup', { ...at, buttons: 0 }));
          }
        });
        await s.page.locator('#app-screen').getByText(inDialog).first().waitFor();
        await s.page.waitForTimeout(600); // a second dialog would be on screen by now
        assert.equal(await s.page.locator('#app-screen').getByText(inDialog).count(), 1, `${button}: one dialog`);
        await screenshot(s.page, `wiring-one-dialog-${button.split(' ').pop().toLowerCase()}.png`);
      } finally {
        await s.close();
      }
    }
  });

  test('dialogs close on a tap anywhere outside; a banner shown over a dialog is drawn above it', async () => {
    const s = await session();
    try {
      assert.ok(await welcomeShown(s.page));
      const screen = await s.page.locator('#app-screen').boundingBox();
      const tapOutside = () => s.page.mouse.click(screen.x + 15, screen.y + 140);

      await tapText(s.page, 'Continue as Guest');
      await s.page.locator('#app-screen').getByText('Are you sure?').waitFor();
      await s.page.waitForTimeout(400);
      await tapOutside();
      await s.page.locator('#app-screen').getByText('Are you sure?').waitFor({ state: 'detached', timeout: 5000 });

      await requestEmailLink(s.page, 'ana@example.com');
      await tapText(s.page, "Didn't receive it? Resend");
      const banner = s.page.locator('#app-screen').getByText('Sign-in link sent again');
      await banner.waitFor({ timeout: 10000 });
      await s.page.waitForTimeout(500);
      await screenshot(s.page, 'wiring-banner-over-dialog.png');
      const box = await banner.boundingBox();
      const onTop = await s.page.evaluate(([x, y]) => {
        const hit = document.elementFromPoint(x, y);
        return hit?.closest('[data-type="text"]')?.innerText ?? hit?.innerText ?? '';
      }, [box.x + box.width / 2, box.y + box.height / 2]);
      assert.equal(onTop.trim(), 'Sign-in link sent again', 'the banner is the topmost thing where it is drawn');
      assert.ok(box.y + box.height <= screen.y + screen.height - 34, 'the banner stays above the home indicator');

      await tapOutside();
      await s.page.locator('#app-screen').getByText('Check your inbox').waitFor({ state: 'detached', timeout: 5000 });
    } finally {
      await s.close();
    }
  });

  test('with the offline banner flag on, the banner follows the device page\'s Offline switch; sign-in fails while offline', async () => {
    const s = await session({ is_offline_banner_enabled: true });
    try {
      assert.ok(await welcomeShown(s.page));
      const banner = s.page.locator('#app-screen').getByText("You're offline");
      await s.page.check('#chk-offline');
      await banner.waitFor({ timeout: 5000 });
      await screenshot(s.page, 'wiring-offline-banner.png');

      const signInAsGuest = async () => {
        await tapText(s.page, 'Continue as Guest');
        await s.page.locator('#app-screen').getByText('Are you sure?').waitFor();
        await s.page.waitForTimeout(400);
        await tapText(s.page, 'Continue as Guest');
      };
      await signInAsGuest();
      await s.page.locator('#app-screen').getByText('An error occurred').waitFor({ timeout: 10000 });
      await screenshot(s.page, 'wiring-offline-sign-in-failed.png');
      assert.ok(await welcomeShown(s.page), 'still on the welcome page');
      assert.equal(Object.keys(backendDocuments(s.host.dataDir, 'velmoro', 'users/')).length, 0, 'nothing reached the back end');

      await s.page.uncheck('#chk-offline');
      await banner.waitFor({ state: 'detached', timeout: 5000 });
      await s.page.locator('#app-screen').getByText('An error occurred').waitFor({ state: 'detached', timeout: 10000 });
      await signInAsGuest();
      await signedIn(s.page);
    } finally {
      await s.close();
    }
  });

  test('the icon shortcuts and the remote app actions reach their sheets, the mail and the banner', async () => {
    const s = await session();
    try {
      assert.ok(await welcomeShown(s.page));
      await tapText(s.page, 'Continue as Guest');
      await s.page.locator('#app-screen').getByText('Are you sure?').waitFor();
      await tapText(s.page, 'Continue as Guest');
      await signedIn(s.page);
      await s.page.locator('#app-screen').getByText('Create Your First Summary').first().waitFor({ timeout: 20000 });
      const onScreen = (text) => s.page.locator('#app-screen').getByText(text, { exact: true }).last();
      // The sheet's close button.
      const closeSheet = async () => {
        await s.page.locator('#app-screen span[style*="/bold/x.svg"]').last().click();
        await s.page.waitForTimeout(800);
      };

      // "Upload Files": the sheet of every import source.
      await s.page.locator('#quick-actions').getByText('Upload Files', { exact: true }).click();
      await onScreen('Create New Note').waitFor({ timeout: 15000 });
      await screenshot(s.page, 'wiring-shortcut-upload-files.png');
      await closeSheet();
      await onScreen('Create New Note').waitFor({ state: 'detached', timeout: 10000 });

      // "Something wrong?": the support mail with the intro line and the device's facts.
      await s.page.locator('#quick-actions').getByText('Something wrong?', { exact: true }).click();
      const compose = s.page.locator('[data-system="mail-compose"]');
      await compose.waitFor({ timeout: 15000 });
      const body = await compose.locator('[data-field="body"]').innerText();
      assert.match(body, /Describe your issue here:/);
      assert.match(body, /App Version: \d+\.\d+\.\d+/);
      assert.match(await compose.locator('[data-field="subject"] .value').innerText(), /^Tessivane Support -- \S+$/);
      await screenshot(s.page, 'wiring-shortcut-support-mail.png');
      await compose.getByText('Cancel', { exact: true }).click();
      await compose.waitFor({ state: 'detached' });

      // Remote app actions, as a push or a hand-over delivers them: the text-note sheet, and a
      // copy with its "Copied" banner.
      const open = (url) => s.page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);
      await open('tessivane://sheet/text-note');
      await onScreen('Write or Paste Text').waitFor({ timeout: 10000 });
      await screenshot(s.page, 'wiring-action-text-note.png');
      await closeSheet();
      await onScreen('Write or Paste Text').waitFor({ state: 'detached', timeout: 10000 });
      await open('tessivane://action/copy_to_clipboard?text=hello%20there');
      await onScreen('Copied').waitFor({ timeout: 10000 });
      await open('tessivane://action/import_file?type=document');
      await onScreen('Upload Document & Text').waitFor({ timeout: 10000 });
      await screenshot(s.page, 'wiring-action-document-options.png');
      assert.doesNotMatch(s.host.output.join(''), /is not available/);
    } finally {
      await s.close();
    }
  });

  test('a navigate link opened on the device shows its route, filling the screen in the theme', async () => {
    const s = await session();
    try {
      assert.ok(await welcomeShown(s.page));
      await tapText(s.page, 'Continue as Guest');
      await s.page.locator('#app-screen').getByText('Are you sure?').waitFor();
      await tapText(s.page, 'Continue as Guest');
      await signedIn(s.page);
      await s.page.check('#chk-dark');
      await s.page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open',
        { url: 'tessivane://navigate?route=request-feature' }));
      const title = s.page.locator('#app-screen').getByText('Request a Feature', { exact: true }).last();
      await title.waitFor({ timeout: 10000 });
      await s.page.waitForTimeout(800); // the page has slid in
      await screenshot(s.page, 'wiring-navigate-link-dark.png');
      assert.doesNotMatch(s.host.output.join(''), /app_action_unknown|Link not handled: tessivane:/);

      // The nearest painted box behind the title is the page: as wide as the screen, and dark.
      const page = await title.evaluate((el) => {
        const screen = document.querySelector('#app-screen');
        for (let e = el.parentElement; e && e !== screen; e = e.parentElement) {
          const bg = getComputedStyle(e).backgroundColor;
          if (bg !== 'rgba(0, 0, 0, 0)') return { width: e.getBoundingClientRect().width, bg };
        }
        return null;
      });
      const screenWidth = (await s.page.locator('#app-screen').boundingBox()).width;
      assert.ok(page, 'a painted page behind the title');
      assert.equal(Math.round(page.width), Math.round(screenWidth));
      const [r, g, b] = page.bg.match(/\d+/g).map(Number);
      assert.ok(r + g + b < 3 * 80, `a dark page background, not ${page.bg}`);
      // The status bar's clock stands out from the dark page (it was white on white).
      const clock = await s.page.$eval('#clock', (el) => getComputedStyle(el).color);
      const [cr, cg, cb] = clock.match(/\d+/g).map(Number);
      assert.ok(cr + cg + cb - (r + g + b) > 3 * 120, `the clock (${clock}) on the page (${page.bg})`);
    } finally {
      await s.close();
    }
  });
});
