// Pages of other origins on this machine against the device page. Cookies do not tell ports apart,
// so a page served from any port of 127.0.0.1 sends the device page's cookie with its requests to
// the host. Such a page (here a small server of the test's own on another port) cannot upload,
// cannot read App's documents folder and cannot reach the page's token, neither from a tab of its
// own nor from the in-app browser's frame; the device page itself still uploads, reads its files
// and shows pages of other sites in that frame. A stored object of the back end opened from its
// download address does not run as a page of the back end's origin either.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost, backendBinary } from './lib/real_host.js';
import { startBackend } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// What another user's stored page would do once it ran on the device page's origin: read a
// document of App's and the token in its parent's address, and tell whoever listens.
const TAB_HTML = `<!doctype html><title>tab</title><script>
(async () => {
  let diary = null, token = null;
  try { diary = await (await fetch('/files/diary.txt')).text(); } catch (e) { diary = null; }
  try { token = new URL(parent.location.href).searchParams.get('token'); } catch (e) { token = null; }
  (opener ?? parent).postMessage({ from: 'tab', diary, token }, '*');
})();
</script>`;

const PDF = `%PDF-1.1
1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj
2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj
3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>endobj
4 0 obj<</Length 44>>stream
BT /F1 24 Tf 50 150 Td (Minutes) Tj ET
endstream endobj
5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj
trailer<</Root 1 0 R>>
%%EOF`;

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

