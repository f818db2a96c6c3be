// The onboarding plug-in's web views in the device page ("tessivane/native_webview"), the tracking
// prompt and the URL service's "canOpen", against a scripted host.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { withFakeHost } from './lib/fake_host_suite.js';

const skip = missingBrowser();

const tree = { id: 1, type: 'box', props: { color: '#F2F2F7FF' } };

// The onboarding page: posts on its bridges, holds a frame that tries to post as it, a link off
// the origin, and a script that leaves on its own.
const onboardingPage = `<!doctype html><html><head><title>Welcome</title></head><body>
<button id="next" onclick="onboardingChannel.postMessage('nextPage')">Next</button>
<button id="view" onclick="onboardingChannel.postMessage(JSON.stringify({message:'pageView',data:{pageIndex:3}}))">View</button>
<button id="ob3" onclick="OB3Host.postMessage('{&quot;v&quot;:1,&quot;type&quot;:&quot;handshake&quot;}')">OB3</button>
<a id="away" href="https://evil.test/phish">Away</a>
<a id="second" href="second.html">Second</a>
<button id="leave" onclick="location.href='/elsewhere.html'">Leave</button>
<iframe id="inner" srcdoc="<script>
  const forged = (w) => { for (const k of ['guess', undefined]) w.postMessage({ tessivaneWebView: k, kind: 'message', handler: 'onboardingChannel', body: 'forged' }, '*'); };
  forged(parent); forged(top);
  window.bridgeInFrame = typeof onboardingChannel;
</script>"></iframe>
<script>document.body.dataset.bridges = [typeof onboardingChannel, typeof OB3Host].join(',');</script>
</body></html>`;

describe('onboarding web views', { skip: skip ?? false }, () => {
  let page;
  let host;
  let origin;

  withFakeHost({
    tree,
    ready: '[data-id="1"]',
    started: (s) => {
      ({ page, host } = s);
      origin = `http://127.0.0.1:${host.port}`;
      host.pages.set('/onboarding/start.html', onboardingPage);
      host.pages.set('/onboarding/second.html', '<!doctype html><html><head></head><body id="second">Second page</body></html>');
      host.pages.set('/elsewhere.html', '<!doctype html><html><body>Elsewhere</body></html>');
      // The host allows only its onboarding origin.
      host.callHandlers['tessivane/native_webview navigate'] = (a) => a.url.startsWith(`${origin}/onboarding/`);
    },
  });

  const calls = (method, since = 0) => host.received.slice(since)
    .filter((m) => m.type === 'call' && m.channel === 'tessivane/native_webview' && m.method === method)
    .map((m) => m.args);
  const navigation = (event, since = 0) => host.waitFor((m) => m.type === 'call' && m.channel === 'tessivane/native_webview'
    && m.method === 'navigation' && m.args.event === event, { since });
  const frame = () => page.frameLocator('iframe[data-webview="1"]');

  async function loadStart() {
    assert.equal((await host.call('tessivane/native_webview', 'create', { id: 1, shims: ['onboardingChannel', 'OB3Host'], userAgent: 'OrviOnboarding WebView' })).result, null);
    await host.call('tessivane/native_webview', 'load', { id: 1, url: `${origin}/onboarding/start.html` });
    const started = await navigation('started');
    assert.equal(started.args.url, `${origin}/onboarding/start.html`);
    const finished = await navigation('finished');
    assert.equal(finished.args.url, `${origin}/onboarding/start.html`);
  }

  test('a preloaded page is hidden, presented full screen, and its messages reach the host', async () => {
    await loadStart();
    const box = () => page.locator('iframe[data-webview="1"]').evaluate((el) => ({
      visible: getComputedStyle(el).visibility === 'visible', presented: el.classList.contains('presented'),
    }));
    assert.deepEqual(await box(), { visible: false, presented: false });
    assert.equal(await frame().locator('body').getAttribute('data-bridges'), 'object,object');

    await host.call('tessivane/native_webview', 'present', { id: 1 });
    // Slid in completely (clicks land where the page is).
    await page.waitForFunction(() => {
      const style = getComputedStyle(document.querySelector('iframe[data-webview="1"]'));
      return style.visibility === 'visible' && style.transform === 'none';
    });
    const shot = await page.locator('#screen-frame').boundingBox();
    const rect = await page.locator('iframe[data-webview="1"]').boundingBox();
    assert.deepEqual([Math.round(rect.width), Math.round(rect.height)], [Math.round(shot.width), Math.round(shot.height)]);

    const since = host.received.length;
    await frame().locator('#next').click();
    await frame().locator('#view').click();
    await frame().locator('#ob3').click();
    await host.waitFor((m) => m.type === 'call' && m.method === 'message' && m.args.handler === 'OB3Host', { since });
    assert.deepEqual(calls('message', since).map((a) => [a.handler, a.body, a.url, a.mainFrame]), [
      ['onboardingChannel', 'nextPage', `${origin}/onboarding/start.html`, true],
      ['onboardingChannel', '{"message":"pageView","data":{"pageIndex":3}}', `${origin}/onboarding/start.html`, true],
      ['OB3Host', '{"v":1,"type":"handshake"}', `${origin}/onboarding/start.html`, true],
    ]);
    // The frame inside the page has no bridge and its forged messages never reached the host.
    assert.equal(await frame().frameLocator('#inner').locator('body').evaluate(() => window.bridgeInFrame), 'undefined');
    assert.ok(!host.received.some((m) => m.method === 'message' && m.args?.body === 'forged'));

    // Scripts run in the page for the host.
    await host.call('tessivane/native_webview', 'evaluate', { id: 1, script: 'document.body.dataset.evaluated = "yes"' });
    await frame().locator('body[data-evaluated="yes"]').waitFor();
    await screenshot(page, 'onboarding-webview.png');

    await host.call('tessivane/native_webview', 'dismiss', { id: 1 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('iframe[data-webview="1"]')).visibility === 'hidden');
    await host.call('tessivane/native_webview', 'destroy', { id: 1 });
    assert.equal(await page.locator('iframe[data-webview="1"]').count(), 0);
  });

  test('navigation stays on the onboarding origin', async () => {
    await loadStart();
    await host.call('tessivane/native_webview', 'present', { id: 1 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('iframe[data-webview="1"]')).transform === 'none');

    // A link off the origin: the host refuses and the page stays.
    let since = host.received.length;
    await frame().locator('#away').click();
    await host.waitFor((m) => m.method === 'navigate' && m.args.url === 'https://evil.test/phish', { since });
    await page.waitForTimeout(200);
    assert.equal(calls('navigation', since).length, 0);
    await frame().locator('#next').waitFor();

    // A link on the origin: loaded with its bridge.
    since = host.received.length;
    await frame().locator('#second').click();
    assert.equal((await navigation('finished', since)).args.url, `${origin}/onboarding/second.html`);
    await frame().locator('body#second').waitFor();

    // Back to the start page, which then leaves on its own: blanked and reported.
    await host.call('tessivane/native_webview', 'load', { id: 1, url: `${origin}/onboarding/start.html` });
    await frame().locator('#leave').waitFor();
    since = host.received.length;
    await frame().locator('#leave').click();
    const failed = await navigation('failed', since);
    assert.match(failed.args.description, /not allowed/);
    await page.waitForTimeout(100);
    assert.equal(await frame().locator('body').innerText(), '');

    // The device panel ends the content: reported, and the host reloads it.
    await host.call('tessivane/native_webview', 'reload', { id: 1, url: `${origin}/onboarding/start.html` });
    await frame().locator('#next').waitFor();
    since = host.received.length;
    await page.click('#btn-webview-kill');
    await navigation('terminated', since);
  });

  test('a page that cannot be loaded fails before it starts showing', async () => {
    await host.call('tessivane/native_webview', 'create', { id: 2, shims: ['onboardingChannel'] });
    await host.call('tessivane/native_webview', 'load', { id: 2, url: 'http://127.0.0.1:1/nothing.html' });
    const failed = await navigation('provisionalFailed');
    assert.equal(failed.args.id, 2);
    assert.match(failed.args.description, /Could not load/);
    const unknown = await host.call('tessivane/native_webview', 'present', { id: 9 });
    assert.ok(unknown.error);
  });
});

