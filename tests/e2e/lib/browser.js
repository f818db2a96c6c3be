// Starts Debian's Chromium through playwright-core for the page tests.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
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

// `extraArgs`: further Chromium switches for one test (a fake microphone's sound file, say).
export async function launch({ hasTouch = false, extraArgs = [] } = {}) {
  const { chromium } = await import('playwright-core');
  const profile = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 920 },
    hasTouch,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      '--autoplay-policy=no-user-gesture-required',
      ...extraArgs,
    ],
  });
  const page = context.pages()[0] ?? await context.newPage();
  const pageLog = [];
  page.on('console', (m) => pageLog.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => pageLog.push(`pageerror: ${e.message}`));
  return {
    context,
    page,
    pageLog,
    async close() {
      // A browser that does not close within 15 s is killed by its profile folder, so one stuck
      // page never holds up the rest of the suite.
      const closed = await Promise.race([
        context.close().then(() => true, () => false),
        new Promise((r) => setTimeout(() => r(false), 15000).unref()),
      ]);
      if (!closed) {
        pageLog.push('browser did not close in 15 s; killed');
        spawnSync('pkill', ['-KILL', '-f', profile]);
      }
      await fsp.rm(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  await fsp.mkdir(outputDir, { recursive: true });
  const file = path.join(outputDir, name);
  await page.screenshot({ path: file });
  return file;
}