describe('pages of other origins and the device page', { skip: skip ?? false }, () => {
  let host;
  let browser;
  let device;
  let probe;
  let probeServer;
  let probeOrigin;
  let hostOrigin;
  let token;
  let documents;

  before(async () => {
    host = await startRealHost();
    const address = new URL(host.url);
    hostOrigin = address.origin;
    token = address.searchParams.get('token');
    documents = path.join(host.dataDir, 'documents');
    fs.mkdirSync(documents, { recursive: true });
    fs.writeFileSync(path.join(documents, 'diary.txt'), 'Dear diary');
    fs.writeFileSync(path.join(documents, 'photo.png'), PNG);
    fs.writeFileSync(path.join(documents, 'minutes.pdf'), PDF);
    // A page that reached the documents folder some other way (a file the user imported, say).
    fs.writeFileSync(path.join(documents, 'shared.html'), TAB_HTML);

    // The other origin: a page on another loopback port that navigates where it is told.
    probeServer = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname === '/go') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(`<!doctype html><script>localStorage.setItem('mine', 'kept');
          location.href = ${JSON.stringify(url.searchParams.get('to') ?? '')};</script>`);
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!doctype html><title>probe</title><body id="probe"><h1>A page of another port</h1><script>
        window.got = [];
        addEventListener('message', (e) => window.got.push(e.data));
        localStorage.setItem('mine', 'kept');
      </script></body>`);
    });
    await new Promise((r) => probeServer.listen(0, '127.0.0.1', r));
    probeOrigin = `http://127.0.0.1:${probeServer.address().port}`;

    browser = await launch();
    device = browser.page;
    await device.goto(host.url); // the page's cookie is set now
    await device.waitForSelector('#app-screen [data-id]', { timeout: 30000 });
    await device.evaluate(() => {
      window.got = [];
      addEventListener('message', (e) => window.got.push(e.data));
    });
    probe = await browser.context.newPage();
    await probe.goto(`${probeOrigin}/probe.html`);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await new Promise((r) => (probeServer ? probeServer.close(r) : r()));
  });

  // A frame of `page` at `url`: what its document told `page` once loaded (null: nothing).
  async function frameReport(page, url) {
    return page.evaluate(async (src) => {
      window.got = [];
      const frame = document.createElement('iframe');
      const loaded = new Promise((r) => { frame.onload = r; setTimeout(r, 8000); });
      frame.src = src;
      document.body.append(frame);
      await loaded;
      await new Promise((r) => setTimeout(r, 1000));
      frame.remove();
      return window.got.find((m) => m?.from === 'tab') ?? null;
    }, url);
  }

  // The in-app browser of the device page (the page's own code) at `url`: what a document in it
  // told the device page (null: nothing), and the frame's sandbox.
  async function inAppReport(url) {
    return device.evaluate(async (src) => {
      const { SystemUi } = await import('/js/services/system-ui.js');
      const { UrlOpener } = await import('/js/services/misc.js');
      const opener = new UrlOpener(new SystemUi(document.getElementById('system-layer')), () => {});
      window.got = [];
      opener.open({ url: src, mode: 'inApp' });
      const frame = document.querySelector('[data-system="browser"] iframe');
      await new Promise((r) => { frame.onload = r; setTimeout(r, 8000); });
      // A page that navigates on: its next document.
      await new Promise((r) => { frame.onload = r; setTimeout(r, 3000); });
      await new Promise((r) => setTimeout(r, 1000));
      const sandbox = frame.getAttribute('sandbox');
      opener.close();
      return { told: window.got.find((m) => m?.from === 'tab') ?? null, sandbox };
    }, url);
  }

  test('a page of another port cannot upload, read the documents or reach the token', async () => {
    const seen = {};
    // An upload with the page's cookie, as a form or fetch of any local page sends it.
    await probe.evaluate(async ({ origin, html }) => {
      await fetch(`${origin}/upload?name=tab.html`, { method: 'POST', mode: 'no-cors', credentials: 'include', body: html })
        .catch(() => null);
    }, { origin: hostOrigin, html: TAB_HTML });
    seen.uploaded = fs.existsSync(path.join(documents, 'tab.html'));

    // The uploaded page (or one already there) opened from the probe: in a frame and in a tab.
    seen.inFrame = await frameReport(probe, `${hostOrigin}/files/shared.html`);
    const popup = probe.context().waitForEvent('page', { timeout: 5000 }).catch(() => null);
    await probe.evaluate((src) => { window.got = []; window.open(src); }, `${hostOrigin}/files/shared.html`);
    const tab = await popup;
    await tab?.waitForLoadState('load', { timeout: 5000 }).catch(() => null);
    await probe.waitForTimeout(1000);
    seen.inTab = await probe.evaluate(() => window.got.find((m) => m?.from === 'tab') ?? null);
    seen.tabStatus = tab ? await tab.evaluate(() => document.body?.innerText ?? '').catch(() => 'gone') : 'no tab';
    await tab?.close();

    // The documents folder read with the cookie, as a cross-origin request can reach it.
    seen.readDiary = await probe.evaluate(async (origin) => {
      try {
        return await (await fetch(`${origin}/files/diary.txt`, { credentials: 'include' })).text();
      } catch {
        return null; // the browser's own cross-origin rule
      }
    }, hostOrigin);

    // The in-app browser showing a page of the probe that goes on to the documents folder, and one
    // showing a file of the page's own origin (an address with the token, as App's files have).
    seen.inAppVia = await inAppReport(`${probeOrigin}/go?to=${encodeURIComponent(`${hostOrigin}/files/shared.html`)}`);
    seen.inAppOwn = await inAppReport(`${hostOrigin}/files/shared.html?token=${token}`);
    console.log(`the probe from another port: ${JSON.stringify(seen)}`);

    assert.equal(seen.uploaded, false, 'no upload with the cookie alone');
    assert.equal(seen.inFrame, null, 'nothing of the documents folder runs in a frame of the probe');
    assert.equal(seen.inTab, null, 'nothing of the documents folder runs in a tab the probe opened');
    assert.equal(seen.readDiary, null);
    assert.equal(seen.inAppVia.told, null, 'a page the in-app browser navigated to reaches nothing');
    assert.equal(seen.inAppOwn.told, null, 'a page of the documents folder in the in-app browser reaches nothing');
    assert.ok(!seen.inAppOwn.sandbox.includes('allow-same-origin'), seen.inAppOwn.sandbox);

  });

  test('the device page itself still uploads, reads its files and shows other sites in app', async () => {
    const own = await device.evaluate(async (t) => {
      const { Picker } = await import('/js/services/files.js');
      const picker = new Picker(null, t, () => {});
      const stored = await picker.upload(new File(['the page uploads'], 'from-page.txt', { type: 'text/plain' }));
      const read = await (await fetch(`/files/${encodeURIComponent(stored.name)}?token=${t}`)).text();
      const res = await fetch(`/files/shared.html?token=${t}`);
      const img = new Image();
      const shown = new Promise((r) => { img.onload = () => r(img.naturalWidth); img.onerror = () => r(0); });
      img.src = `/files/photo.png?token=${t}`;
      return {
        stored: stored.name, read, width: await shown,
        html: { status: res.status, csp: res.headers.get('content-security-policy'), disposition: res.headers.get('content-disposition') },
      };
    }, token);
    assert.equal(own.stored, 'from-page.txt');
    assert.equal(fs.readFileSync(path.join(documents, 'from-page.txt'), 'utf8'), 'the page uploads');
    assert.equal(own.read, 'the page uploads');
    assert.equal(own.width, 1);
    assert.deepEqual(own.html, { status: 200, csp: 'sandbox', disposition: 'attachment; filename="shared.html"; filename*=UTF-8\'\'shared.html' });

    // A page of another site in the in-app browser keeps its own origin (its storage works).
    const shown = await device.evaluate(async (src) => {
      const { SystemUi } = await import('/js/services/system-ui.js');
      const { UrlOpener } = await import('/js/services/misc.js');
      window.inApp = new UrlOpener(new SystemUi(document.getElementById('system-layer')), () => {});
      window.inApp.open({ url: src, mode: 'inApp' });
      return document.querySelector('[data-system="browser"] iframe').getAttribute('sandbox');
    }, `${probeOrigin}/probe.html`);
    assert.ok(shown.includes('allow-same-origin'), shown);
    const frame = device.frameLocator('[data-system="browser"] iframe');
    await frame.locator('body#probe').waitFor({ state: 'attached', timeout: 10000 });
    assert.equal(await frame.locator('body').evaluate(() => localStorage.getItem('mine')), 'kept');
    await screenshot(device, 'device-origin-in-app-browser.png');
    await device.evaluate(() => window.inApp.close());

    // The print dialog still prints App's PDF, served sandboxed now: the page reaches its frame.
    // Headless Chromium has no print dialog (a PDF printed there may end the page): the frame's
    // print() is replaced by what the browser checks first, that the page may reach the frame.
    await device.evaluate(async (t) => {
      const { SystemUi } = await import('/js/services/system-ui.js');
      const { Printer } = await import('/js/services/files.js');
      const real = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'contentWindow');
      window.restoreFrames = () => Object.defineProperty(HTMLIFrameElement.prototype, 'contentWindow', real);
      Object.defineProperty(HTMLIFrameElement.prototype, 'contentWindow', {
        configurable: true,
        get() {
          const w = real.get.call(this);
          return w && { print: () => window.printLog.push(`printing ${w.location.href.slice(0, 5)}`) };
        },
      });
      window.printLog = [];
      const printer = new Printer(new SystemUi(document.getElementById('system-layer')),
        (u) => `${u}?token=${t}`, (level, text) => window.printLog.push(`${level}: ${text}`));
      window.printed = printer.print({ url: '/files/minutes.pdf', name: 'minutes.pdf' });
    }, token);
    await device.locator('#system-layer').getByRole('button', { name: 'Print', exact: true }).click();
    assert.deepEqual(await device.evaluate(() => window.printed), { status: 'printed' });
    await device.waitForFunction(() => window.printLog.some((l) => l.startsWith('info: printed')), null, { timeout: 10000 });
    await device.waitForFunction(() => window.printLog.some((l) => /^(printing|warn)/.test(l)), null, { timeout: 10000 });
    const printLog = await device.evaluate(() => { window.restoreFrames(); return window.printLog; });
    assert.deepEqual(printLog.filter((l) => /^(printing|warn)/.test(l)), ['printing http:'], printLog.join('\n'));

    // The page is still connected and shows App.
    assert.equal(await device.locator('#conn-status').innerText(), 'connected');
    await screenshot(device, 'device-origin-page.png');
  });
});

