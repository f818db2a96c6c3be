// The host's link to its device pages: device calls App makes before any page connects, and what
// the host brings back on a page that reloads. The real-host part runs only when TESSIVANE_BIN
// names a built `tessivane`.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser } from './lib/browser.js';
import { missingRealHost, realHostSuite } from './lib/real_host.js';
import { withFakeHost } from './lib/fake_host_suite.js';

const noBrowser = missingBrowser();
const noRealHost = missingRealHost() ?? noBrowser;

describe('device calls before the first page, with the real host', { skip: noRealHost ?? false }, () => {
  const suite = realHostSuite();

  test('the shortcuts App registers at start-up reach a page that connects later, and a reload', async () => {
    const { host, page } = suite;
    // App starts and registers its home-screen shortcuts once, long before any page is there.
    await new Promise((r) => setTimeout(r, 4000));
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('#quick-actions button'), null, { timeout: 10000 });
    const shortcuts = await page.locator('#quick-actions button').allInnerTexts();
    assert.ok(shortcuts.length > 0);

    // A reloaded page shows them again (App does not register them a second time).
    await page.reload();
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('#quick-actions button'), null, { timeout: 10000 });
    assert.deepEqual(await page.locator('#quick-actions button').allInnerTexts(), shortcuts);
  });
});

describe('the page side of what the host brings back', { skip: noBrowser ?? false }, () => {
  let page;
  let host;
  let origin;

  withFakeHost({
    tree: { id: 1, type: 'box', props: { color: '#F2F2F7FF' } },
    ready: '[data-id="1"]',
    started: (s) => {
      ({ page, host } = s);
      origin = `http://127.0.0.1:${host.port}`;
      host.pages.set('/onboarding/start.html', '<!doctype html><html><head></head><body id="start">Start</body></html>');
    },
  });

  test('a web view built again keeps what the page still shows', async () => {
    await host.call('tessivane/native_webview', 'create', { id: 1, shims: ['onboardingChannel'] });
    await host.call('tessivane/native_webview', 'load', { id: 1, url: `${origin}/onboarding/start.html` });
    await page.frameLocator('iframe[data-webview="1"]').locator('body#start').waitFor({ state: 'attached' });
    await host.call('tessivane/native_webview', 'present', { id: 1 });
    // The host's "create" for a web view the page still has (a reconnect without a reload).
    assert.equal((await host.call('tessivane/native_webview', 'create', { id: 1, shims: ['onboardingChannel'] })).result, null);
    assert.equal(await page.locator('iframe[data-webview="1"]').count(), 1);
    assert.ok(await page.locator('iframe[data-webview="1"]').evaluate((el) => el.classList.contains('presented')));
    await page.frameLocator('iframe[data-webview="1"]').locator('body#start').waitFor();
  });

  test('closing the in-app browser tells the host; App closing it does not', async () => {
    const closed = () => host.received.filter((m) => m.type === 'call' && m.channel === 'tessivane/url' && m.method === 'closed');
    assert.equal((await host.call('tessivane/url', 'open', { url: `${origin}/nothing`, mode: 'inApp' })).result, true);
    await host.call('tessivane/url', 'close', {});
    assert.equal(await page.locator('[data-system="browser"]').count(), 0);
    await page.waitForTimeout(200);
    assert.equal(closed().length, 0);

    assert.equal((await host.call('tessivane/url', 'open', { url: `${origin}/nothing`, mode: 'inApp' })).result, true);
    await page.locator('[data-system="browser"]').getByRole('button', { name: 'Done' }).click();
    const report = await host.waitFor((m) => m.type === 'call' && m.channel === 'tessivane/url' && m.method === 'closed');
    assert.deepEqual(report.args, {});
    assert.equal(await page.locator('[data-system="browser"]').count(), 0);
  });
});
