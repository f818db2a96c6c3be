// Toolkit events the device page sends beyond gestures: hardware keys for the focused widget and
// the selection of a selection region, with the app's clear / select-all requests.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost } from './lib/fake_host.js';
import { launch, missingBrowser } from './lib/browser.js';

const skip = missingBrowser();

function tree() {
  return {
    id: 1, type: 'box', props: { padding: [60, 20, 0, 20] },
    children: [{
      id: 2, type: 'flex', props: { direction: 'column', gap: 12, cross: 'stretch' },
      children: [
        {
          id: 3, type: 'box', props: { selectable: true }, events: ['selection'],
          children: [{ id: 4, type: 'text', props: { text: 'The quick brown fox', style: { fontSize: 20 } } }],
        },
        { id: 5, type: 'text', props: { text: 'Not selectable here' } },
        { id: 6, type: 'input', props: { value: '' }, events: ['change', 'submit', 'focus', 'blur'] },
      ],
    }],
  };
}

describe('toolkit events from the device page', { skip: skip ?? false }, () => {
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
    host = await new FakeHost({ tree: tree() }).start();
    await page.goto(host.url);
    await page.waitForSelector('[data-id="4"]');
  });

  afterEach(async () => {
    await host.stop();
    assert.deepEqual(host.violations, []);
  });

  const el = (id) => page.locator(`[data-id="${id}"]`);

  test('hardware keys go to node 0 with their modifiers, from the body and from a text field', async () => {
    let since = host.received.length;
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Shift');
    const down = await host.waitFor((m) => m.type === 'event' && m.event === 'keydown' && m.data.code === 'KeyA', { since });
    assert.equal(down.id, 0);
    assert.equal(down.data.key, 'A');
    assert.equal(down.data.shift, true);
    assert.equal(down.data.ctrl, false);
    await host.waitFor((m) => m.type === 'event' && m.event === 'keyup' && m.data.code === 'KeyA', { since });

    await el(6).click();
    since = host.received.length;
    await page.keyboard.press('Escape');
    const esc = await host.waitFor((m) => m.type === 'event' && m.event === 'keydown' && m.data.key === 'Escape', { since });
    assert.equal(esc.id, 0);
  });

  test('a selection in a region is reported with its offsets and rectangle, and cleared', async () => {
    assert.equal(await el(3).evaluate((e) => getComputedStyle(e).userSelect), 'text');
    const since = host.received.length;
    // Select "quick" inside the region's text.
    await el(4).evaluate((e) => {
      const r = document.createRange();
      r.setStart(e.firstChild, 4);
      r.setEnd(e.firstChild, 9);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(r);
    });
    const sel = await host.waitForEvent(3, 'selection', { since });
    assert.equal(sel.data.text, 'quick');
    assert.equal(sel.data.start, 4);
    assert.equal(sel.data.end, 9);
    const [x, y, w, h] = sel.data.rect;
    assert.ok(x > 20 && y >= 60 && w > 10 && h > 10, `rect ${sel.data.rect}`);

    // The native menu is held back inside the region.
    const prevented = await el(4).evaluate((e) => !e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    assert.equal(prevented, true);

    // The app asks to select all, then to clear.
    let mark = host.received.length;
    host.patch([{ op: 'props', id: 3, set: { selectable: true, selectAll: 1 } }]);
    const all = await host.waitForEvent(3, 'selection', { since: mark });
    assert.equal(all.data.text, 'The quick brown fox');
    mark = host.received.length;
    host.patch([{ op: 'props', id: 3, set: { selectable: true, selectAll: 1, clearSelection: 1 } }]);
    const cleared = await host.waitForEvent(3, 'selection', { since: mark });
    assert.equal(cleared.data.text, '');
    assert.equal(await page.evaluate(() => document.getSelection().isCollapsed), true);

    // A selection outside any region sends nothing to the region.
    mark = host.received.length;
    await el(5).evaluate((e) => {
      const r = document.createRange();
      r.selectNodeContents(e);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(r);
    });
    await page.waitForTimeout(200);
    assert.equal(host.received.slice(mark).filter((m) => m.event === 'selection').length, 0);
  });
});
