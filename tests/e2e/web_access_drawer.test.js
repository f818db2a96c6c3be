// The web-access drawer in `tessivane` against a stand-alone local back end, as a guest: after the
// first share of a note the drawer offers the desktop link under its hero picture with the drag
// handle over the picture's top edge; a guest who asks for the link is first asked to link an
// account.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, startBackend, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

const content = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
  + 'write the release notes for the store and review the budget with the finance team before Friday.';
const onTop = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last();

describe('the web-access drawer', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('hero with its handle, then the link gate for a guest', { timeout: 180000 }, async () => {
    const backendUrl = await startBackend(cleanups, [], (data) => {
      fs.writeFileSync(path.join(data, 'flags.json'),
        JSON.stringify(backendFlags({ is_web_access_intro_enabled: { value: true, payload: true } })));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    await createTextNote(backendUrl, token, 'Weekly planning', content);
    await waitForText(page, 'Weekly planning', 60000);
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 60000);

    // A first share of the note: once its sheet has closed, the drawer comes.
    await page.locator('#app-screen [aria-label="Share/Export"]').last().click();
    await onTop(page, 'Plain Text').waitFor({ timeout: 10000 });
    await onTop(page, 'Plain Text').click();
    const shareSheet = page.locator('[data-system="share"]');
    await shareSheet.waitFor({ timeout: 10000 });
    await shareSheet.getByRole('button', { name: 'Copy' }).click();
    await shareSheet.waitFor({ state: 'detached' });
    await waitForText(page, 'Try Tessivane for Desktop', 20000);
    await page.waitForTimeout(800);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'web-access-drawer.png');

    // The hero spans the drawer and has loaded; the handle lies over its top edge.
    const layout = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      const hero = [...document.querySelectorAll('#app-screen img')].find((i) => i.src.includes('mac_app_drawer_hero.png'));
      if (!hero) return null;
      const h = hero.getBoundingClientRect();
      const handle = [...document.querySelectorAll('#app-screen [data-id]')].find((e) => {
        const r = e.getBoundingClientRect();
        return r.width >= 30 && r.width <= 48 && r.height >= 3 && r.height <= 8 && r.top >= h.top && r.bottom <= h.top + 30;
      });
      const near = [...document.querySelectorAll('#app-screen [data-id]')].map((e) => e.getBoundingClientRect())
        .filter((r) => r.top >= h.top - 20 && r.top <= h.top + 40 && r.width < 80).map((r) => [r.top - h.top, r.width, r.height]);
      return { loaded: hero.complete && hero.naturalWidth > 0, width: h.width, screenWidth: screen.width, handle: !!handle, near };
    });
    assert.ok(layout, 'the hero picture is shown');
    assert.ok(layout.loaded, 'the hero picture has loaded');
    assert.ok(Math.abs(layout.width - layout.screenWidth) < 1, `the hero spans the screen: ${JSON.stringify(layout)}`);
    assert.ok(layout.handle, `the drag handle lies over the hero's top edge: ${JSON.stringify(layout.near)}`);

    // A guest is asked to link an account before the link is sent.
    await onTop(page, 'Send me the link').click();
    await waitForText(page, 'Link Your Account to Continue');
    await waitForTextGone(page, 'Try Tessivane for Desktop');
    await screenshot(page, 'web-access-link-gate.png');
  });

  test('a first share from the transcript tab is followed by the drawer', { timeout: 180000 }, async () => {
    const backendUrl = await startBackend(cleanups, [], (data) => {
      fs.writeFileSync(path.join(data, 'flags.json'),
        JSON.stringify(backendFlags({ is_web_access_intro_enabled: { value: true, payload: true } })));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    await createTextNote(backendUrl, token, 'Weekly planning', content);
    await waitForText(page, 'Weekly planning', 60000);
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Does everything look good?', 60000);
    await onTop(page, 'Text').click();  // a text note's second tab
    await onTop(page, 'Share/Export').waitFor({ timeout: 10000 });
    await onTop(page, 'Share/Export').click();
    await onTop(page, 'Plain Text').waitFor({ timeout: 10000 });
    await onTop(page, 'Plain Text').click();
    const shareSheet = page.locator('[data-system="share"]');
    await shareSheet.waitFor({ timeout: 10000 });
    await shareSheet.getByRole('button', { name: 'Copy' }).click();
    await shareSheet.waitFor({ state: 'detached' });
    await waitForText(page, 'Try Tessivane for Desktop', 20000);
    await screenshot(page, 'web-access-drawer-transcript.png');
  });
});
