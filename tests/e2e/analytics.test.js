// Analytics in the real host: a fresh data folder, a sign-in, and then what the analytics layers
// wrote into the data folder: the analytics, product-analytics and attribution layers' JSON-lines
// files under app/cloud/, and the event logger's intake of the local back end (backend/events.jsonl).
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';

const skip = missingRealHost() ?? missingBrowser();

// An e-mail address with its local part in the clear ("***@example.com" is the redacted form).
const CLEAR_ADDRESS = /[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/;

const screenText = (page) => page.locator('#app-screen').innerText();
const tapText = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last().click();

async function waitForText(page, text, timeout = 30000) {
  await page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
}

function readLines(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
}

// Polls until `check` returns a truthy value; fails with `what` and the last value it saw.
async function eventually(what, check, timeout = 20000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`${what} did not happen in ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The analytics files of a host's data folder.
function layers(dataDir) {
  const cloud = path.join(dataDir, 'app', 'cloud');
  return {
    analytics: path.join(cloud, 'analytics.jsonl'),
    product: path.join(cloud, 'product_analytics.jsonl'),
    attribution: path.join(cloud, 'attribution.jsonl'),
    crash: path.join(cloud, 'crash_reports.jsonl'),
    events: path.join(dataDir, 'backend', 'events.jsonl'),
  };
}

const analyticsEvents = (files) => readLines(files.analytics).filter((l) => l.op === 'logEvent');
const productCaptures = (files) => readLines(files.product).filter((l) => l.op === 'capture');
const loggedEvents = (files) => readLines(files.events).map((l) => l.event);

// A host on a fresh data folder whose IP-to-country lookup answers DE, and a page on it.
async function session() {
  process.env.TESS_APPSFLYER_DEV_KEY ??= 'e2e-attribution-key';
  const host = await startRealHost({
    prepare: async (dataDir) => {
      await fsp.mkdir(path.join(dataDir, 'backend'), { recursive: true });
      await fsp.writeFile(path.join(dataDir, 'backend', 'ip_country.json'), JSON.stringify({ countryCode: 'DE' }));
    },
  });
  const browser = await launch();
  await browser.page.goto(host.url);
  await waitForText(browser.page, 'Continue as Guest');
  return { host, page: browser.page, files: layers(host.dataDir), async close() { await browser.close(); await host.stop(); } };
}

// Every analytics file, searched for an address in the clear.
function assertNoClearAddress(files) {
  for (const file of Object.values(files)) {
    if (!fs.existsSync(file)) continue;
    const m = CLEAR_ADDRESS.exec(fs.readFileSync(file, 'utf8'));
    assert.equal(m, null, `${path.basename(file)} holds an e-mail address in the clear: ${m?.[0]}`);
  }
}

describe('analytics in the real host', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a guest sign-in reaches every analytics layer', async () => {
    const s = await session();
    cleanups.push(() => s.close());
    const { page, files } = s;

    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Welcome to Tessivane!');

    // The quick actions were registered with the device.
    await page.waitForFunction(() => document.querySelector('#quick-actions button'), null, { timeout: 20000 });

    // Going to the background flushes the sinks, so the event logger sends what it holds.
    await page.locator('#btn-background').click();

    // The analytics layer: the app's start, the welcome page, the sign-in steps and the screens.
    const names = await eventually('the sign-in in analytics.jsonl', () => {
      const n = analyticsEvents(files).map((e) => e.name);
      return n.includes('auth_sign_in') && n.includes('app_start') ? n : null;
    });
    for (const name of ['app_start', 'auth_welcome_page_load', 'auth_guest_confirmation_shown',
                        'auth_guest_confirmation_confirmed', 'auth_sign_in', 'screen_view']) {
      assert.ok(names.includes(name), `${name} in analytics.jsonl (${names.join(', ')})`);
    }
    const events = analyticsEvents(files);
    const screens = events.filter((e) => e.name === 'screen_view').map((e) => e.parameters.screen_name);
    // One screen_view per screen change: the sign-in replaces the welcome page by home once.
    assert.equal(screens.filter((n) => n === 'home').length, 1, `one screen_view of home (${screens.join(', ')})`);
    screens.forEach((n, i) => assert.notEqual(n, screens[i - 1], `no screen reported twice in a row (${screens.join(', ')})`));
    // Every event carries the common parameters; after the sign-in, the user's id.
    const signIn = events.find((e) => e.name === 'auth_sign_in');
    for (const key of ['session_id', 'posthog_distinct_id', 'appsflyer_id', 'app_version', 'platform']) {
      assert.ok(key in signIn.parameters, `auth_sign_in has ${key}: ${JSON.stringify(signIn.parameters)}`);
    }
    // The signed-in user's id, as the analytics layer was given it once the guest signed in.
    const uid = readLines(files.analytics).find((l) => l.op === 'setUserId' && l.id)?.id;
    assert.ok(uid, 'the analytics user id is set');

    // Product analytics: the same events (also those analytics skips), the identity, the
    // launch person properties.
    await eventually('app_backgrounded in product_analytics.jsonl',
      () => productCaptures(files).some((e) => e.event === 'app_backgrounded'));
    const captured = productCaptures(files).map((e) => e.event);
    for (const name of ['app_start', 'auth_sign_in', 'screen_view']) {
      assert.ok(captured.includes(name), `${name} in product_analytics.jsonl`);
    }
    const product = readLines(files.product);
    assert.ok(product.some((l) => l.op === 'identify' && l.distinct_id === uid && l.$set.customer_user_id === uid),
      'product analytics identifies the signed-in user');
    assert.ok(product.some((l) => l.op === 'setPersonProperties' && l.$set.$platform === 'iOS'), 'launch person properties');

    // The event logger (the back end's intake, sent when the app went to the background or at
    // the latest by its 30 s flush): the events with the IP-based country.
    const logged = await eventually('auth_sign_in in backend/events.jsonl', () => {
      const e = loggedEvents(files);
      return e.some((x) => x.event_name === 'auth_sign_in') ? e : null;
    }, 40000);
    const loggedNames = logged.map((e) => e.event_name);
    assert.ok(loggedNames.includes('app_start'), `app_start in events.jsonl (${loggedNames.join(', ')})`);
    const signInLogged = logged.find((e) => e.event_name === 'auth_sign_in');
    assert.equal(signInLogged.platform, 'ios');
    assert.equal(signInLogged.properties.ip_based_country_code, 'DE');

    // Attribution was started.
    assert.ok(readLines(files.attribution).length > 0, 'attribution.jsonl has lines');

    assertNoClearAddress(files);
    await screenshot(page, 'analytics-guest-home.png');
  });

  test('an e-mail sign-in leaves no address in the clear in any analytics layer', async () => {
    const s = await session();
    cleanups.push(() => s.close());
    const { page, files } = s;

    await tapText(page, 'Continue with email');
    const field = page.locator('#app-screen input[data-id]').first();
    await field.waitFor();
    await field.click();
    await page.keyboard.type('ana.lytics@example.com');
    await tapText(page, 'Send magic link');
    await page.locator('#app-screen').getByText('Check your inbox').waitFor({ timeout: 20000 });
    await page.locator('#btn-mail-refresh').click();
    const open = page.locator('#mail-list [data-testid="mail-open-link"]').first();
    await open.waitFor({ timeout: 10000 });
    await open.click();
    await waitForText(page, 'Welcome to Tessivane!');
    await page.locator('#btn-background').click();

    const product = await eventually('the identify in product_analytics.jsonl', () => {
      const lines = readLines(files.product);
      return lines.some((l) => l.op === 'identify') ? lines : null;
    });
    // The address reaches product analytics with its domain only.
    const identify = product.find((l) => l.op === 'identify');
    assert.equal(identify.$set.email, '***@example.com');
    await eventually('the magic-link event in events.jsonl',
      () => loggedEvents(files).some((e) => e.event_name === 'auth_magic_link_sent'), 40000);
    const sent = analyticsEvents(files).find((e) => e.name === 'auth_magic_link_sent');
    assert.equal(sent?.parameters.email_domain, 'example.com');

    assertNoClearAddress(files);
  });
});
