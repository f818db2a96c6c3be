// One browser per suite and a fresh scripted host per test: the fixture most page tests share.
import { before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost } from './fake_host.js';
import { launch } from './browser.js';

// Registers the hooks in the calling `describe`. `started(s)` runs once the host listens and before
// the page opens it (to serve extra pages); every test ends with no protocol violation.
// Returns the live fixture: `s.browser`, `s.page`, `s.host`.
export function withFakeHost({ tree, ready, started = null }) {
  const s = { browser: null, page: null, host: null };
  before(async () => {
    s.browser = await launch();
    s.page = s.browser.page;
  });
  after(async () => { await s.browser?.close(); });
  beforeEach(async () => {
    s.host = await new FakeHost({ tree }).start();
    if (started) await started(s);
    await s.page.goto(s.host.url);
    await s.page.waitForSelector(ready);
  });
  afterEach(async () => {
    await s.host.stop();
    assert.deepEqual(s.host.violations, []);
  });
  return s;
}
