// Device services of the page that need more than one message: playback, share sheet, web views,
// the on-screen keyboard, double taps and the screenshot button.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, outputDir, screenshot } from './lib/browser.js';
import { withFakeHost } from './lib/fake_host_suite.js';

const skip = missingBrowser();

// A mono 16-bit WAV of `ms` milliseconds of a quiet tone.
function wav(ms, rate = 8000) {
  const n = Math.round((rate * ms) / 1000);
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i += 1) b.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return b;
}

const tree = {
  id: 1, type: 'flex', props: { direction: 'column', gap: 10, cross: 'stretch', main: 'start' },
  children: [
    { id: 2, type: 'box', props: { height: 47 } },
    { id: 3, type: 'box', props: { height: 50, color: '#FF9500FF' }, events: ['tap', 'doubleTap'] },
    { id: 4, type: 'input', props: { value: '', placeholder: 'Say something', style: { fontSize: 17 } }, events: ['change', 'focus', 'blur'] },
    {
      id: 5, type: 'webview', props: {
        height: 120, channel: 'Onboarding',
        html: '<!doctype html><html><head></head><body><button id="b" onclick="Onboarding.postMessage(\'finished\')">Finish</button>'
          + '<script>window.addEventListener("message", (e) => { document.body.dataset.got = e.data.message; });</script></body></html>',
      },
    },
    { id: 6, type: 'paint', props: { height: 40, commands: [['rect', 0, 0, 40, 40], ['fill', '#FF0000FF']] } },
    { id: 7, type: 'qr', props: { data: 'https://example.com/join?code=ABC123', size: 116, color: '#000000FF' } },
  ],
};

