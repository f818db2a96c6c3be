// The image cache in the real host: the page decodes the images it draws and reports their size
// to App's toolkit; the device panel's memory-pressure control empties the cache, which tells the
// page to drop its decoded copies.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser } from './lib/browser.js';
import { missingRealHost, openRealApp } from './lib/real_host.js';

const skip = missingRealHost() ?? missingBrowser();
const LOGO = 'assets/app_icons/welcome_page_logo_v2.png';
const EMPTIED = /image cache emptied \((\d+) images, (\d+) bytes, (\d+) live\)/;

async function waitFor(check, timeout, what) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('image cache in the real host', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a drawn image is decoded and reported; memory pressure empties the cache', async () => {
    const { host, page } = await openRealApp(cleanups);
    await page.waitForFunction(() => document.querySelector('#app-screen')?.innerText.includes('Continue as Guest'),
      null, { timeout: 30000 });

    // The welcome page's logo is decoded once by the page, which keeps it by source.
    await page.waitForFunction((src) => window.tessivane.renderer.decodedImages.has(src), LOGO, { timeout: 10000 });
    const decoded = await page.evaluate(async () => {
      const out = {};
      for (const [src, entry] of window.tessivane.renderer.decodedImages) {
        try {
          const d = await entry;
          out[src] = d.width * d.height * 4;
        } catch { /* failed sources are not kept */ }
      }
      return out;
    });
    assert.ok(decoded[LOGO] > 0, `the logo has a size: ${JSON.stringify(decoded)}`);
    const allBytes = Object.values(decoded).reduce((a, b) => a + b, 0);

    // Record what the host tells the page to drop.
    await page.evaluate(() => {
      const r = window.tessivane.renderer;
      const evict = r.evictImages.bind(r);
      window.evictedForTest = [];
      r.evictImages = (sources) => { window.evictedForTest.push(...sources); evict(sources); };
    });
    const outputBefore = host.output.join('').length;
    await page.click('#btn-memory');

    // App's lifecycle service read the cache, then emptied it (with its live images).
    const m = await waitFor(() => EMPTIED.exec(host.output.join('').slice(outputBefore)), 10000,
      `the developer log line of the emptied cache in:\n${host.output.join('').slice(-3000)}`);
    const [images, bytes, live] = [Number(m[1]), Number(m[2]), Number(m[3])];
    assert.ok(images >= 1 && images <= Object.keys(decoded).length, `images ${images}`);
    assert.ok(bytes >= decoded[LOGO] && bytes <= allBytes, `bytes ${bytes} of ${allBytes} decoded on the page`);
    assert.ok(live >= 1, 'the shown logo is live');

    // Every page drops its decoded copy; the logo stays on the screen.
    await page.waitForFunction((src) => window.evictedForTest.includes(src), LOGO, { timeout: 10000 });
    assert.equal(await page.evaluate((src) => window.tessivane.renderer.decodedImages.has(src), LOGO), false);
    assert.equal(await page.locator(`#app-screen img[src="/${LOGO}"]`).count() > 0, true);
    // A second warning finds the cache empty.
    const outputAfter = host.output.join('').length;
    await page.click('#btn-memory');
    const again = await waitFor(() => EMPTIED.exec(host.output.join('').slice(outputAfter)), 10000, 'a second log line');
    assert.equal(again[1], '0');
    assert.equal(again[3], '0');

    // A later draw (the reloaded page gets the whole tree) decodes the logo again and the cache
    // learns it again.
    await page.reload();
    await page.waitForFunction((src) => window.tessivane?.renderer?.decodedImages.has(src), LOGO, { timeout: 20000 });
    await page.waitForFunction(async (src) => { await window.tessivane.renderer.decodedImages.get(src); return true; }, LOGO);
    await new Promise((r) => setTimeout(r, 500));  // the report reaches the host
    const outputReloaded = host.output.join('').length;
    await page.click('#btn-memory');
    const third = await waitFor(() => EMPTIED.exec(host.output.join('').slice(outputReloaded)), 10000, 'a third log line');
    assert.ok(Number(third[1]) >= 1 && Number(third[2]) >= decoded[LOGO], `after the reload: ${third[0]}`);
  });
});
