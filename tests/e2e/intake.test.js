// What reaches the app from outside its screens, in `tessivane` against a stand-alone back end:
// links opened in the app (a web-app link to one of the user's notes, while the app runs and from a
// cold start) and a link that names a route links may not open.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost, openRealApp } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, startBackend, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? null : 'tessivane-backend is not built');

const openLink = (page, url) => page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);
const noteLink = (id) => `https://app.tessivane.app/note/${encodeURIComponent(id)}`;

describe('links opened in the app', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a link to a note opens it, while running and from a cold start', { timeout: 90000 }, async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const id = await createTextNote(backendUrl, token, 'Linked planning note', 'We plan the launch of the garden.');

    const answer = await openLink(page, noteLink(id));
    assert.equal(answer.handled, 'other');
    await waitForText(page, 'Listen to Summary');
    await screenshot(page, 'intake-link-running.png');
    assert.match(host.output.join(''), /Found web-app note link/);

    // A link to a route links may not open leaves the screen as it is.
    await openLink(page, 'tessivane://app/onboarding');
    await waitForText(page, 'Linked planning note');

    // Cold start: the app is started by the link itself, with the kept sign-in.
    await host.stop({ keepData: true });
    const cold = await openRealApp(cleanups, { dataDir: host.dataDir, extraArgs: ['--backend', backendUrl, '--link', noteLink(id)] });
    try {
      await waitForText(cold.page, 'Listen to Summary', 30000);
    } catch (e) {
      throw new Error(`${e.message}\n${cold.host.output.join('').split('\n').filter((l) => /[Dd]eep ?link|Startup/.test(l)).join('\n')}`);
    }
    await screenshot(cold.page, 'intake-link-cold-start.png');
    assert.doesNotMatch(cold.host.output.join(''), /DeeplinkListenerService: not available yet/);
  });
});
