// The device page against the real host: runs only when TESSIVANE_BIN names a built `tessivane`.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, realHostSuite, startRealHost } from './lib/real_host.js';

const skip = missingRealHost() ?? missingBrowser();

describe('device page with the real host', { skip: skip ?? false }, () => {
  const suite = realHostSuite();

  // The text the screen shows, for comparing before and after a change.
  const screenText = () => suite.page.locator('#app-screen').innerText();

  test('shows the first screen, reacts to a tap, takes typing and a screenshot', async () => {
    const { host, browser, page } = suite;
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('#conn-status').textContent === 'connected');
    const first = await screenText();
    assert.ok(first.trim().length > 0, 'the first screen shows some text');
    await screenshot(page, 'real-host-first-screen.png');

    // A signed-out start shows the welcome page: its guest action opens a confirmation dialog,
    // which only App can show, so the tap reached it.
    await page.waitForFunction(() => document.querySelector('#app-screen').innerText.includes('Continue as Guest'),
                               null, { timeout: 20000 });
    assert.ok(!(await screenText()).includes('Are you sure?'));
    const frameBefore = await page.evaluate(() => window.tessivane.renderer.frame);
    await page.locator('#app-screen').getByText('Continue as Guest', { exact: true }).last().click();
    await page.waitForFunction((f) => window.tessivane.renderer.frame > f, frameBefore, { timeout: 10000 });
    await page.locator('#app-screen').getByText('Are you sure?').waitFor({ timeout: 10000 });
    if (process.env.E2E_VERBOSE) console.log(browser.pageLog.join('\n'));

    // Type into a text field when the screen now has one.
    const field = page.locator('#app-screen input[data-id], #app-screen textarea[data-id]').first();
    if (await field.count()) {
      await field.click();
      await page.keyboard.type('hello');
      assert.equal(await field.inputValue(), 'hello');
      await page.waitForTimeout(300);
      assert.equal(await field.inputValue(), 'hello', 'the app keeps what was typed');
    }
    const file = await screenshot(page, 'real-host-after-tap.png');
    assert.ok(fs.statSync(file).size > 5000);
  });

  test('the picker upload lands in the documents folder and permission answers survive a reload', async () => {
    const { host, page } = suite;
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    const token = new URL(host.url).searchParams.get('token');
    const uploaded = await page.evaluate(async (t) => {
      const res = await fetch(`/upload?token=${t}&name=${encodeURIComponent('../list.txt')}`, { method: 'POST', body: 'milk' });
      return { status: res.status, body: await res.json() };
    }, token);
    assert.equal(uploaded.status, 200);
    assert.equal(uploaded.body.name, 'list.txt');
    assert.ok(uploaded.body.path.startsWith(host.dataDir), uploaded.body.path);
    assert.equal(fs.readFileSync(uploaded.body.path, 'utf8'), 'milk');
    const refused = await page.evaluate(async () => (await fetch('/upload?token=wrong&name=x.txt', { method: 'POST', body: 'x', credentials: 'omit' })).status);
    assert.equal(refused, 401);

    await page.click('#btn-settings');
    await page.locator('[data-system="settings"] select[name="microphone"]').selectOption('granted');
    await page.locator('[data-system="settings"]').getByRole('button', { name: 'Done' }).click();
    await page.waitForTimeout(300);
    await page.reload();
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await page.waitForFunction(() => window.tessivane.permissions.status('microphone') === 'granted', null, { timeout: 5000 });
  });

  test('the panel sets the phone call the host keeps and expires no task when none is held', async () => {
    const { host, page } = suite;
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('#conn-status').textContent === 'connected');
    await page.waitForFunction(() => document.querySelector('#call-status').textContent === 'no call');
    assert.equal(await page.isChecked('#chk-call'), false);

    await page.click('#chk-call');
    await page.waitForFunction(() => document.querySelector('#call-status').textContent === 'in a call');
    const kept = await page.evaluate(() => window.tessivane.conn.call('tessivane/call_state', 'get', {}));
    assert.deepEqual(kept, { callActive: true, otherAudio: false });
    await page.reload();
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('#call-status').textContent === 'in a call', null, { timeout: 5000 });
    assert.equal(await page.isChecked('#chk-call'), true);

    await page.click('#chk-call');
    await page.waitForFunction(() => document.querySelector('#call-status').textContent === 'no call');
    assert.deepEqual(await page.evaluate(() => window.tessivane.conn.call('tessivane/call_state', 'get', {})),
      { callActive: false, otherAudio: false });

    await page.waitForFunction(() => document.querySelector('#bg-task-status').textContent === 'none');
    await page.click('#btn-expire');
    await page.waitForFunction(() => window.tessivane.log.some((e) => e.text === 'no background task to expire'));
    assert.equal(await page.locator('#bg-task-status').innerText(), 'none');
    const problems = await page.evaluate(() => window.tessivane.log
      .filter((e) => e.level === 'error' || /background task|call state/.test(e.text) && e.level !== 'info')
      .map((e) => e.text));
    assert.deepEqual(problems, []);
  });
  test('Ctrl+C stops the host cleanly, its back end and note processor included', async () => {
    const host = await startRealHost();
    try {
      // Let App come up and the processor's workers start before the interrupt.
      await new Promise((r) => setTimeout(r, 1500));
      const exited = new Promise((r) => host.child.once('exit', (code, signal) => r({ code, signal })));
      host.child.kill('SIGINT');
      const { code, signal } = await exited;
      const output = host.output.join('');
      assert.equal(signal, null, output.slice(-2000));
      assert.equal(code, 0, output.slice(-2000));
      assert.doesNotMatch(output, /terminate called|the back end is not running/);
    } finally {
      await host.stop();
    }
  });
});
