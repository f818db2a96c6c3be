// Web views with an address: the page asks for it before the frame goes there. A PDF is shown by
// the browser's PDF viewer (from the page's own copy) and reported loaded once the viewer has read
// it; a damaged PDF and an address nothing answers at are reported failed and leave the frame
// blank, never the browser's error page; HTML stays in the sandboxed frame.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { missingBrowser, outputDir } from './lib/browser.js';
import { withFakeHost } from './lib/fake_host_suite.js';
import { inkOnPaper } from './lib/pixels.js';
import { textPdf } from './lib/text_pdf.js';
import path from 'node:path';

const skip = missingBrowser();

const tree = {
  id: 1, type: 'flex', props: { direction: 'column', cross: 'stretch', main: 'start', color: '#FFFFFFFF' },
  children: [
    { id: 2, type: 'box', props: { height: 47 } },
    { id: 5, type: 'webview', props: { height: 420 } },
  ],
};

// A server of another origin, as the back end's storage: it serves its files with the storage's
// headers, and lets pages read them when `shares` holds.
function fileServer(files, shares) {
  const server = http.createServer((req, res) => {
    const f = files[new URL(req.url, 'http://x').pathname];
    if (!f) { res.writeHead(404).end(); return; }
    const headers = { 'Content-Type': f.type, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-store' };
    if (f.type !== 'text/html') headers['Content-Security-Policy'] = 'sandbox';
    if (shares) headers['Access-Control-Allow-Origin'] = '*';
    res.writeHead(200, headers).end(req.method === 'HEAD' ? undefined : f.body);
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}
const origin = (server) => `http://127.0.0.1:${server.address().port}`;

describe('web views with an address', { skip: skip ?? false }, () => {
  let page;
  let host;
  let storage;
  let site;
  let closed;
  before(async () => {
    storage = await fileServer({
      '/minutes.pdf': { type: 'application/pdf', body: textPdf(['The harbour committee approved the lighthouse budget.', 'Volunteers repaint the lighthouse in May.']) },
      '/broken.pdf': { type: 'application/pdf', body: Buffer.from('%PDF-1.7\n1 0 obj << /Type /Catalog >>\nthis is not a real PDF body\n') },
      '/page.html': { type: 'text/html', body: Buffer.from('<!doctype html><body><h1 id="t">Shared page</h1></body>') },
    }, true);
    site = await fileServer({ '/privacy': { type: 'text/html', body: Buffer.from('<!doctype html><body><h1 id="t">Privacy</h1></body>') } }, false);
    // An address nothing answers at: a port that was just freed.
    const gone = await fileServer({}, false);
    closed = `${origin(gone)}/privacy?embed=1`;
    await new Promise((r) => gone.close(r));
  });
  after(async () => {
    for (const s of [storage, site]) await new Promise((r) => s.close(r));
  });

  withFakeHost({ tree, ready: '[data-id="5"]', started: (s) => { ({ page, host } = s); } });

  const frame = () => page.locator('[data-id="5"]');
  const webviewCall = (method, since) => host.waitFor((m) => m.type === 'call' && m.channel === 'tessivane/webview'
    && m.method === method && m.args.id === 5, { timeout: 40000, since });
  const calls = (method, since = 0) => host.received.slice(since).filter((m) => m.type === 'call'
    && m.channel === 'tessivane/webview' && m.method === method && m.args.id === 5);
  async function load(src) {
    const since = host.received.length;
    host.patch([{ op: 'props', id: 5, set: { src } }]);
    await webviewCall('started', since);
    return since;
  }
  const errorPages = () => page.frames().filter((f) => f.url().startsWith('chrome-error:')).length;

  test('a PDF is shown by the PDF viewer and reported loaded; a damaged one is reported failed', async () => {
    // Before: what the frame shows with nothing in it.
    const blank = await inkOnPaper(page, await frame().screenshot());
    const since = await load(`${origin(storage)}/minutes.pdf`);
    await webviewCall('loaded', since);
    assert.equal(calls('failed').length, 0);
    assert.equal(await frame().getAttribute('sandbox'), null, 'the PDF viewer runs only in a frame without a sandbox');
    // The page's text is on screen: the viewer draws it a moment after it read the document.
    const drawn = async (name) => {
      let ink = 0;
      for (let i = 0; i < 120 && ink < 150; i += 1) {
        await page.waitForTimeout(250);
        ink = await inkOnPaper(page, await frame().screenshot({ path: path.join(outputDir, name) }));
      }
      return ink;
    };
    const ink = await drawn('web-view-pdf.png');
    assert.ok(blank < 20 && ink >= 150, `the PDF's two lines are drawn on its page: ${ink} dark pixels on paper (blank: ${blank})`);
    // A frame moved in the page loads its document again: the PDF comes back.
    await frame().evaluate((el) => el.parentNode.appendChild(el));
    assert.ok(await drawn('web-view-pdf-moved.png') >= 150, 'the PDF is shown again after its frame moved');

    const damaged = await load(`${origin(storage)}/broken.pdf`);
    const failed = await webviewCall('failed', damaged);
    assert.equal(failed.args.url, `${origin(storage)}/broken.pdf`);
    assert.equal(calls('loaded', damaged).length, 0, 'the damaged PDF is not reported loaded');
    assert.equal(await frame().getAttribute('src'), 'about:blank');
    await frame().screenshot({ path: path.join(outputDir, 'web-view-broken-pdf.png') });
  });

  test('an address nothing answers at is reported failed and leaves the frame blank', async () => {
    const since = await load(closed);
    const failed = await webviewCall('failed', since);
    assert.equal(failed.args.url, closed);
    await page.waitForTimeout(500);
    assert.equal(calls('loaded').length, 0, 'no "loaded" for the browser\'s error page');
    assert.equal(await frame().getAttribute('src'), 'about:blank');
    assert.equal(errorPages(), 0, 'no broken-page icon');
    assert.ok(await page.evaluate(() => window.tessivane.log.some((l) => l.text.startsWith('web view 5: http://127.0.0.1:'))));
    // An address that answers afterwards loads as usual.
    const again = await load(`${origin(site)}/privacy`);
    await webviewCall('loaded', again);
    await page.frameLocator('[data-id="5"]').locator('#t').waitFor();
  });

  test('HTML stays in the sandboxed frame, whether or not its server shares its replies', async () => {
    for (const [server, file] of [[storage, '/page.html'], [site, '/privacy']]) {
      const since = await load(`${origin(server)}${file}`);
      await webviewCall('loaded', since);
      assert.equal(await frame().getAttribute('sandbox'), 'allow-scripts allow-forms allow-popups', file);
      await page.frameLocator('[data-id="5"]').locator('#t').waitFor();
    }
    assert.equal(calls('failed').length, 0);
    // Asked to clear its data, the web view leaves its page; the log says so.
    assert.equal((await host.call('tessivane/webview', 'clearData', { id: 5, cache: true, localStorage: true })).result, true);
    assert.equal(await frame().getAttribute('src'), 'about:blank');
    assert.ok(await page.evaluate(() => window.tessivane.log.some((l) => l.text === 'web view 5: page left')));
  });
});
