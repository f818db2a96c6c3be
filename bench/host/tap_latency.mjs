// Measures taps in the device page until the patched DOM, through the real host on loopback.
// Usage: node bench/host/tap_latency.mjs <tessivane binary> [taps]

import { spawn } from 'node:child_process';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [binary, tapsArg] = process.argv.slice(2);
const taps = Number(tapsArg ?? 500);
const warmup = 30;

async function startHost() {
  const dataDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-bench-'));
  const child = spawn(binary, ['--headless', '--port', '0', '--data', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no page address from tessivane:\n${output}`)), 30000);
    child.stdout.on('data', (c) => {
      output += c;
      const m = /(http:\/\/127\.0\.0\.1:\d+\/\?token=\w+)/.exec(output);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.stderr.on('data', (c) => { output += c; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`tessivane exited (${code}):\n${output}`)); });
  });
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await fsp.rm(dataDir, { recursive: true, force: true });
    },
  };
}

// Runs in the page: taps node `id` `count` times; each time from the pointer events to the DOM
// change that the host's patch brought.
async function tapLoop({ id, count, timeoutMs }) {
  const screen = document.querySelector('#app-screen');
  const renderer = window.tessivane.renderer;
  const times = [];
  for (let i = 0; i < count; i++) {
    const el = document.querySelector(`#app-screen [data-id="${id}"]`);
    if (!el) throw new Error(`node ${id} is gone after ${i} taps`);
    const box = el.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, composed: true, pointerId: 1, isPrimary: true, pointerType: 'mouse',
      button: 0, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
    const before = renderer.frame;
    const patched = new Promise((resolve, reject) => {
      const observer = new MutationObserver(() => {
        if (renderer.frame > before) { observer.disconnect(); clearTimeout(timer); resolve(performance.now()); }
      });
      const timer = setTimeout(() => { observer.disconnect(); reject(new Error('no patch')); }, timeoutMs);
      observer.observe(screen, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const start = performance.now();
    el.dispatchEvent(new PointerEvent('pointerdown', { ...at, buttons: 1 }));
    el.dispatchEvent(new PointerEvent('pointerup', at));
    times.push((await patched) - start);
  }
  return times;
}

// The node to tap: BENCH_TAP_KEY's, else the first visible tap target (without double taps) whose
// tap changes the screen.
async function pickTarget(page) {
  const key = process.env.BENCH_TAP_KEY;
  const candidates = await page.evaluate((wanted) => {
    const ids = [];
    for (const rec of window.tessivane.renderer.nodes.values()) {
      const box = rec.el.getBoundingClientRect();
      // A node that also takes double taps sends its tap only after the double-tap wait.
      if (!rec.events.has('tap') || rec.events.has('doubleTap') || box.width <= 0 || box.height <= 0) continue;
      if (wanted && rec.el.dataset.key !== wanted && !String(rec.el.dataset.key).includes(wanted)) continue;
      ids.push(rec.id);
    }
    return ids;
  }, key);
  for (const id of candidates) {
    try {
      await page.evaluate(tapLoop, { id, count: 2, timeoutMs: 1000 });
      return id;
    } catch { /* this one changes nothing: try the next */ }
  }
  throw new Error('no node on the start screen answers a tap with a patch');
}

function percentile(sorted, p) {
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

const host = await startHost();
const profile = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-bench-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-renderer-backgrounding', '--disable-background-timer-throttling'],
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('#conn-status')?.textContent === 'connected');
  const id = await pickTarget(page);
  await page.evaluate(tapLoop, { id, count: warmup, timeoutMs: 2000 });
  const times = await page.evaluate(tapLoop, { id, count: taps, timeoutMs: 2000 });
  const sorted = [...times].sort((a, b) => a - b);
  const median = percentile(sorted, 50);
  const p99 = percentile(sorted, 99);
  console.log(`tap to patched DOM through tessivane (node ${id}, ${taps} taps): ` +
    `median ${median.toFixed(2)} ms, p99 ${p99.toFixed(2)} ms, max ${sorted[sorted.length - 1].toFixed(2)} ms`);
  console.log(`target: median under 5 ms (${median < 5 ? 'met' : 'MISSED'}), p99 under 20 ms (${p99 < 20 ? 'met' : 'MISSED'})`);
} finally {
  await context?.close();
  await fsp.rm(profile, { recursive: true, force: true });
  await host.stop();
}
