// Starts Debian's Chromium through playwright-core for the page tests.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';

export const CHROMIUM = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';
const here = path.dirname(fileURLToPath(import.meta.url));
export const outputDir = path.resolve(here, '../../../test-output');

// The reason the browser tests cannot run here, or null.
export function missingBrowser() {
  if (!fs.existsSync(CHROMIUM)) return `chromium not found at ${CHROMIUM}`;
  try {
    fs.accessSync(path.resolve(here, '../../../node_modules/playwright-core/package.json'));
  } catch {
    return 'playwright-core is not installed (npm ci)';
  }
  return null;
}

// One Chromium per test file and set of switches: a launch costs more than the tests of most
// files, so every `launch()` of a file opens a fresh context (its own storage, permissions and
// page) in the browser the file already runs, and the browser closes after the file's last test.
// A script outside the test runner (a benchmark) gets a browser of its own that its close() ends.
const sharing = process.env.NODE_TEST_CONTEXT !== undefined;
const browsers = new Map();
const browserArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
  '--autoplay-policy=no-user-gesture-required',
];

function startBrowser(extraArgs) {
  // A switch Chromium ignores names this browser's processes, so that one that does not close
  // can be killed without touching any other.
  const mark = `--tess-e2e-browser=${process.pid}-${browsers.size}-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const started = import('playwright-core').then(({ chromium }) => chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...browserArgs, ...extraArgs, mark],
  }));
  return { started, mark };
}

function sharedBrowser(extraArgs) {
  const key = JSON.stringify(extraArgs);
  if (!browsers.has(key)) {
    const entry = startBrowser(extraArgs);
    const { started } = entry;
    // A browser that failed to start or went away is started again by the next test.
    const forget = () => { if (browsers.get(key) === entry) browsers.delete(key); };
    started.then((b) => b.on('disconnected', forget), forget);
    browsers.set(key, entry);
  }
  return browsers.get(key);
}

// A close that does not finish within `ms` answers false.
const within = (promise, ms) => Promise.race([
  promise.then(() => true, () => false),
  new Promise((r) => setTimeout(() => r(false), ms).unref()),
]);

async function endBrowser({ started, mark }) {
  const browser = await started.catch(() => null);
  if (browser && !(await within(browser.close(), 15000))) spawnSync('pkill', ['-KILL', '-f', mark]);
}

if (sharing) {
  after(async () => {
    const all = [...browsers.values()];
    browsers.clear();
    for (const b of all) await endBrowser(b);
  });
}

// A page's waitForFunction checks its condition on every animation frame unless told otherwise,
// which keeps Chromium drawing sixty frames a second (and laying the screen out for innerText each
// time) for as long as a test waits: 1.3 s of Chromium's CPU in 15 s of waiting on the welcome page,
// against 0.25 s when the condition is checked every 50 ms. The suite's waits (a screen text, a
// note's state) check every `ms` instead, unless a wait asks for its own polling (one that times
// the page's own frames asks for 'raf'); a wait then ends at most `ms` later.
function pollWaitsEvery(page, ms) {
  const waitForFunction = page.waitForFunction.bind(page);
  page.waitForFunction = (fn, arg, options = {}) => waitForFunction(fn, arg, { polling: ms, ...options });
}

// The home page introduces a feature on its own: linking the account at a guest's second start
// (every test that restarts the app as a guest), folders once ten notes and no folder are there.
// Whenever one covers what a test is about to tap, it is closed as a user closes it: the close
// button, or a tap on the dimmed screen above the sheet. A test of an introduction itself opens it
// on purpose and checks it before it taps anything else.
async function closeHomeIntroductionsWhenInTheWay(page) {
  const sheet = (title) => page.locator('#app-screen [role="dialog"]', { hasText: title }).last();
  await page.addLocatorHandler(sheet('One Account, Every Device'), async (intro) => {
    await intro.getByLabel('Close', { exact: true }).last().click();
  });
  await page.addLocatorHandler(sheet('Keep your notes findable'), async () => {
    const screen = await page.locator('#app-screen').boundingBox();
    await page.mouse.click(screen.x + screen.width / 2, screen.y + 90);
  });
}

// `extraArgs`: further Chromium switches for one test (a fake microphone's sound file, say).
export async function launch({ hasTouch = false, extraArgs = [] } = {}) {
  const shared = sharing ? sharedBrowser(extraArgs) : startBrowser(extraArgs);
  const context = await (await shared.started).newContext({ viewport: { width: 1280, height: 920 }, hasTouch });
  const page = await context.newPage();
  if (sharing) pollWaitsEvery(page, 50);
  await closeHomeIntroductionsWhenInTheWay(page);
  const pageLog = [];
  page.on('console', (m) => pageLog.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => pageLog.push(`pageerror: ${e.message}`));
  return {
    context,
    page,
    pageLog,
    async close() {
      if (!sharing) return endBrowser(shared);
      // A page that does not close within 15 s ends its whole browser, so one stuck page never
      // holds up the rest of the suite; the next test starts another.
      if (!(await within(context.close(), 15000))) {
        pageLog.push('page did not close in 15 s; its browser killed');
        if (browsers.get(JSON.stringify(extraArgs)) === shared) browsers.delete(JSON.stringify(extraArgs));
        spawnSync('pkill', ['-KILL', '-f', shared.mark]);
      }
    },
  };
}

export async function screenshot(page, name) {
  await fsp.mkdir(outputDir, { recursive: true });
  const file = path.join(outputDir, name);
  await page.screenshot({ path: file });
  return file;
}