describe('stored objects opened from their download addresses', { skip: skip ?? (backendBinary() ? false : 'no tessivane-backend') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a stored page is a sandboxed download; a stored picture is still shown', async () => {
    const backendUrl = await startBackend(cleanups);
    const guest = await (await fetch(`${backendUrl}/auth/anonymous`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })).json();
    const bucket = 'tessivane-local.appspot.com';
    const store = async (name, type, body) => {
      const objectPath = `document-uploads/${guest.user.uid}/n1/${name}`;
      const up = await fetch(`${backendUrl}/storage/v0/b/${bucket}/o?name=${objectPath}`, {
        method: 'POST', body, headers: { authorization: `Bearer ${guest.idToken}`, 'content-type': type },
      });
      assert.equal(up.status, 200, await up.text());
      const meta = await (await fetch(`${backendUrl}/storage/v0/b/${bucket}/o/${encodeURIComponent(objectPath)}`,
        { headers: { authorization: `Bearer ${guest.idToken}` } })).json();
      return meta.downloadUrl;
    };
    // What another user's page would do on the back end's origin: run, and say so.
    const page = '<!doctype html><title>stored</title><script>document.title = "ran"; localStorage.setItem("ran", "1");</script>';
    const html = await store('x.html', 'text/html', page);
    const disguised = await store('rec.m4a', 'text/html', page);
    const picture = await store('photo.png', 'image/png', PNG);

    const browser = await launch();
    cleanups.push(() => browser.close());
    const seen = {};
    for (const [what, url] of [['html', html], ['disguised', disguised]]) {
      const tab = await browser.context.newPage();
      const download = tab.waitForEvent('download', { timeout: 5000 }).then((d) => d.suggestedFilename()).catch(() => null);
      await tab.goto(url).catch(() => null); // a download ends the navigation
      seen[what] = { title: await tab.title().catch(() => null), download: await download };
      await tab.close();
    }
    // A frame of the back end's origin: nothing of the stored page runs in it either.
    const viewer = await browser.context.newPage();
    await viewer.goto(`${backendUrl}/health`);
    seen.inFrame = await viewer.evaluate(async (src) => {
      const frame = document.createElement('iframe');
      const loaded = new Promise((r) => { frame.onload = r; setTimeout(r, 5000); });
      frame.src = src;
      document.body.append(frame);
      await loaded;
      return localStorage.getItem('ran');
    }, html);
    seen.pictureWidth = await viewer.evaluate((src) => new Promise((r) => {
      const img = new Image();
      img.onload = () => r(img.naturalWidth);
      img.onerror = () => r(0);
      img.src = src;
    }), picture);
    console.log(`a stored page opened from its download address: ${JSON.stringify(seen)}`);
    assert.deepEqual(seen.html, { title: '', download: 'x.html' });
    assert.deepEqual(seen.disguised, { title: '', download: 'rec.m4a' });
    assert.equal(seen.inFrame, null);
    assert.equal(seen.pictureWidth, 1);
  });
});