describe('device services', { skip: skip ?? false }, () => {
  let page;
  let host;

  withFakeHost({ tree, ready: '[data-id="3"]', started: (s) => { ({ page, host } = s); } });

  test('plays audio the host serves and reports position, duration and completion', async () => {
    host.files.set('/files/tone.wav', { type: 'audio/wav', body: wav(600) });
    const loaded = await host.call('tessivane/player', 'load', { player: 'p1', url: '/files/tone.wav' });
    assert.ok(Math.abs(loaded.result.duration - 600) < 5, `duration ${loaded.result.duration}`);
    assert.equal((await host.call('tessivane/player', 'play', { player: 'p1' })).result, null);
    await host.waitFor((m) => m.type === 'stream' && m.channel === 'tessivane/player' && m.event?.state === 'playing');
    const done = await host.waitFor((m) => m.type === 'stream' && m.event?.state === 'completed', { timeout: 5000 });
    assert.equal(done.event.player, 'p1');
    assert.ok(done.event.position >= 590);

    const missing = await host.call('tessivane/player', 'load', { player: 'p2', url: '/files/missing.wav' });
    assert.equal(missing.error.code, 'load-failed');
    assert.equal((await host.call('tessivane/player', 'play', { player: 'nobody' })).error.code, 'no-player');
    assert.equal((await host.call('tessivane/player', 'load', { url: 'javascript:1' })).error.code, 'invalid-argument');
  });

  test('offers shared files for download and logs the share', async () => {
    host.files.set('/files/note.txt', { type: 'text/plain', body: Buffer.from('a note') });
    const shared = host.call('tessivane/share', 'share', { text: 'My note', files: [{ url: '/files/note.txt', name: 'note.txt' }] });
    const sheet = page.locator('[data-system="share"]');
    await sheet.waitFor();
    await screenshot(page, 'share-sheet.png');
    const download = page.waitForEvent('download');
    await sheet.getByRole('button', { name: 'Save to Files' }).click();
    const d = await download;
    assert.equal(d.suggestedFilename(), 'note.txt');
    assert.equal(fs.readFileSync(await d.path(), 'utf8'), 'a note');
    assert.deepEqual((await shared).result, { status: 'success' });

    const dismissed = host.call('tessivane/share', 'share', { text: 'again' });
    await page.locator('[data-system="share"]').getByRole('button', { name: 'Close' }).click();
    assert.deepEqual((await dismissed).result, { status: 'dismissed' });
    assert.ok(await page.evaluate(() => window.tessivane.log.some((l) => l.text.startsWith('share sheet: note.txt'))));
  });

  test('bridges messages between a web view and the app', async () => {
    const frame = page.frameLocator('[data-id="5"]');
    await host.waitFor((m) => m.type === 'call' && m.channel === 'tessivane/webview' && m.method === 'loaded');
    await frame.locator('#b').click();
    const msg = await host.waitFor((m) => m.type === 'call' && m.channel === 'tessivane/webview' && m.method === 'message');
    assert.deepEqual(msg.args, { id: 5, channel: 'Onboarding', message: 'finished' });
    assert.equal((await host.call('tessivane/webview', 'postMessage', { id: 5, message: 'hello page' })).result, true);
    await frame.locator('body[data-got="hello page"]').waitFor();
    assert.equal((await host.call('tessivane/webview', 'postMessage', { id: 999, message: 'x' })).result, false);
    // The content has no access to the device page.
    const sandbox = await page.locator('[data-id="5"]').getAttribute('sandbox');
    assert.ok(!sandbox.includes('allow-same-origin'));
    // Asked to clear its data, the web view leaves its page.
    assert.equal((await host.call('tessivane/webview', 'clearData', { id: 999, cache: true, localStorage: true })).result, false);
    assert.equal((await host.call('tessivane/webview', 'clearData', { id: 5, cache: true, localStorage: true })).result, true);
    assert.equal(await page.locator('[data-id="5"]').getAttribute('src'), 'about:blank');
    assert.equal(await page.locator('[data-id="5"]').getAttribute('srcdoc'), null);
  });

  test('shows a keyboard while a field has focus and reports its inset', async () => {
    await page.locator('[data-id="4"]').click();
    const shown = await host.waitFor((m) => m.type === 'device' && m.data.keyboardInset === 336);
    assert.ok(shown);
    await page.locator('#keyboard').waitFor();
    for (const k of ['h', 'i', 'space']) await page.locator(`#keyboard button[data-key="${k}"]`).click();
    await host.waitFor((m) => m.type === 'event' && m.id === 4 && m.event === 'change' && m.data.value === 'hi ');
    await screenshot(page, 'keyboard.png');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), '4');
    // The app removes the field: the keyboard goes with it.
    host.patch([{ op: 'children', id: 1, children: [2, 3, 5, 6] }]);
    await host.waitFor((m) => m.type === 'device' && m.data.keyboardInset === 0);
    assert.equal(await page.locator('#keyboard').isVisible(), false);
  });

  test('tells a double tap from two taps and draws paint commands', async () => {
    await page.locator('[data-id="3"]').dblclick();
    await host.waitForEvent(3, 'doubleTap');
    const since = host.received.length;
    await page.locator('[data-id="3"]').click();
    await host.waitFor((m) => m.type === 'event' && m.id === 3 && m.event === 'tap', { since });
    assert.ok(!host.received.slice(0, since).some((m) => m.type === 'event' && m.id === 3 && m.event === 'tap'),
      'a double tap sends no taps');

    const pixel = await page.locator('[data-id="6"]').evaluate((c) => {
      const d = c.getContext('2d').getImageData(5 * devicePixelRatio, 5 * devicePixelRatio, 1, 1).data;
      return [...d];
    });
    assert.deepEqual(pixel, [255, 0, 0, 255]);
  });

  test('draws QR codes module for module', async () => {
    const fixture = (name) => fs.readFileSync(path.join(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), 'fixtures', name), 'utf8').trim().split('\n');
    const url = fixture('qr-url-L.txt');
    const drawn = await page.locator('[data-id="7"]').evaluate((c, n) => {
      const cell = c.clientWidth / n;
      const ctx = c.getContext('2d');
      const rows = [];
      for (let y = 0; y < n; y += 1) {
        let row = '';
        for (let x = 0; x < n; x += 1) {
          const a = ctx.getImageData(Math.floor((x + 0.5) * cell * devicePixelRatio), Math.floor((y + 0.5) * cell * devicePixelRatio), 1, 1).data[3];
          row += a > 128 ? '1' : '0';
        }
        rows.push(row);
      }
      return rows;
    }, url.length);
    assert.deepEqual(drawn, url);
    const unicode = fixture('qr-unicode-M.txt');
    const encoded = await page.evaluate(async () => {
      const { encodeQr } = await import('/js/qr.js');
      return encodeQr('Grüße, ノート ✓ — a longer text that needs a bigger symbol than version one or two', 'M')
        .map((r) => r.map((d) => (d ? '1' : '0')).join(''));
    });
    assert.deepEqual(encoded, unicode);
  });

  test('the screenshot button saves a picture of the phone screen', async () => {
    const download = page.waitForEvent('download');
    await page.click('#btn-screenshot');
    const d = await download;
    fs.mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, 'screenshot-button.png');
    await d.saveAs(file);
    const png = fs.readFileSync(file);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.equal(png.readUInt32BE(16), 390, 'as wide as the screen');
    await host.waitFor((m) => m.type === 'call' && m.channel === 'tessivane/screenshot' && m.method === 'taken');
  });
});