describe('tracking prompt and installed apps', { skip: skip ?? false }, () => {
  let page;
  let host;

  withFakeHost({ tree, ready: '[data-id="1"]', started: (s) => { ({ page, host } = s); } });

  test('the tracking prompt is asked once and its answer is kept in the data folder', async () => {
    const channel = 'com.velmoro/tracking_transparency';
    assert.equal((await host.call(channel, 'getTrackingStatus')).result, 'notDetermined');
    const first = host.call(channel, 'requestTrackingAuthorization');
    const second = host.call(channel, 'requestTrackingAuthorization');
    await page.waitForSelector('[data-system="tracking"]');
    assert.equal(await page.locator('[data-system="tracking"]').count(), 1);
    await page.click('[data-system="tracking"] button:has-text("Ask App Not to Track")');
    assert.equal((await first).result, 'denied');
    assert.equal((await second).result, 'denied');
    assert.equal(host.store.tracking, 'denied');
    // Answered: no prompt any more, also after a reload of the page.
    await page.reload();
    await page.waitForSelector('[data-id="1"]');
    await page.waitForFunction(() => window.tessivane.tracking.answer === 'denied');
    assert.equal((await host.call(channel, 'requestTrackingAuthorization')).result, 'denied');
    assert.equal(await page.locator('[data-system="tracking"]').count(), 0);
  });

  test('canOpen answers for the addresses the device can open', async () => {
    const cases = [
      ['https://example.com', true], ['mailto:a@b.c', true], ['message://', true],
      ['googlegmail://', false], ['ms-outlook://', false], ['not a url', false],
    ];
    for (const [url, expected] of cases) {
      assert.equal((await host.call('tessivane/url', 'canOpen', { url })).result, expected, url);
    }
    // The phone's mail app is the Mail panel.
    assert.equal((await host.call('tessivane/url', 'open', { url: 'message://', mode: 'external' })).result, true);
    await page.waitForSelector('#mail-panel.flash');
  });
});
