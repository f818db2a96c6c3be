// Rich text on the device page: runs filled with a gradient and runs that take taps, first on a
// scripted tree, then on the welcome page of the real `tessivane` (TESSIVANE_BIN).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost } from './lib/fake_host.js';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';

const noBrowser = missingBrowser();
const BRAND = { kind: 'linear', colors: ['#2F79FFFF', '#6666FFFF', '#8A3FFCFF'], begin: [-1, 0], end: [1, 0] };

function tree() {
  return {
    id: 1, type: 'box', props: { padding: [80, 24, 0, 24] },
    children: [{
      id: 2, type: 'flex', props: { direction: 'column', gap: 24, cross: 'stretch' },
      children: [
        {
          id: 3, type: 'text',
          props: {
            align: 'center',
            spans: [
              { text: 'Welcome to\n', style: { fontSize: 34, fontWeight: 700, color: '#111114FF' } },
              { text: 'Tessivane', style: { fontSize: 34, fontWeight: 700, color: '#111114FF', foreground: BRAND } },
            ],
          },
        },
        {
          // Links inside a paragraph that also has a tap handler of its own (a detector around it).
          id: 4, type: 'text', events: ['spanTap', 'tap'],
          props: {
            align: 'center',
            style: { fontSize: 13 },
            spans: [
              { text: 'By proceeding you agree to our ', style: { fontSize: 13 } },
              { text: 'Privacy Policy', style: { fontSize: 13, color: '#6D4AFFFF', decoration: 'underline' }, tap: 0 },
              { text: ' and ', style: { fontSize: 13 } },
              { text: 'Terms of Service.', style: { fontSize: 13, color: '#6D4AFFFF', decoration: 'underline' }, tap: 1 },
            ],
          },
        },
      ],
    }],
  };
}

const clipOf = (locator) => locator.evaluate((e) => {
  const s = getComputedStyle(e);
  return { clip: s.webkitBackgroundClip || s.backgroundClip, image: s.backgroundImage, fill: s.webkitTextFillColor };
});

describe('rich text on the device page', { skip: noBrowser ?? false }, () => {
  let browser;
  let page;
  let host;

  before(async () => {
    host = await new FakeHost({ tree: tree() }).start();
    browser = await launch();
    page = browser.page;
    await page.goto(host.url);
    await page.waitForSelector('[data-id="4"] span[data-span-tap]');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    if (host) assert.deepEqual(host.violations, []);
  });

  test('a gradient run is painted with a left-to-right gradient clipped to its glyphs', async () => {
    const spans = page.locator('[data-id="3"] > span');
    const plain = await clipOf(spans.nth(0));
    assert.notEqual(plain.clip, 'text');
    const run = await clipOf(spans.nth(1));
    assert.equal(run.clip, 'text');
    assert.equal(run.fill, 'rgba(0, 0, 0, 0)');
    assert.match(run.image, /^linear-gradient\(90deg, rgb\(47, 121, 255\), rgb\(102, 102, 255\), rgb\(138, 63, 252\)\)$/);
    await screenshot(page, 'text-gradient-and-links.png');
  });

  test('a press on a link reports its run, and elsewhere the paragraph tap', async () => {
    const para = page.locator('[data-id="4"]');
    let since = host.received.length;
    await para.locator('span', { hasText: 'Terms of Service.' }).click();
    const terms = await host.waitForEvent(4, 'spanTap', { since });
    assert.equal(terms.data.span, 1);
    await para.locator('span', { hasText: 'Privacy Policy' }).click();
    const privacy = await host.waitForEvent(4, 'spanTap', { since: host.received.indexOf(terms) + 1 });
    assert.equal(privacy.data.span, 0);
    assert.ok(!host.received.slice(since).some((m) => m.type === 'event' && m.event === 'tap'), 'a link press is no paragraph tap');

    since = host.received.length;
    await para.locator('span', { hasText: 'By proceeding' }).click();
    const tap = await host.waitForEvent(4, 'tap', { since });
    assert.equal(tap.data.span, undefined);
    assert.ok(!host.received.slice(since).some((m) => m.event === 'spanTap'));
    assert.equal(await para.locator('span', { hasText: 'Privacy Policy' }).evaluate((e) => getComputedStyle(e).cursor), 'pointer');
  });
});

const noRealHost = missingRealHost() ?? noBrowser;
const SITE = 'http://127.0.0.1:9/site';

describe('the welcome page of tessivane', { skip: noRealHost ?? false }, () => {
  test('the title run carries the brand gradient and the legal links open their pages in the app', async (t) => {
    process.env.TESS_PRODUCT_WEBSITE = SITE;
    const host = await startRealHost();
    const browser = await launch();
    try {
      const page = browser.page;
      await page.goto(host.url);
      const privacy = page.locator('#app-screen span[data-span-tap]', { hasText: 'Privacy Policy' });
      try {
        await privacy.waitFor({ timeout: 20000 });
      } catch {
        t.skip('App does not show the welcome page to a signed-out user');
        return;
      }
      await page.waitForTimeout(600);  // the entrance bands
      const title = page.locator('#app-screen span', { hasText: /^Tessivane$/ });
      const fill = await clipOf(title);
      assert.equal(fill.clip, 'text');
      assert.match(fill.image, /linear-gradient\(90deg, rgb\(47, 121, 255\), rgb\(102, 102, 255\), rgb\(138, 63, 252\)\)/);
      await screenshot(page, 'text-welcome.png');

      // One paragraph; its text wraps to two centred lines on the phone.
      const line = privacy.locator('xpath=..');
      await line.scrollIntoViewIfNeeded();
      await screenshot(page, 'text-welcome-legal.png');
      assert.equal(await line.evaluate((e) => getComputedStyle(e).textAlign), 'center');
      assert.equal((await line.innerText()).replace(/\s+/g, ' ').trim(),
        'By proceeding you agree to our Privacy Policy and Terms of Service.');

      for (const [link, address] of [['Privacy Policy', `${SITE}/privacy?embed=1`],
                                      ['Terms of Service.', `${SITE}/terms?embed=1`]]) {
        // The page opens in the app's web-view sheet (its title and close button above it); nothing
        // answers at the address here, so the device page names it in its log and leaves the frame blank.
        await page.locator('#app-screen span[data-span-tap]', { hasText: link }).click();
        const frame = page.locator('#app-screen iframe');
        await frame.waitFor({ timeout: 10000 });
        await page.waitForFunction((a) => window.tessivane.log.some((l) => / not shown \(/.test(l.text) && l.text.includes(`: ${a} not shown`)),
          address, { timeout: 45000 });
        assert.equal(await frame.getAttribute('src'), 'about:blank');
        await page.waitForTimeout(600);  // the sheet slides in
        await screenshot(page, `text-welcome-${link.startsWith('Privacy') ? 'privacy' : 'terms'}.png`);
        await page.locator('#app-screen [aria-label="Close"]').last().click();
        await frame.waitFor({ state: 'detached', timeout: 10000 });
      }
    } finally {
      await browser.close();
      await host.stop();
    }
  });
});
