// The device page against a scripted host: rendering, patches, events back, device services.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { FakeHost } from './lib/fake_host.js';
import { launch, missingBrowser, screenshot } from './lib/browser.js';

const skip = missingBrowser();

function text(id, value, style = {}) {
  return { id, type: 'text', props: { text: value, style } };
}

function sampleTree() {
  return {
    id: 1, type: 'box', props: { color: '#F2F2F7FF', padding: [47, 16, 34, 16] },
    children: [{
      id: 2, type: 'flex', props: { direction: 'column', gap: 12, cross: 'stretch', main: 'start' },
      children: [
        text(3, 'Notes', { fontSize: 28, fontWeight: 700, color: '#111111FF' }),
        {
          id: 4, type: 'box', props: { color: '#007AFFFF', radius: 12, padding: [12, 16, 12, 16] },
          events: ['tap', 'longPress'], children: [text(5, 'New note', { color: '#FFFFFFFF', fontSize: 17 })],
        },
        {
          id: 6, type: 'flex', props: { direction: 'row', gap: 8, cross: 'center' },
          children: [
            { id: 7, type: 'input', props: { value: '', placeholder: 'Title', style: { fontSize: 17 } }, events: ['change', 'submit', 'focus', 'blur'] },
            text(8, 'A'),
            text(9, 'B'),
          ],
        },
        {
          id: 10, type: 'scroll', props: { direction: 'vertical', height: 200 }, events: ['scroll'],
          children: Array.from({ length: 12 }, (_, i) => ({
            id: 100 + i, type: 'box', props: { height: 44, color: i % 2 ? '#FFFFFFFF' : '#E5E5EAFF', padding: [12, 12, 12, 12] },
            children: [text(200 + i, `Note ${i + 1}`)],
          })),
        },
        { id: 11, type: 'toggle', props: { kind: 'switch', value: false }, events: ['toggle'] },
        { id: 12, type: 'box', props: { height: 60, color: '#FFCC00FF' }, events: ['dragStart', 'dragUpdate', 'dragEnd', 'layout'] },
      ],
    }],
  };
}

