// The device's sign-in services in the page: a provider's sign-in page shown in a sheet over the
// phone ("tessivane/identity"), and the mail panel that lists the outbox and opens its links in
// App ("tessivane/outbox", "tessivane/deeplink", "tessivane/mail").
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { FakeHost } from './lib/fake_host.js';

const skip = missingBrowser();

// A provider page as the back end's test identity page behaves: a form that sends the browser back
// to redirect_uri with the tokens and the state in the fragment.
function startProviderPage() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'GET') {
      const redirect = url.searchParams.get('redirect_uri') ?? '';
      const state = url.searchParams.get('state') ?? '';
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(
        `<form method="post"><input name="email" value="ana@example.com">` +
        `<input type="hidden" name="redirect_uri" value="${redirect}"><input type="hidden" name="state" value="${state}">` +
        `<button id="continue">Continue</button></form>`);
      return;
    }
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const form = new URLSearchParams(body);
      const provider = url.pathname.split('/').pop();
      res.writeHead(302, {
        Location: `${form.get('redirect_uri')}#id_token=idt-${form.get('email')}&access_token=acc&provider_id=${provider}&state=${form.get('state')}`,
      }).end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('sign-in services of the device page', { skip: skip ?? false }, () => {
  let host;
  let browser;
  let page;
  let provider;
  let providerBase;

  before(async () => {
    host = await new FakeHost({ tree: { id: 1, type: 'box', props: { color: '#FFFFFFFF' } } }).start();
    provider = await startProviderPage();
    providerBase = `http://127.0.0.1:${provider.address().port}`;
    browser = await launch();
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await new Promise((r) => provider?.close(r));
  });

  test('a provider sign-in page answers with its tokens, once, for the matching state', async () => {
    host.callHandlers['tessivane/outbox list'] = () => [];
    await page.goto(host.url);
    await host.waitFor((m) => m.type === 'hello');

    const answer = host.call('tessivane/identity', 'signIn',
      { providerId: 'google.com', url: `${providerBase}/auth/test-identity/google.com`, state: 's-1' });
    const frame = page.frameLocator('[data-testid="identity-frame"]');
    await frame.locator('#continue').waitFor({ timeout: 10000 });
    await screenshot(page, 'signin-device-identity-sheet.png');
    // A second sign-in while the sheet is open is refused.
    const second = await host.call('tessivane/identity', 'signIn',
      { providerId: 'apple.com', url: `${providerBase}/auth/test-identity/apple.com`, state: 's-2' });
    assert.equal(second.error?.code, 'already_active');
    await frame.locator('#continue').click();
    const reply = await answer;
    assert.deepEqual(reply.result,
      { providerId: 'google.com', idToken: 'idt-ana@example.com', accessToken: 'acc', state: 's-1' });
    assert.equal(await page.locator('[data-system="identity"]').count(), 0, 'the sheet is closed');
  });

  test('closing the sign-in page answers "canceled"; bad requests are refused', async () => {
    const answer = host.call('tessivane/identity', 'signIn',
      { providerId: 'microsoft.com', url: `${providerBase}/auth/test-identity/microsoft.com`, state: 's-3' });
    await page.locator('[data-system="identity"] button', { hasText: 'Cancel' }).click();
    assert.equal((await answer).error?.code, 'canceled');

    for (const args of [{ providerId: 'evil.com', url: `${providerBase}/x`, state: 's' },
                        { providerId: 'google.com', url: 'javascript:alert(1)', state: 's' },
                        { providerId: 'google.com', url: `${providerBase}/x`, state: '' }]) {
      assert.equal((await host.call('tessivane/identity', 'signIn', args)).error?.code, 'invalid-argument', JSON.stringify(args));
    }
  });

  test('the mail panel lists the outbox and opens a link in the app', async () => {
    const link = 'http://127.0.0.1:9/auth/action?mode=signIn&oobCode=abc&continueUrl=x';
    host.callHandlers['tessivane/outbox list'] = () => [
      { time: '2026-01-01T00:00:00Z', to: 'ana@example.com', subject: 'Sign in to Tessivane', link },
      { time: '2026-01-01T00:01:00Z', to: 'bo@example.com', subject: 'Sign in to Tessivane', link: 'javascript:alert(1)' },
    ];
    const opened = [];
    host.callHandlers['tessivane/deeplink open'] = (args) => { opened.push(args.url); return { handled: 'signedIn' }; };
    await page.locator('#btn-mail-refresh').click();
    await page.locator('#mail-list .mail-item').first().waitFor();
    assert.equal(await page.locator('#mail-list .mail-item').count(), 2);
    assert.match(await page.locator('#mail-list').innerText(), /ana@example\.com/);
    // Newest first: the second message is on top; its link is not a web address and is not opened.
    await page.locator('#mail-list [data-testid="mail-open-link"]').first().click();
    await page.locator('#mail-list [data-testid="mail-open-link"]').last().click();
    await host.waitFor((m) => m.type === 'call' && m.channel === 'tessivane/deeplink');
    assert.deepEqual(opened, [link]);
    await screenshot(page, 'signin-device-mail-panel.png');

    // App's mail-app launcher finds the device's mail app and brings the panel into view.
    assert.deepEqual((await host.call('tessivane/mail', 'apps', {})).result, [{ id: 'device_mail', name: 'Mail' }]);
    assert.equal((await host.call('tessivane/mail', 'open', { id: 'device_mail' })).result, true);
    assert.deepEqual(host.violations, []);
  });
});
