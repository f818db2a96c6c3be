// The onboarding in `tessivane` (TESSIVANE_BIN) against headless Chromium: a new user signs in,
// answers the back end's onboarding page in the device's web view and lands home with the answers
// stored under the user; with onboarding before sign-in the page comes first; a stopped onboarding
// server gives the app's own fallback page, which finishes; a page that posts malformed messages
// is refused message by message and still finishes; a restart mid-onboarding shows it again; the
// plug-in's web view serves the onboarding when its flag is on; a user who finished the
// onboarding, or skipped every question of it, signs out and in again without going through it
// again; a finish before sign-in counts for the account that signs in.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { startBackend } from './lib/app_page.js';
import { answerFlow, answerTracking, onboardingGone, onboardingShown, skipFlow } from './lib/onboarding_flow.js';
import { openSettings } from './lib/settings_sheet.js';

const skip = missingRealHost() ?? missingBrowser();
const HOME = 'Create Your First Summary';

const screenText = (page) => page.locator('#app-screen').innerText();
const tapText = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last().click();

async function waitForText(page, text, timeout = 30000) {
  await page.waitForFunction((t) => (document.querySelector('#app-screen')?.innerText ?? '').includes(t), text, { timeout })
    .catch(async (e) => {
      throw new Error(`"${text}" did not show; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
    });
}

// A host whose back end has the page tests' flags with `flags` on top, its onboarding not done.
// With `dataDir` the host starts again on that folder as it was left.
async function open(t, flags = {}, { extraArgs = [], dataDir = null } = {}) {
  const host = await startRealHost({
    onboarded: false,
    dataDir,
    extraArgs,
    prepare: dataDir ? null : async (dir) => {
      await fsp.mkdir(path.join(dir, 'backend'), { recursive: true });
      await fsp.writeFile(path.join(dir, 'backend', 'flags.json'), JSON.stringify(backendFlags(flags)));
    },
  });
  const browser = await launch();
  t.after(async () => {
    if (process.env.TESS_E2E_VERBOSE) console.log(host.output.join('').split('\n').slice(-80).join('\n'));
    await browser.close();
    await host.stop();
  });
  const page = browser.page;
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  return { host, browser, page };
}

async function signInAsGuest(page) {
  await waitForText(page, 'Continue as Guest');
  await tapText(page, 'Continue as Guest');
  await waitForText(page, 'Are you sure?');
  await tapText(page, 'Continue as Guest');
}

// The onboarding answers the back end holds, by user id.
function storedAnswers(dataDir) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  const r = spawnSync('sqlite3', ['-readonly', '-json', db,
    "select path, data from documents where path like 'users/%/preferences/onboarding'"]);
  if (r.status !== 0 || !String(r.stdout).trim()) return [];
  return JSON.parse(String(r.stdout)).map((row) => ({ path: row.path, ...JSON.parse(row.data) }));
}

async function waitForAnswers(dataDir, timeout = 45000) {
  const until = Date.now() + timeout;
  for (;;) {
    const docs = storedAnswers(dataDir);
    if (docs.length) return docs;
    if (Date.now() > until) throw new Error('no onboarding answers were stored');
    await new Promise((r) => setTimeout(r, 300));
  }
}

// Signs in with the identity page's Google account `email`.
async function signInWithGoogle(page, email) {
  await waitForText(page, 'Continue with Google');
  await tapText(page, 'Continue with Google');
  const frame = page.frameLocator('[data-testid="identity-frame"]');
  await frame.locator('input[name=email]').fill(email, { timeout: 20000 });
  await frame.locator('button[type=submit]').click();
}

// Signs the Google account `email` out from the account page: the device forgets the onboarding.
async function signOut(page, email) {
  await openSettings(page);
  await tapText(page, 'Account');
  await waitForText(page, email);
  await tapText(page, 'Sign Out');
  await waitForText(page, 'Your notes synced to the cloud will remain accessible when you sign back in.');
  await tapText(page, 'Sign Out');
}

// Signs `email` in on a device that forgot the onboarding: home, and no onboarding on the way.
async function signInPastTheOnboarding(page, email) {
  await signInWithGoogle(page, email);
  await waitForText(page, HOME);
  await page.waitForTimeout(1500);
  assert.equal(await page.locator('iframe[data-webview].presented').count(), 0, 'no onboarding the second time');
}

// The layer of the presented onboarding web view: the app's own ("inapp-webviews") or the
// plug-in's ("native-webviews").
const presentedLayer = (page) => page.evaluate(() => document.querySelector('iframe[data-webview].presented')?.parentElement?.id ?? null);

describe('onboarding in tessivane', { skip: skip ?? false }, () => {
  test('a new user signs in, answers the onboarding over the page protocol and lands home', async (t) => {
    const { host, page } = await open(t, { onboarding_protocol_v1_enabled: true });
    await signInAsGuest(page);
    const frame = await onboardingShown(page);
    assert.equal(await presentedLayer(page), 'inapp-webviews', "the app's own web view");
    assert.equal(await frame.locator('body').getAttribute('data-protocol'), 'ob3');
    await answerFlow(page, frame, 'onboarding-protocol');
    await onboardingGone(page);
    await waitForText(page, HOME);
    await screenshot(page, 'onboarding-protocol-home.png');
    const [doc] = await waitForAnswers(host.dataDir);
    assert.deepEqual(doc.answers, { user_type: 'student', occupation: 'education', processing_consent: 'true' });
    assert.equal(doc.completed, true);
    assert.ok(doc.completed_at, 'a server time stamp');
    assert.doesNotMatch(host.output.join(''), /(RemoteOnboardingNotifier|onboardingAnswersPersistence): not available yet/);
  });

  test('with onboarding before sign-in the page comes first, and its answers reach the user who signs in', async (t) => {
    const { host, page } = await open(t, { onboarding_before_auth_store: { value: true, payload: { enabled: true } },
      onboarding_protocol_v1_enabled: false });
    const frame = await onboardingShown(page);
    assert.equal(await frame.locator('body').getAttribute('data-protocol'), 'legacy');
    await answerFlow(page, frame, 'onboarding-first');
    await onboardingGone(page);
    await signInAsGuest(page);
    await waitForText(page, HOME);
    const [doc] = await waitForAnswers(host.dataDir);
    assert.equal(doc.answers.user_type, 'student');
    assert.equal(doc.answers.occupation, 'education');
  });

  test('the onboarding server stopped: the app\'s fallback page finishes the onboarding', async (t) => {
    const cleanups = [];
    const stopped = await startBackend(cleanups);
    const served = await fetch(`${stopped}/onboarding/flow.html`);
    assert.equal(served.status, 200);
    for (const c of cleanups) await c();
    await assert.rejects(fetch(`${stopped}/onboarding/flow.html`));

    const { host, page } = await open(t, {
      onboarding_protocol_v1_enabled: true,
      ios_default_onboarding_config: { value: true, payload: { pages: [`${stopped}/onboarding/flow.html`], onboarding_id: 'remote' } },
    }, { extraArgs: ['--onboarding-origin', stopped] });
    await signInAsGuest(page);
    const frame = await onboardingShown(page);
    await frame.getByText('Welcome to Tessivane').waitFor();
    assert.equal(await frame.locator('#page-questions').count(), 0, 'the packaged page, not the remote one');
    await frame.locator('[data-value="professional"]').click();
    await screenshot(page, 'onboarding-fallback.png');
    await frame.locator('#finish').click();
    await onboardingGone(page);
    await waitForText(page, HOME);
    const [doc] = await waitForAnswers(host.dataDir);
    assert.equal(doc.answers.user_type, 'professional');
  });

  test('malformed page messages are refused one by one and the onboarding still finishes', async (t) => {
    const { host, page } = await open(t, { onboarding_protocol_v1_enabled: true });
    await signInAsGuest(page);
    const frame = await onboardingShown(page);
    await frame.locator('body[data-protocol="ob3"]').waitFor();
    await frame.locator('body').evaluate(() => {
      window.__seen = [];
      const handle = window.__ob3HostMessage;
      window.__ob3HostMessage = (text) => { window.__seen.push(JSON.parse(text)); handle(text); };
      for (const text of ['', '{', '[1,2]', 'x'.repeat(300000), '{"v":"1","type":"complete"}', '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]',
        '{"v":2,"id":"m1","type":"complete","payload":{"data":{}}}',
        '{"v":1,"id":"m2","type":"handshake-ack","payload":{}}',
        '{"v":1,"id":"m3","type":"complete","payload":{"data":{"q":[1]}}}',
        '{"v":1,"id":"m4","type":"close","payload":{},"extra":true}',
        '{"v":1,"id":"m5","type":"open-url","payload":{"url":"javascript:alert(1)","target":"deep-link"}}']) {
        window.OB3Host.postMessage(text);
      }
    });
    await frame.locator('body').evaluate(() => new Promise((resolve) => {
      const check = () => (window.__seen.filter((m) => m.type === 'error').length >= 4 ? resolve() : setTimeout(check, 50));
      check();
    }));
    const errors = await frame.locator('body').evaluate(() => window.__seen.filter((m) => m.type === 'error')
      .map((m) => [m.replyTo ?? null, m.payload.code]));
    assert.deepEqual(errors, [['m1', 'version-mismatch'], ['m2', 'misdirected'], ['m3', 'invalid-payload'], ['m4', 'malformed']]);
    // Nothing was acted on: the onboarding is still on screen and the app still answers it.
    await screenshot(page, 'onboarding-malformed.png');
    await answerFlow(page, frame, 'onboarding-malformed');
    await onboardingGone(page);
    await waitForText(page, HOME);
    await waitForAnswers(host.dataDir);
  });

  test("with the native web view flag on, the plug-in's web view serves the onboarding", async (t) => {
    const { host, page } = await open(t, { onboarding_protocol_v1_enabled: true, enable_native_webview_for_onboarding: true });
    await signInAsGuest(page);
    const frame = await onboardingShown(page);
    assert.equal(await presentedLayer(page), 'native-webviews');
    await answerFlow(page, frame, 'onboarding-native');
    await onboardingGone(page);
    await waitForText(page, HOME);
    const [doc] = await waitForAnswers(host.dataDir);
    assert.equal(doc.answers.user_type, 'student');
  });

  test('a user who finished the onboarding signs out and in again without going through it again', { timeout: 180000 }, async (t) => {
    const { host, page } = await open(t, { onboarding_protocol_v1_enabled: true });
    await signInWithGoogle(page, 'rae@example.com');
    const frame = await onboardingShown(page);
    await answerFlow(page, frame, 'onboarding-returning');
    await onboardingGone(page);
    await waitForText(page, HOME);
    await waitForAnswers(host.dataDir);

    await signOut(page, 'rae@example.com');
    await waitForText(page, 'Continue with email');

    // This device forgot the onboarding with the sign-out; the account remembers it.
    await signInPastTheOnboarding(page, 'rae@example.com');
    // The account page opens at once after the second sign-in.
    await openSettings(page);
    await tapText(page, 'Account');
    await waitForText(page, 'rae@example.com', 10000);
    await page.waitForTimeout(800);
    await screenshot(page, 'onboarding-returning-account.png');
  });

  test('a user who skipped every question signs out and in again without going through it again', { timeout: 180000 }, async (t) => {
    const { host, page } = await open(t, { onboarding_protocol_v1_enabled: true });
    await signInWithGoogle(page, 'sky@example.com');
    const frame = await onboardingShown(page);
    await skipFlow(page, frame, 'onboarding-skipped');
    await onboardingGone(page);
    await waitForText(page, HOME);
    const [doc] = await waitForAnswers(host.dataDir);
    assert.equal(doc.completed, true);
    assert.equal(doc.answers, undefined, 'nothing skipped is stored as an answer');

    await signOut(page, 'sky@example.com');
    await waitForText(page, 'Continue with email');
    await signInPastTheOnboarding(page, 'sky@example.com');
    await screenshot(page, 'onboarding-skipped-again.png');
  });

  test('an onboarding finished before sign-in counts for the account that signs in', { timeout: 180000 }, async (t) => {
    // Every question skipped before anyone is signed in: nothing to store but the finish itself.
    const first = await open(t, { onboarding_before_auth_store: { value: true, payload: { enabled: true } } });
    const frame = await onboardingShown(first.page);
    await skipFlow(first.page, frame, 'onboarding-first-skipped');
    await onboardingGone(first.page);
    await signInWithGoogle(first.page, 'lee@example.com');
    await waitForText(first.page, HOME);
    const [doc] = await waitForAnswers(first.host.dataDir);
    assert.equal(doc.completed, true);
    await signOut(first.page, 'lee@example.com');
    await onboardingShown(first.page, { tracking: false });  // signed out: the account is not known yet
    await first.host.stop({ keepData: true });

    // The same account on a device that signs in first and has forgotten the onboarding.
    await fsp.writeFile(path.join(first.host.dataDir, 'backend', 'flags.json'), JSON.stringify(backendFlags({})));
    const again = await open(t, {}, { dataDir: first.host.dataDir });
    await signInPastTheOnboarding(again.page, 'lee@example.com');
    await screenshot(again.page, 'onboarding-first-skipped-home.png');
  });

  test('a restart in the middle of the onboarding shows it again from its start', async (t) => {
    const first = await open(t, { onboarding_protocol_v1_enabled: true });
    await signInAsGuest(first.page);
    let frame = await onboardingShown(first.page);
    await frame.locator('#start').click();
    await frame.locator('[data-question="user_type"] [data-value="creator"]').click();
    await first.host.stop({ keepData: true });

    const again = await open(t, {}, { dataDir: first.host.dataDir });
    frame = await onboardingShown(again.page, { tracking: false });
    await frame.locator('#page-welcome.active').waitFor();
    await screenshot(again.page, 'onboarding-restarted.png');
    assert.ok(!(await screenText(again.page)).includes('Continue as Guest'), 'still signed in');
    await answerFlow(again.page, frame, 'onboarding-restarted');
    await onboardingGone(again.page);
    await waitForText(again.page, HOME);
    assert.equal(storedAnswers(again.host.dataDir).length, 1);
  });
});