describe('device page', { skip: skip ?? false }, () => {
  let browser;
  let page;
  let host;

  before(async () => {
    browser = await launch();
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
  });

  beforeEach(async () => {
    host = await new FakeHost({ tree: sampleTree() }).start();
    await page.goto(host.url);
    await page.waitForSelector('[data-id="3"]');
  });

  afterEach(async (t) => {
    if (t && browser && process.env.E2E_VERBOSE) console.log(browser.pageLog.join('\n'));
    await host.stop();
    assert.deepEqual(host.violations, []);
  });

  const el = (id) => page.locator(`[data-id="${id}"]`);

  test('draws the tree in a 390 x 844 phone beside the device panel', async () => {
    const hello = await host.waitFor((m) => m.type === 'hello');
    assert.equal(hello.token, 'test-token');
    assert.deepEqual(
      { w: hello.device.width, h: hello.device.height, p: hello.device.padding },
      { w: 390, h: 844, p: [47, 0, 34, 0] },
    );
    const screen = await page.locator('#app-screen').boundingBox();
    assert.equal(Math.round(screen.width), 390);
    assert.equal(Math.round(screen.height), 844);
    const panel = await page.locator('#controls').boundingBox();
    assert.ok(panel.x > screen.x + screen.width, 'the panel sits beside the phone');

    assert.equal(await el(3).textContent(), 'Notes');
    const css = await el(3).evaluate((e) => getComputedStyle(e));
    assert.equal(await el(3).evaluate((e) => getComputedStyle(e).fontSize), '28px');
    assert.ok(css);
    assert.equal(await el(2).evaluate((e) => getComputedStyle(e).flexDirection), 'column');
    assert.equal(await el(6).evaluate((e) => getComputedStyle(e).flexDirection), 'row');
    assert.equal(await el(4).evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(0, 122, 255)');
    // The title sits below the top safe area.
    const title = await el(3).boundingBox();
    assert.ok(title.y - screen.y >= 47);
    // Row children are laid out left to right.
    const a = await el(8).boundingBox();
    const b = await el(9).boundingBox();
    assert.ok(b.x > a.x);

    // Layout facts come back: scroll metrics and a node's size.
    const scroll = await host.waitForEvent(10, 'scroll');
    assert.equal(scroll.data.viewport, 200);
    assert.equal(scroll.data.extent, 12 * 44 - 200);
    assert.equal(scroll.data.offset, 0);
    const layout = await host.waitForEvent(12, 'layout');
    assert.equal(layout.data.height, 60);
    assert.equal(layout.data.width, 390 - 32);

    const file = await screenshot(page, 'device-page.png');
    assert.ok(fs.statSync(file).size > 10000);
  });

  test('patches change props, reorder children keeping DOM nodes and the caret, and replace nodes', async () => {
    await el(8).evaluate((e) => { e.marked = 'eight'; });
    await el(7).evaluate((e) => { e.marked = 'seven'; });
    await el(7).click();
    await page.keyboard.type('hello');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    const since = host.received.length;

    host.patch([
      { op: 'props', id: 3, set: { text: 'My notes', style: { fontSize: 20, color: '#FF0000FF' } } },
      { op: 'children', id: 6, children: [9, { id: 13, type: 'text', props: { text: 'C' } }, 7, 8] },
      // An echo of the first keystroke arrives late: the typed text must survive it.
      { op: 'props', id: 7, set: { value: 'h' } },
    ]);
    await page.waitForFunction(() => document.querySelector('[data-id="3"]').textContent === 'My notes');
    assert.equal(await el(3).evaluate((e) => getComputedStyle(e).color), 'rgb(255, 0, 0)');
    assert.deepEqual(
      await el(6).evaluate((e) => [...e.children].map((c) => c.dataset.id)),
      ['9', '13', '7', '8'],
    );
    assert.equal(await el(8).evaluate((e) => e.marked), 'eight');
    assert.equal(await el(7).evaluate((e) => e.marked), 'seven');
    const focus = await page.evaluate(() => {
      const a = document.activeElement;
      return { id: a.dataset.id, value: a.value, start: a.selectionStart, end: a.selectionEnd };
    });
    assert.deepEqual(focus, { id: '7', value: 'hello', start: 2, end: 2 });
    // Moving the field is not the user leaving it.
    assert.ok(!host.received.slice(since).some((m) => m.type === 'event' && m.event === 'blur'));
    await page.keyboard.type('X');
    const change = await host.waitFor((m) => m.type === 'event' && m.event === 'change' && m.data.value === 'heXllo');
    assert.deepEqual(change.data.selection, [3, 3]);

    // A value the app sets itself (not an echo) replaces the text.
    host.patch([{ op: 'props', id: 7, set: { value: '' } }]);
    await page.waitForFunction(() => document.querySelector('[data-id="7"]').value === '');

    host.patch([
      { op: 'replace', id: 4, node: { id: 40, type: 'box', props: { color: '#34C759FF', padding: [8, 8, 8, 8] }, events: ['tap'], children: [text(41, 'Saved')] } },
      { op: 'props', id: 10, set: { offset: 100 } },
      { op: 'events', id: 11, events: [] },
    ]);
    await page.waitForSelector('[data-id="40"]');
    assert.equal(await el(4).count(), 0);
    assert.equal(await el(5).count(), 0);
    assert.equal(await el(41).textContent(), 'Saved');
    assert.equal(await el(2).evaluate((e) => e.children[1].dataset.id), '40');
    const scrolled = await host.waitFor((m) => m.type === 'event' && m.id === 10 && m.data.offset === 100);
    assert.equal(scrolled.data.viewport, 200);
    // Removed event: a click on the toggle sends nothing.
    const before = host.received.length;
    await el(11).click();
    await page.waitForTimeout(100);
    assert.ok(!host.received.slice(before).some((m) => m.type === 'event' && m.id === 11));

    // A removed child disappears with its subtree, except a node the same op keeps (moved up).
    await el(104).evaluate((e) => { e.marked = 'kept'; });
    host.patch([{ op: 'children', id: 2, children: [3, 40, 104, 6] }]);
    await page.waitForFunction(() => !document.querySelector('[data-id="10"]'));
    assert.equal(await el(105).count(), 0);
    assert.equal(await el(104).evaluate((e) => e.marked), 'kept');
    assert.equal(await el(204).textContent(), 'Note 5');
    host.patch([{ op: 'props', id: 204, set: { text: 'Moved' } }]);
    await page.waitForFunction(() => document.querySelector('[data-id="204"]').textContent === 'Moved');

    // A page covered by an opaque page stays in the DOM but is not drawn, and comes back as it was.
    host.patch([{ op: 'props', id: 104, set: { offstage: true } }]);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-id="104"]')).display === 'none');
    assert.equal(await el(104).evaluate((e) => e.marked), 'kept');
    host.patch([{ op: 'props', id: 104, unset: ['offstage'] }]);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-id="104"]')).display !== 'none');

    // A child's style follows its parent: a box as wide as it may be takes its content's width
    // along a row and the whole width across a column, when the row turns and when it moves.
    const width = () => el(14).evaluate((e) => e.style.width);
    host.patch([{ op: 'children', id: 6, children: [9, 13, 7, 8, { id: 14, type: 'box', props: { width: 'infinity', height: 10 } }] }]);
    await el(14).waitFor({ state: 'attached' });
    assert.equal(await width(), '');
    host.patch([{ op: 'props', id: 6, set: { direction: 'column' } }]);
    await page.waitForFunction(() => document.querySelector('[data-id="14"]').style.width === '100%');
    host.patch([{ op: 'props', id: 6, set: { direction: 'row' } }]);
    await page.waitForFunction(() => document.querySelector('[data-id="14"]').style.width === '');
    host.patch([{ op: 'children', id: 2, children: [3, 40, 104, 14, 6] }]);
    await page.waitForFunction(() => document.querySelector('[data-id="14"]').parentElement.dataset.id === '2');
    assert.equal(await width(), '100%');
  });

  test('each scroll request of the app lands, also one for the offset it asked last and one made while the view is not drawn', async () => {
    await host.waitForEvent(10, 'scroll');
    const offsetEvent = (offset, since) => host.waitFor((m) => m.type === 'event' && m.id === 10 && m.data.offset === offset, { since });
    host.patch([{ op: 'props', id: 10, set: { offset: 100, offsetRequest: 1 } }]);
    await offsetEvent(100);
    // The user scrolls on; the app asks for the same offset again.
    await el(10).evaluate((e) => { e.scrollTop = 150; });
    await offsetEvent(150);
    let since = host.received.length;
    host.patch([{ op: 'props', id: 10, set: { offsetRequest: 2 } }]);
    await offsetEvent(100, since);
    // Covered (not drawn), the view tells nothing and keeps the app's request until it shows.
    since = host.received.length;
    host.patch([{ op: 'props', id: 10, set: { offstage: true } }]);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-id="10"]')).display === 'none');
    host.patch([{ op: 'props', id: 10, set: { offset: 20, offsetRequest: 3 } }]);
    await page.waitForTimeout(200);
    assert.deepEqual(host.received.slice(since).filter((m) => m.type === 'event' && m.id === 10), [], 'no report while covered');
    host.patch([{ op: 'props', id: 10, set: { offstage: false } }]);
    const shown = await offsetEvent(20, since);
    assert.equal(shown.data.viewport, 200);
    assert.equal(await el(10).evaluate((e) => e.scrollTop), 20);
  });

  test('a scroll request that asks to glide moves there along its curve over its duration; a newer request or the user ends the glide', async () => {
    await host.waitForEvent(10, 'scroll');
    const since = host.received.length;
    const glide = { duration: 600, curve: 'linear', props: ['offset'] };
    host.patch([{ op: 'props', id: 10, set: { offset: 300, offsetRequest: 1, transition: glide, glide: true } }]);
    // The reports pass through offsets between the start and the end before the end.
    const end = await host.waitFor((m) => m.type === 'event' && m.id === 10 && m.data.offset >= 299.5, { since, timeout: 10000 });
    const offsets = host.received.slice(since).filter((m) => m.type === 'event' && m.id === 10 && m.event === 'scroll').map((m) => m.data.offset);
    assert.ok(offsets.some((o) => o > 1 && o < 299), `reports on the way: ${offsets.join(', ')}`);
    assert.ok(end.data.offset <= 300.5, `it stops at the offset asked: ${end.data.offset}`);
    // A request without a duration lands at once, over any glide.
    host.patch([{ op: 'props', id: 10, set: { offset: 0, offsetRequest: 2, transition: { ...glide, duration: 5000 }, glide: true } }]);
    await page.waitForFunction(() => document.querySelector('[data-id="10"]').scrollTop > 0 && document.querySelector('[data-id="10"]').scrollTop < 300);
    host.patch([{ op: 'props', id: 10, set: { offset: 40, offsetRequest: 3 }, unset: ['transition', 'glide'] }]);
    await page.waitForFunction(() => document.querySelector('[data-id="10"]').scrollTop === 40);
    await page.waitForTimeout(300);
    assert.equal(await el(10).evaluate((e) => e.scrollTop), 40, 'the ended glide moves it no more');
    // The user's own scrolling ends a glide too.
    host.patch([{ op: 'props', id: 10, set: { offset: 300, offsetRequest: 4, transition: { ...glide, duration: 5000 }, glide: true } }]);
    await page.waitForFunction(() => document.querySelector('[data-id="10"]').scrollTop > 45);
    const box = await el(10).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -2000);
    await page.waitForFunction(() => document.querySelector('[data-id="10"]').scrollTop === 0);
    await page.waitForTimeout(300);
    assert.equal(await el(10).evaluate((e) => e.scrollTop), 0, 'the glide stopped at the user\'s scroll');
  });

  test('sends taps, long presses, drags, text changes, submit and toggles', async () => {
    await el(4).click();
    const tap = await host.waitForEvent(4, 'tap');
    assert.ok(tap.data.x > 0 && tap.data.y > 0);

    // A tap on the child reaches the innermost node that takes taps.
    const since = host.received.length;
    await el(5).click();
    await host.waitFor((m) => m.type === 'event' && m.id === 4 && m.event === 'tap', { since });

    const box = await el(4).boundingBox();
    const beforeLong = host.received.length;
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.waitForTimeout(650);
    await page.mouse.up();
    await host.waitFor((m) => m.type === 'event' && m.id === 4 && m.event === 'longPress', { since: beforeLong });
    await page.waitForTimeout(50);
    assert.ok(!host.received.slice(beforeLong).some((m) => m.event === 'tap'), 'a long press is not also a tap');

    const d = await el(12).boundingBox();
    await page.mouse.move(d.x + 20, d.y + 30);
    await page.mouse.down();
    for (let i = 1; i <= 10; i += 1) {
      await page.mouse.move(d.x + 20 + i * 15, d.y + 30);
      await page.waitForTimeout(8);
    }
    await page.mouse.up();
    const start = await host.waitForEvent(12, 'dragStart');
    assert.equal(Math.round(start.data.x), 20);
    await host.waitForEvent(12, 'dragUpdate');
    const end = await host.waitForEvent(12, 'dragEnd');
    // Rightward, at a speed that depends on when the browser delivered the moves and the release
    // (a busy machine delays them, and a finger resting before it lifts flings slower).
    assert.ok(end.data.vx > 0, `fling velocity ${end.data.vx}`);
    // The speed is the window's distance over its time, in the screen's points.
    const speeds = await page.evaluate(async () => {
      const { velocity } = await import(new URL('js/gestures.js', document.baseURI).href);
      return [velocity([{ t: 0, x: 0, y: 0 }, { t: 50, x: 15, y: 5 }, { t: 100, x: 30, y: 10 }]),
        velocity([{ t: 0, x: 0, y: 0 }, { t: 100, x: 60, y: 0 }], 2), velocity([{ t: 5, x: 9, y: 9 }])];
    });
    assert.deepEqual(speeds, [{ vx: 300, vy: 100 }, { vx: 300, vy: 0 }, { vx: 0, vy: 0 }]);
    assert.equal(end.data.vy, 0);

    await el(7).click();
    await host.waitForEvent(7, 'focus');
    await page.keyboard.type('Shop');
    await host.waitFor((m) => m.type === 'event' && m.id === 7 && m.event === 'change' && m.data.value === 'Shop');
    await page.keyboard.press('Enter');
    const submit = await host.waitForEvent(7, 'submit');
    assert.equal(submit.data.value, 'Shop');

    await el(11).click();
    const toggle = await host.waitForEvent(11, 'toggle');
    assert.deepEqual(toggle.data, { value: true });
  });

  test('asks for permissions in the frame and keeps the answers in the host data folder', async () => {
    const status = await host.call('tessivane/permissions', 'status', { permission: 'microphone' });
    assert.equal(status.result, 'denied');

    const asked = host.call('tessivane/permissions', 'request', { permission: 'microphone' });
    const prompt = page.locator('[data-system="permission-microphone"]');
    await prompt.waitFor();
    // A second request while the prompt is open is refused.
    const twice = await host.call('tessivane/permissions', 'request', { permission: 'camera' });
    assert.equal(twice.error.code, 'ERROR_ALREADY_REQUESTING_PERMISSIONS');
    assert.equal(twice.error.message, 'A request for permissions is already running');
    await screenshot(page, 'permission-prompt.png');
    await prompt.getByRole('button', { name: 'Allow', exact: true }).click();
    assert.equal((await asked).result, 'granted');
    assert.equal(host.store.permissions.microphone, 'granted');

    const refused = host.call('tessivane/permissions', 'request', { permission: 'notification' });
    await page.locator('[data-system="permission-notification"]').getByRole('button', { name: 'Don’t Allow' }).click();
    assert.equal((await refused).result, 'permanentlyDenied');
    // Answered once: no second prompt.
    assert.equal((await host.call('tessivane/permissions', 'request', { permission: 'notification' })).result, 'permanentlyDenied');
    assert.equal((await host.call('tessivane/permissions', 'request', { permission: 'nope' })).error.code, 'invalid-argument');

    // A fresh page on the same data folder knows the answers.
    await page.reload();
    await page.waitForSelector('[data-id="3"]');
    await page.waitForFunction(() => window.tessivane.permissions.status('microphone') === 'granted');
    assert.equal((await host.call('tessivane/permissions', 'status', { permission: 'notification' })).result, 'permanentlyDenied');

    // The settings sheet can put a permission back to "not asked".
    await host.call('tessivane/permissions', 'openSettings', {});
    await page.locator('[data-system="settings"] select[name="notification"]').selectOption('denied');
    await page.locator('[data-system="settings"]').getByRole('button', { name: 'Done' }).click();
    assert.equal((await host.call('tessivane/permissions', 'status', { permission: 'notification' })).result, 'denied');
  });

  test('captures the microphone as 16 kHz 16-bit PCM frames', async () => {
    const denied = await host.call('tessivane/microphone', 'start', { sampleRate: 16000 });
    assert.equal(denied.error.code, 'permission-denied');

    host.store.permissions = { microphone: 'granted' };
    await page.reload();
    await page.waitForFunction(() => window.tessivane.permissions.status('microphone') === 'granted');
    const started = await host.call('tessivane/microphone', 'start', { sampleRate: 16000 });
    assert.deepEqual(started.result, { sampleRate: 16000, channels: 1, encoding: 'pcm16le' });
    const frame = await host.waitFor((m) => m.type === 'stream' && m.channel === 'tessivane/microphone' && m.event?.pcm);
    const bytes = Buffer.from(frame.event.pcm, 'base64');
    assert.equal(bytes.length, 3200, '100 ms of 16 kHz 16-bit mono');
    await host.waitFor((m) => m.type === 'stream' && m.channel === 'tessivane/microphone' && m.event?.seq === 3);
    assert.equal((await host.call('tessivane/microphone', 'stop', {})).result, null);
    await host.waitFor((m) => m.type === 'stream' && m.channel === 'tessivane/microphone' && m.done === true);
  });

  test('picks a file and uploads it into the documents folder', async () => {
    const picked = host.call('tessivane/picker', 'pick', { kind: 'file', extensions: ['txt'] });
    const input = page.locator('[data-system="picker"] input[type=file]');
    await input.waitFor({ state: 'attached' });
    assert.equal(await input.getAttribute('accept'), '.txt');
    await input.setInputFiles({ name: 'shopping list.txt', mimeType: 'text/plain', buffer: Buffer.from('milk\neggs\n') });
    const reply = await picked;
    assert.equal(reply.result.files.length, 1);
    const f = reply.result.files[0];
    assert.equal(f.name, 'shopping list.txt');
    assert.equal(f.size, 10);
    assert.equal(fs.readFileSync(f.path, 'utf8'), 'milk\neggs\n');
    assert.equal(path.dirname(f.path), host.uploadDir);

    const cancelled = host.call('tessivane/picker', 'pick', { kind: 'photo' });
    await page.locator('[data-system="picker"]').getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await cancelled).result, null);
  });

  test('shows notifications only with permission, and a tap reaches the app', async () => {
    assert.deepEqual((await host.call('tessivane/notifications', 'show', { id: 1, title: 'Hi', body: 'x' })).result, { shown: false });
    host.store.permissions = { notification: 'granted' };
    await page.reload();
    await page.waitForFunction(() => window.tessivane.permissions.status('notification') === 'granted');
    const shown = await host.call('tessivane/notifications', 'show', { id: 7, title: 'Your note is ready', body: 'Groceries', payload: { noteId: 'n1' }, kind: 'push' });
    assert.deepEqual(shown.result, { shown: true });
    await page.locator('[data-system="banner"]').waitFor();
    await screenshot(page, 'notification-banner.png');
    await page.locator('[data-system="banner"]').click();
    // A push's tap goes to the app's push service; the app's own notifications to theirs.
    const tapped = await host.waitFor((m) => m.type === 'call' && m.channel === 'tessivane/push' && m.method === 'tapped');
    assert.deepEqual(tapped.args, { id: 7, payload: { noteId: 'n1' }, kind: 'push' });
  });

  test('a field that asks for the focus takes it once it is drawn, unless the user has moved the focus meanwhile', async () => {
    // The field comes with the patch that shows it, and is focused after that frame is drawn.
    await page.evaluate(() => {
      const observer = new MutationObserver(() => {
        const f = document.querySelector('[data-id="70"]');
        if (!f) return;
        window.focusedAtPatch = document.activeElement === f;
        observer.disconnect();
      });
      observer.observe(document.querySelector('#app-screen'), { subtree: true, childList: true });
    });
    host.patch([{ op: 'children', id: 6, children: [7, 8, 9,
      { id: 70, type: 'input', props: { value: '', autofocus: true }, events: ['focus'] }] }]);
    await page.waitForFunction(() => window.focusedAtPatch !== undefined);
    assert.equal(await page.evaluate(() => window.focusedAtPatch), false, 'the patch itself does not wait for the focus');
    await page.waitForFunction(() => document.activeElement?.dataset.id === '70');
    await host.waitForEvent(70, 'focus');
    assert.equal(await page.locator('#keyboard').isVisible(), true);

    // The user puts the focus in another field before the next one asks for it: the user's stays.
    await page.evaluate(() => {
      const r = window.tessivane.renderer;
      r.applyPatch([{ op: 'children', id: 6, children: [7, 8, 9, 70,
        { id: 71, type: 'input', props: { value: '', autofocus: true } }] }], r.frame);
      document.querySelector('[data-id="7"]').focus();
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), '7');
  });

  test('the keyboard goes when its field goes, while the app goes on drawing frames', async () => {
    await el(7).click();
    await host.waitForEvent(7, 'focus');
    assert.equal(await page.locator('#keyboard').isVisible(), true);
    // The sheet that held the field closes; its closing animation (or anything else moving) sends a
    // frame every 20 ms for the next three seconds.
    host.patch([{ op: 'children', id: 6, children: [8, 9] }]);
    let opacity = 1;
    const frames = setInterval(() => host.patch([{ op: 'props', id: 8, set: { opacity: (opacity = opacity === 1 ? 0.9 : 1) } }]), 20);
    try {
      await page.locator('#keyboard').waitFor({ state: 'hidden', timeout: 3000 });
    } finally {
      clearInterval(frames);
    }
  });

  test('nothing but the app scrolls the phone\'s screen', async () => {
    // A node laid out below the screen's bottom, brought into view by the page (a focus, a script's
    // tap): the screen stays where the app drew it.
    host.patch([{ op: 'children', id: 2, children: [3, 4, 6, { id: 80, type: 'box', props: { height: 2000 } }, text(81, 'Below')] }]);
    await el(81).waitFor({ state: 'attached' });
    await el(81).evaluate((e) => e.scrollIntoView());
    assert.deepEqual(await page.evaluate(() => ['screen-frame', 'app-screen'].map((id) => document.getElementById(id).scrollTop)), [0, 0]);
  });

  test('a node made with a transition runs it from its first style, however soon the next patch comes', async () => {
    // The app draws an entering view at its starting pose for one frame and at rest from the next;
    // both may reach the page before it draws again.
    const opacity = await page.evaluate(() => {
      const r = window.tessivane.renderer;
      r.applyPatch([{ op: 'children', id: 6, children: [7, 8, 9,
        { id: 72, type: 'box', props: { width: 40, height: 20, color: '#FF0000FF', opacity: 0,
          transition: { duration: 600, curve: 'linear', props: ['opacity'] } } }] }], r.frame);
      r.applyPatch([{ op: 'props', id: 72, set: { opacity: 1 } }], r.frame);
      return Number(getComputedStyle(document.querySelector('[data-id="72"]')).opacity);
    });
    assert.ok(opacity < 0.5, `the node fades in from its first style (opacity ${opacity} at once)`);

    // A node kept offstage (display: none, so with no style computed) and shown again at its
    // starting pose, the next patch at rest: it fades in too.
    const again = await page.evaluate(async () => {
      const r = window.tessivane.renderer;
      r.applyPatch([{ op: 'props', id: 72, set: { offstage: true, opacity: 0 } }], r.frame);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      r.applyPatch([{ op: 'props', id: 72, unset: ['offstage'] }], r.frame);
      r.applyPatch([{ op: 'props', id: 72, set: { opacity: 1 } }], r.frame);
      return Number(getComputedStyle(document.querySelector('[data-id="72"]')).opacity);
    });
    assert.ok(again < 0.5, `the node shown again fades in from its first style (opacity ${again} at once)`);
  });

  test('device controls send lifecycle, connectivity and metrics', async () => {
    await el(7).click();
    await host.waitForEvent(7, 'focus');
    await page.click('#btn-background');
    await page.waitForFunction(() => !document.querySelector('#btn-foreground').disabled);
    assert.equal(await page.locator('#home-screen').isVisible(), true);
    // In the background the app still hears of images decoded and sizes measured, not of taps.
    const svg = 'data:image/svg+xml;utf8,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8"/>');
    host.patch([{ op: 'children', id: 2, children: [3, 4, 6, 10, 11, 12, {
      id: 60, type: 'box', props: { height: 20 }, events: ['layout'],
      children: [{ id: 61, type: 'image', props: { src: svg, width: 12, height: 8 }, events: ['imageLoad', 'imageError'] }],
    }] }]);
    assert.deepEqual((await host.waitForEvent(61, 'imageLoad')).data, { width: 12, height: 8 });
    await host.waitForEvent(60, 'layout');
    await el(11).dispatchEvent('click');
    await page.click('#btn-foreground');
    await host.waitFor((m) => m.type === 'call' && m.args?.state === 'resumed');
    const states = host.received.filter((m) => m.type === 'call' && m.channel === 'tessivane/lifecycle').map((m) => m.args.state);
    assert.deepEqual(states, ['inactive', 'hidden', 'paused', 'hidden', 'inactive', 'resumed']);
    assert.equal(await page.locator('#home-screen').isVisible(), false);
    // The text field that had focus has it again, and the app never saw it leave.
    await page.waitForFunction(() => document.activeElement.dataset.id === '7');
    assert.ok(!host.received.some((m) => m.type === 'event' && m.event === 'blur'));
    assert.ok(!host.received.some((m) => m.type === 'event' && m.event === 'toggle'), 'no input while in the background');

    await page.click('#btn-memory');
    await host.waitFor((m) => m.type === 'call' && m.method === 'memoryPressure');
    // On connecting, the page tells the host and the app what it shows (a reloaded page starts online).
    const connectivity = (online) => (m) => m.type === 'call' && m.channel === 'tessivane/connectivity'
      && m.method === 'changed' && m.args?.online === online;
    await host.waitFor(connectivity(true));
    await page.check('#chk-offline');
    const off = await host.waitFor(connectivity(false));
    assert.deepEqual(off.args, { online: false });
    assert.deepEqual((await host.call('tessivane/connectivity', 'check')).result, { online: false });
    await page.check('#chk-dark');
    const dark = await host.waitFor((m) => m.type === 'device' && m.data.brightness);
    assert.deepEqual(dark.data, { brightness: 'dark' });
    await page.selectOption('#sel-text-scale', '1.3');
    const scale = await host.waitFor((m) => m.type === 'device' && m.data.textScale);
    assert.equal(scale.data.textScale, 1.3);

    // The small services answer as a phone would.
    await host.call('tessivane/clipboard', 'setText', { text: 'copied' });
    assert.deepEqual((await host.call('tessivane/clipboard', 'getText')).result, { text: 'copied' });
    assert.equal((await host.call('tessivane/url', 'open', { url: 'javascript:alert(1)' })).result, false);
    assert.equal((await host.call('tessivane/url', 'open', { url: `http://127.0.0.1:${host.port}/nothing`, mode: 'inApp' })).result, true);
    await page.locator('[data-system="browser"]').getByRole('button', { name: 'Done' }).click();
    // A haptic is drawn with the frame that follows it (a tap's), or a moment later when none does.
    await host.call('tessivane/haptics', 'impact', { style: 'heavy' });
    await page.waitForFunction(() => window.tessivane.log.some((l) => l.text === 'haptic: impact heavy'));
    const selection = host.call('tessivane/haptics', 'selection');
    host.patch([]);
    await selection;
    await page.waitForFunction((frame) => window.tessivane.renderer.frame === frame, host.frame);
    assert.ok(await page.evaluate(() => window.tessivane.log.some((l) => l.text === 'haptic: selection')));
    assert.equal((await host.call('tessivane/nope', 'x')).error.code, 'unimplemented');
    assert.equal((await host.call('tessivane/haptics', 'x')).error.code, 'notImplemented');
    assert.equal((await host.call('tessivane/microphone', 'listen')).result, null);
  });

  test('maps every primitive type to DOM and CSS, with implicit animations and overlays', async () => {
    const svg = 'data:image/svg+xml;utf8,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="green"/></svg>');
    host.send({
      type: 'tree', frame: 50, root: {
        id: 1, type: 'stack', props: { fit: 'expand' }, children: [
          {
            id: 2, type: 'flex', props: { direction: 'column', cross: 'start', gap: 6, main: 'start' }, children: [
              { id: 3, type: 'box', props: { height: 47 } },
              { id: 4, type: 'text', props: { spans: [{ text: 'Bold ', style: { fontWeight: 700 } }, { text: 'red', style: { color: '#FF0000FF' } }] } },
              { id: 5, type: 'text', props: { text: 'A long line that will not fit in one line of this narrow box at all', maxLines: 1, overflow: 'ellipsis', width: 120 } },
              { id: 6, type: 'box', props: { width: 80, height: 40, radius: [8, 8, 8, 8], border: { width: 2, color: '#00FF00FF' }, gradient: { kind: 'linear', begin: [-1, 0], end: [1, 0], colors: ['#FF0000FF', '#0000FFFF'] }, shadows: [{ color: '#00000040', offset: [0, 2], blur: 4, spread: 0 }], opacity: 0.5, transition: { duration: 600, curve: 'linear', props: ['opacity'] } } },
              { id: 7, type: 'image', props: { src: svg, width: 30, height: 30, fit: 'cover' } },
              { id: 8, type: 'icon', props: { src: 'codepoint:Noto Sans:2713', size: 20, color: '#112233FF' } },
              { id: 9, type: 'progress', props: { kind: 'linear', value: 0.25, width: 200 } },
              { id: 10, type: 'progress', props: { kind: 'circular' } },
              { id: 11, type: 'slider', props: { value: 3, min: 0, max: 10, divisions: 10 }, events: ['slide', 'dragEnd'] },
              { id: 12, type: 'toggle', props: { kind: 'checkbox', value: true } },
              { id: 13, type: 'flex', props: { direction: 'row', mainSize: 'max', width: 300 }, children: [
                { id: 14, type: 'box', props: { flex: 1, height: 10, color: '#FF0000FF' } },
                { id: 15, type: 'box', props: { flex: 2, height: 10, color: '#0000FFFF' } },
              ] },
            ],
          },
          { id: 16, type: 'box', props: { positioned: { right: 10, bottom: 50, width: 60, height: 30 }, color: '#000000FF' } },
        ],
      },
    });
    await page.waitForSelector('[data-id="16"]');
    assert.equal(await el(4).evaluate((e) => e.children.length), 2);
    assert.equal(await el(4).evaluate((e) => getComputedStyle(e.children[1]).color), 'rgb(255, 0, 0)');
    assert.equal(await el(5).evaluate((e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow), 'ellipsis');
    const box = await el(6).evaluate((e) => {
      const c = getComputedStyle(e);
      return [c.borderTopLeftRadius, c.borderTopWidth, c.backgroundImage.startsWith('linear-gradient(90deg'), c.boxShadow !== 'none', c.opacity];
    });
    assert.deepEqual(box, ['8px', '2px', true, true, '0.5']);
    assert.equal(await el(8).textContent(), '✓');
    assert.equal(await el(9).evaluate((e) => e.firstChild.getBoundingClientRect().width), 50);
    assert.equal(await el(11).evaluate((e) => [e.type, e.value, e.step].join()), 'range,3,1');
    assert.equal(await el(12).getAttribute('aria-checked'), 'true');
    const [a, b] = [await el(14).boundingBox(), await el(15).boundingBox()];
    assert.equal(Math.round(a.width), 100);
    assert.equal(Math.round(b.width), 200);
    const screen = await page.locator('#app-screen').boundingBox();
    const pos = await el(16).boundingBox();
    assert.deepEqual([pos.x + pos.width - screen.x, screen.y + screen.height - (pos.y + pos.height)], [380, 50]);

    // Slider input goes back as "slide".
    await el(11).fill('7');
    assert.deepEqual((await host.waitForEvent(11, 'slide')).data, { value: 7 });
    assert.deepEqual((await host.waitForEvent(11, 'dragEnd')).data, { value: 7 });

    // An implicit animation: the page runs the CSS transition from the old value to the new one.
    // Its opacity is read half way through the transition as it starts (a timer in the test could
    // read it after the end on a busy machine).
    await el(6).evaluate((e) => {
      window.opacityMidway = new Promise((resolve) => {
        e.addEventListener('transitionrun', () => {
          const run = e.getAnimations().find((a) => a.transitionProperty === 'opacity');
          if (!run) { resolve(null); return; }
          const at = run.currentTime;
          run.currentTime = 300;
          const value = Number(getComputedStyle(e).opacity);
          run.currentTime = at;
          resolve(value);
        }, { once: true });
        // No transition: the value it jumped to.
        setTimeout(() => resolve(Number(getComputedStyle(e).opacity)), 3000);
      });
    });
    host.patch([{ op: 'props', id: 6, set: { opacity: 1 } }]);
    const mid = await page.evaluate(() => window.opacityMidway);
    assert.ok(mid > 0.5 && mid < 1, `opacity mid-way ${mid}`);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-id="6"]')).opacity === '1');

    // An overlay: taps on its barrier are its own; taps on its content are not.
    host.patch([{ op: 'children', id: 1, children: [2, 16, {
      id: 20, type: 'overlay', props: { barrier: '#00000080', dismissible: true }, events: ['tap'], children: [
        { id: 21, type: 'box', props: { align: [0, 0] }, children: [
          { id: 22, type: 'box', props: { width: 200, height: 100, color: '#FFFFFFFF' }, children: [
            { id: 23, type: 'box', props: { width: 80, height: 30, color: '#007AFFFF' }, events: ['tap'] },
          ] },
        ] },
      ],
    }] }]);
    await page.waitForSelector('[data-id="23"]');
    await screenshot(page, 'primitives-overlay.png');
    const since = host.received.length;
    await el(22).click({ position: { x: 150, y: 80 } });
    await el(23).click();
    await host.waitFor((m) => m.type === 'event' && m.id === 23 && m.event === 'tap', { since });
    assert.ok(!host.received.slice(since).some((m) => m.type === 'event' && m.id === 20), 'content taps do not dismiss');
    await page.mouse.click(screen.x + 20, screen.y + 400);
    await host.waitFor((m) => m.type === 'event' && m.id === 20 && m.event === 'tap', { since });
  });

  test('a tinted icon keeps its artwork when its row is patched around it', async () => {
    const svg = 'data:image/svg+xml;utf8,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>');
    const masked = (id) => el(id).evaluate((e) => e.style.maskImage);
    // A list row gaining its check mark: the row's props change in the same patch that adds it.
    host.patch([{ op: 'children', id: 6, children: [7, { id: 14, type: 'icon', props: { src: svg, size: 24, color: '#1C1B1FFF' } }, 8] }]);
    await page.waitForSelector('[data-id="14"]');
    assert.match(await masked(14), /^url\(/);
    host.patch([
      { op: 'children', id: 6, children: [7, 14, 8, { id: 15, type: 'icon', props: { src: svg, size: 20, color: '#4B3FD8FF' } }] },
      { op: 'props', id: 6, set: { gap: 12 } },
    ]);
    await page.waitForSelector('[data-id="15"]');
    assert.match(await masked(14), /^url\(/, 'the icon that was there keeps its artwork');
    assert.match(await masked(15), /^url\(/, 'the new icon has its artwork');
    assert.equal(await el(15).evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(75, 63, 216)');
  });

  test('ignores bad messages and reconnects after a drop', async () => {
    host.send('this is not json');
    host.send({ type: 'mystery' });
    host.send({ no: 'type' });
    host.send({ type: 'patch', frame: 99, ops: 'nope' });
    host.patch([
      { op: 'props', id: 999, set: { text: 'ghost' } },
      { op: 'children', id: 6, children: [7, 7] },
      { op: 'children', id: 6, children: [2] },
      { op: 'replace', id: 8, node: { type: 'text' } },
      { op: 'teleport', id: 3 },
      { op: 'props', id: 3, set: { text: 'Still here' } },
    ]);
    await page.waitForFunction(() => document.querySelector('[data-id="3"]').textContent === 'Still here');
    // A tree that cannot be drawn leaves the screen as it was.
    host.send({ type: 'tree', frame: 100, root: { id: 1, type: 'box', children: [{ type: 'text' }] } });
    host.send({ type: 'tree', frame: 101, root: { id: 1, type: 'flex', children: [{ id: 2, type: 'text' }, { id: 2, type: 'text' }] } });
    host.send({ type: 'tree', frame: 102 });
    await page.waitForFunction(() => window.tessivane.log.filter((l) => l.text.startsWith('tree not drawn')).length === 2);
    assert.equal(await el(3).textContent(), 'Still here');
    assert.equal(await el(8).count(), 1, 'a failed replace leaves the node');
    assert.deepEqual(await el(6).evaluate((e) => [...e.children].map((c) => c.dataset.id)), ['7', '8', '9']);
    const logged = await page.evaluate(() => window.tessivane.log.filter((l) => l.level !== 'info').length);
    assert.ok(logged >= 8, `${logged} warnings logged`);

    host.tree = { id: 1, type: 'text', props: { text: 'After reconnect' } };
    host.drop();
    await host.waitFor((m) => m.type === 'hello', { since: host.received.length, timeout: 8000 });
    assert.equal(host.connections, 2);
    await page.waitForFunction(() => document.querySelector('[data-id="1"]')?.textContent === 'After reconnect');
  });

  // A screen that is at least as tall as the viewport and scrolls when its content is taller: a
  // centred, width-capped scroll view whose box has a min height, holding a column with spacers
  // and a centred logo between them.
  function tallScreen(headerLines) {
    const box = (id, props, children) => ({ id, type: 'box', props, ...(children ? { children } : {}) });
    return box(1, { color: '#FFFFFFFF', padding: [47, 0, 34, 0] }, [
      box(2, { width: '100%', height: '100%', align: [0, 0] }, [
        box(3, { maxWidth: 432 }, [{
          id: 4, type: 'scroll', props: { direction: 'vertical' }, events: ['scroll'], children: [
            box(5, { padding: [0, 24, 0, 24], minHeight: 763 }, [{
              id: 6, type: 'flex', props: { direction: 'column', cross: 'stretch' }, children: [
                box(7, { height: 24 }),
                text(8, Array.from({ length: headerLines }, (_, i) => `Header line ${i + 1}`).join('\n'), { fontSize: 34 }),
                box(9, { flex: 1, fit: 'tight' }),
                box(10, { width: '100%', height: '100%', align: [0, 0], opacity: 1 }, [box(11, { width: 96, height: 96, color: '#5856D6FF' })]),
                box(12, { flex: 1, fit: 'tight' }),
                {
                  id: 13, type: 'flex', props: { direction: 'column', mainSize: 'min', gap: 16, cross: 'stretch' }, children: [
                    box(14, { height: 50, color: '#000000FF' }, [text(15, 'Continue as Guest', { color: '#FFFFFFFF' })]),
                    text(16, 'By continuing you accept the terms'),
                  ],
                },
                box(17, { height: 16 }),
              ],
            }]),
          ],
        }]),
      ]),
    ]);
  }

  test('a scrollable screen with a min height fills the viewport, and scrolls only when its content is taller', async () => {
    const rect = (id) => el(id).evaluate((e) => {
      const r = e.getBoundingClientRect();
      const s = document.querySelector('#app-screen').getBoundingClientRect();
      return { top: r.top - s.top, bottom: r.bottom - s.top, height: r.height };
    });
    for (const [name, lines, fits] of [['fits', 2, true], ['overflows', 24, false]]) {
      host.send({ type: 'tree', frame: 200, root: tallScreen(lines) });
      await page.waitForFunction((n) => document.querySelector('[data-id="8"]')?.textContent.split('\n').length === n, lines);
      const screenHeight = await page.locator('#app-screen').evaluate((e) => e.getBoundingClientRect().height);
      assert.equal(screenHeight, 844);
      const viewport = await rect(4);
      assert.deepEqual([viewport.top, viewport.bottom], [47, 810], `${name}: the scroll view is the safe area`);
      const column = await rect(6);
      const spacers = [(await rect(9)).height, (await rect(12)).height];
      const metrics = await el(4).evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight }));
      if (fits) {
        assert.equal(column.height, 763, 'the column is exactly the min height');
        assert.ok(spacers[0] > 50 && Math.abs(spacers[0] - spacers[1]) <= 1, `spacers share the rest: ${spacers}`);
        assert.equal((await rect(10)).height, 96, 'a centred box in the column takes its content height');
        assert.equal(metrics.scroll, metrics.client, 'nothing to scroll');
        for (const id of [14, 16]) assert.ok((await rect(id)).bottom <= 810, `${id} is above the fold`);
        await screenshot(page, 'page-tall-screen-fits.png');
      } else {
        assert.deepEqual(spacers, [0, 0], 'no room left for the spacers');
        assert.ok(column.height > 763 && metrics.scroll > metrics.client, `${name}: ${JSON.stringify(metrics)}`);
        assert.ok((await rect(16)).top > 844, 'the legal line starts below the fold');
        const since = host.received.length;
        await el(4).evaluate((e) => { e.scrollTop = e.scrollHeight; });
        assert.ok((await rect(16)).bottom <= 810, 'scrolled into view');
        const scrolled = await host.waitForEvent(4, 'scroll', { since });
        assert.equal(scrolled.data.offset, metrics.scroll - metrics.client);
        await screenshot(page, 'page-tall-screen-scrolled.png');
      }
    }
  });
});
