// Touch input on the phone screen: taps, long presses (one that lifts an item goes on as its
// drag) and drags from a touch screen.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost } from './lib/fake_host.js';
import { launch, missingBrowser } from './lib/browser.js';

const skip = missingBrowser();

const tree = {
  id: 1, type: 'flex', props: { direction: 'column', cross: 'stretch', main: 'start' },
  children: [
    { id: 2, type: 'box', props: { height: 100 } },
    { id: 3, type: 'box', props: { height: 80, color: '#5856D6FF' }, events: ['tap', 'longPress'] },
    { id: 4, type: 'box', props: { height: 200, color: '#FF2D55FF' }, events: ['dragStart', 'dragUpdate', 'dragEnd'] },
    { id: 5, type: 'box', props: { height: 200, color: '#34C759FF' },
      events: ['tap', 'dragStart', 'dragUpdate', 'dragEnd', 'scaleStart', 'scaleUpdate', 'scaleEnd'] },
  ],
};

describe('touch input', { skip: skip ?? false }, () => {
  let browser;
  let host;
  let page;
  let cdp;

  before(async () => {
    browser = await launch({ hasTouch: true });
    page = browser.page;
    host = await new FakeHost({ tree }).start();
    await page.goto(host.url);
    await page.waitForSelector('[data-id="4"]');
    cdp = await browser.context.newCDPSession(page);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  // `timestamp` (seconds) gives the event the time a finger made it, whenever it is delivered.
  const touch = (type, x, y, timestamp) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }], ...(timestamp ? { timestamp } : {}),
  });

  test('two fingers on a node that scales pinch it, and the first finger\'s drag ends there', async () => {
    const b = await page.locator('[data-id="5"]').boundingBox();
    const cx = b.x + b.width / 2;
    const cy = b.y + b.height / 2;
    const fingers = (type, spread) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: type === 'touchEnd' ? [] : [{ x: cx - spread, y: cy, id: 1 }, { x: cx + spread, y: cy, id: 2 }],
    });
    const since = host.received.length;
    await touch('touchStart', cx - 20, cy);
    await touch('touchMove', cx - 60, cy);
    await fingers('touchStart', 60);
    for (let spread = 80; spread <= 120; spread += 20) await fingers('touchMove', spread);
    await fingers('touchEnd', 0);
    await host.waitForEvent(5, 'scaleEnd');
    const events = host.received.slice(since).filter((m) => m.type === 'event' && m.id === 5).map((m) => m.event);
    assert.ok(events.indexOf('dragEnd') < events.indexOf('scaleStart'), `the drag ends before the pinch: ${events}`);
    assert.ok(!events.includes('tap'), 'a pinch is no tap');
    const spreads = host.received.slice(since).filter((m) => m.type === 'event' && m.id === 5 && m.event === 'scaleUpdate')
      .map((m) => m.data.scale);
    assert.ok(spreads.length >= 2 && Math.abs(spreads.at(-1) - 2) < 0.05, `the spread against the start: ${spreads}`);
  });

  test('a touch tap and a touch long press', async () => {
    const b = await page.locator('[data-id="3"]').boundingBox();
    await page.touchscreen.tap(b.x + 30, b.y + 20);
    const tap = await host.waitForEvent(3, 'tap');
    // The tap carries the point in the node and the node's box on the screen (what a pull-down
    // menu opens under).
    const { box, ...point } = tap.data;
    assert.deepEqual(point, { x: 30, y: 20 });
    const screen = await page.locator('#app-screen').boundingBox();
    assert.deepEqual(box.map(Math.round), [b.x - screen.x, b.y - screen.y, b.width, b.height].map(Math.round));

    const since = host.received.length;
    await touch('touchStart', b.x + 10, b.y + 10);
    await page.waitForTimeout(600);
    await touch('touchEnd');
    await host.waitFor((m) => m.type === 'event' && m.id === 3 && m.event === 'longPress', { since });
  });

  test('a long-pressed node that takes drags by then is moved by the same finger', async () => {
    const b = await page.locator('[data-id="3"]').boundingBox();
    let y = b.y + 40;
    const since = host.received.length;
    await touch('touchStart', b.x + 30, y);
    await host.waitFor((m) => m.type === 'event' && m.id === 3 && m.event === 'longPress', { since, timeout: 3000 });
    // App lifts the pressed item: it now takes drags too.
    host.patch([{ op: 'events', id: 3, events: ['tap', 'longPress', 'dragStart', 'dragUpdate', 'dragEnd'] }]);
    await page.waitForTimeout(100);
    for (let i = 0; i < 6; i += 1) {
      y += 15;
      await touch('touchMove', b.x + 30, y);
      await page.waitForTimeout(10);
    }
    await touch('touchEnd');
    await host.waitForEvent(3, 'dragStart');
    await host.waitForEvent(3, 'dragEnd');
    const moved = host.received.slice(since).filter((m) => m.type === 'event' && m.id === 3 && m.event === 'dragUpdate')
      .reduce((sum, m) => sum + m.data.dy, 0);
    assert.ok(moved >= 60 && moved <= 90, `moved ${moved}`);
    // Let go without moving: the lifted item is put down.
    const still = host.received.length;
    await touch('touchStart', b.x + 30, b.y + 40);
    await host.waitFor((m) => m.type === 'event' && m.id === 3 && m.event === 'longPress', { since: still, timeout: 3000 });
    await touch('touchEnd');
    await host.waitFor((m) => m.type === 'event' && m.id === 3 && m.event === 'dragEnd', { since: still, timeout: 3000 });
    host.patch([{ op: 'events', id: 3, events: ['tap', 'longPress'] }]);
    // Without drags, a long press still ends the gesture: the box below gets no drag.
    const later = host.received.length;
    await touch('touchStart', b.x + 30, b.y + 40);
    await host.waitFor((m) => m.type === 'event' && m.id === 3 && m.event === 'longPress', { since: later, timeout: 3000 });
    for (let i = 1; i <= 4; i += 1) await touch('touchMove', b.x + 30, b.y + 40 + 20 * i);
    await touch('touchEnd');
    await page.waitForTimeout(100);
    assert.ok(!host.received.slice(later).some((m) => m.type === 'event' && m.event.startsWith('drag')));
  });

  test('a touch drag reports deltas and velocity; small jitter is not a drag', async () => {
    const b = await page.locator('[data-id="4"]').boundingBox();
    const x = b.x + 100;
    let y = b.y + 150;
    const since = host.received.length;
    // Within the touch slop: still a tap candidate, no drag.
    await touch('touchStart', x, y);
    await touch('touchMove', x, y - 5);
    await touch('touchEnd');
    await page.waitForTimeout(50);
    assert.ok(!host.received.slice(since).some((m) => m.type === 'event' && m.id === 4));

    // A finger's quick upward swipe: 15 px every 16 ms, the events carrying those times so that a
    // busy machine delivering them further apart does not slow the fling down.
    const t0 = Date.now() / 1000;
    const stepMs = 16;
    await touch('touchStart', x, y, t0);
    for (let i = 1; i <= 8; i += 1) {
      y -= 15;
      await touch('touchMove', x, y, t0 + (i * stepMs) / 1000);
    }
    await touch('touchEnd', undefined, undefined, t0 + (9 * stepMs) / 1000);
    const flingAtLeast = 200;
    await host.waitForEvent(4, 'dragStart');
    const end = await host.waitForEvent(4, 'dragEnd');
    const updates = host.received.filter((m) => m.type === 'event' && m.id === 4 && m.event === 'dragUpdate');
    const moved = updates.reduce((s, m) => s + m.data.dy, 0);
    assert.ok(moved <= -100 && moved >= -120, `moved ${moved}`);
    assert.ok(updates.every((m) => m.data.dx === 0));
    assert.ok(end.data.vy < -flingAtLeast, `upward fling ${end.data.vy} (a step every ${stepMs.toFixed(0)} ms)`);
  });
});
