// Measures taps in the device page until the patched DOM, through the real host on loopback.
// Usage: node bench/host/tap_latency.mjs <tessivane binary> <seeding tool or -> [taps per screen]
//
// With the whole app (the host as users run it) three screens are measured, each by a pair of taps
// that undo each other, the screen settled (no frame for 250 ms) before every tap:
//   - welcome: "Continue with email" opens its sheet, a tap on the sheet's barrier closes it;
//   - home (a guest with 200 seeded notes): the "To Do" tab pill, then the notes tab pill;
//   - note page (the newest seeded note): the "Transcript" tab, then the "Summary" tab.
// A host built without App shows the toolkit's gallery: its first tap target is measured instead.
//
// TAP_TRACE=DIR keeps a Chromium performance trace of each screen's measured taps in DIR
// (SCREEN.trace.json, for the DevTools performance panel or a script).

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { findFile } from '../../tests/e2e/lib/app_page.js';
import { markOnboarded } from '../../tests/e2e/lib/real_host.js';

const [binary, seeder, tapsArg] = process.argv.slice(2);
const taps = Number(tapsArg ?? 100);
const warmup = 10;
const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../host/web');

function startHost(dataDir) {
  const child = spawn(binary, ['--headless', '--port', '0', '--data', dataDir, '--web', webRoot], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no page address from tessivane:\n${output}`)), 30000);
    child.stdout.on('data', (c) => {
      output += c;
      const m = /(http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+)/.exec(output);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.stderr.on('data', (c) => { output += c; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`tessivane exited (${code}):\n${output}`)); });
  });
  return {
    url,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    },
  };
}

// --- in the page --------------------------------------------------------------------------------

// Waits until no frame has come for `quietMs` (at most `maxMs`).
async function settle({ quietMs, maxMs }) {
  const renderer = window.tessivane.renderer;
  const started = performance.now();
  let frame = renderer.frame;
  let since = performance.now();
  while (performance.now() - since < quietMs && performance.now() - started < maxMs) {
    await new Promise((r) => setTimeout(r, 10));
    if (renderer.frame !== frame) { frame = renderer.frame; since = performance.now(); }
  }
}

// Notes when the first frame message (a patch or a tree) comes from the host after a tap: the
// time until then is the page's sending, the host's work and the socket both ways; the rest is the
// page applying it. Installed before the page's own scripts open their socket.
function watchFrameMessages() {
  const setter = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage').set;
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    set(handler) {
      setter.call(this, (e) => {
        if (window.__tapFrameAt === null && typeof e.data === 'string' && e.data.startsWith('{"frame":')) {
          window.__tapFrameAt = performance.now();
          window.__tapFrameBytes = e.data.length;
        }
        return handler(e);
      });
    },
  });
}

// One tap on node `id`: milliseconds from the pointer events to the DOM change the host's patch
// brought; window.__tapFrameMs keeps when its frame message came.
async function tapOnce({ id, timeoutMs }) {
  const screen = document.querySelector('#app-screen');
  const renderer = window.tessivane.renderer;
  const el = document.querySelector(`#app-screen [data-id="${id}"]`);
  if (!el) throw new Error(`node ${id} is gone`);
  const box = el.getBoundingClientRect();
  const at = { bubbles: true, cancelable: true, composed: true, pointerId: 1, isPrimary: true, pointerType: 'mouse',
    button: 0, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
  const before = renderer.frame;
  const patched = new Promise((resolve, reject) => {
    const observer = new MutationObserver(() => {
      if (renderer.frame > before) { observer.disconnect(); clearTimeout(timer); resolve(performance.now()); }
    });
    const timer = setTimeout(() => { observer.disconnect(); reject(new Error(`no patch after a tap on node ${id}`)); }, timeoutMs);
    observer.observe(screen, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  window.__tapFrameAt = null;
  const start = performance.now();
  el.dispatchEvent(new PointerEvent('pointerdown', { ...at, buttons: 1 }));
  el.dispatchEvent(new PointerEvent('pointerup', at));
  const end = await patched;
  window.__tapFrameMs = window.__tapFrameAt === null ? null : window.__tapFrameAt - start;
  // The page's next frame after the patch, drawn once its animation-frame callbacks are done and
  // the main thread is free again: what the user sees follows it.
  const drawn = await new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
  window.__tapDrawnMs = drawn - start;
  return end - start;
}

// The tap target the page shows for `what`: {text} the smallest visible tap node holding that text;
// {barrier: true} the newest tap node that covers the whole screen (a sheet's barrier);
// {leftOf: text} the tap node on the same row just left of the one holding that text.
function findTarget(what) {
  const screen = document.querySelector('#app-screen').getBoundingClientRect();
  const taps = [];
  for (const rec of window.tessivane.renderer.nodes.values()) {
    const box = rec.el.getBoundingClientRect();
    if (!rec.events.has('tap') || rec.events.has('doubleTap') || box.width <= 0 || box.height <= 0) continue;
    taps.push({ id: rec.id, box, text: rec.el.innerText ?? '' });
  }
  const holding = (text) => taps.filter((t) => t.text.trim() === text || t.text.split('\n').some((l) => l.trim() === text))
    .sort((a, b) => a.box.width * a.box.height - b.box.width * b.box.height)[0];
  if (what.text) return holding(what.text)?.id ?? null;
  if (what.barrier) {
    const full = taps.filter((t) => t.box.width >= screen.width - 1 && t.box.height >= screen.height - 1);
    return full.sort((a, b) => b.id - a.id)[0]?.id ?? null;
  }
  if (what.leftOf) {
    const anchor = holding(what.leftOf);
    if (!anchor) return null;
    const row = taps.filter((t) => t.id !== anchor.id && Math.abs(t.box.top - anchor.box.top) < 8 && t.box.right <= anchor.box.left + 1);
    return row.sort((a, b) => b.box.right - a.box.right)[0]?.id ?? null;
  }
  return null;
}

// --- driving ------------------------------------------------------------------------------------

const settleArgs = { quietMs: 250, maxMs: 4000 };

async function target(page, what) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const id = await page.evaluate(findTarget, what);
    if (id !== null) return id;
    if (Date.now() > deadline) {
      const text = (await page.locator('#app-screen').innerText()).replace(/\n/g, ' | ').slice(0, 400);
      throw new Error(`no tap target ${JSON.stringify(what)}; the screen shows: ${text}`);
    }
    await page.waitForTimeout(100);
  }
}

async function waitForText(page, re, timeout = 30000) {
  try {
    await page.waitForFunction((src) => new RegExp(src).test(document.querySelector('#app-screen')?.innerText ?? ''), re.source, { timeout });
  } catch (e) {
    const text = (await page.locator('#app-screen').innerText()).replace(/\n/g, ' | ').slice(0, 400);
    throw new Error(`${re} never showed; the screen shows: ${text}`, { cause: e });
  }
}

const traceDir = process.env.TAP_TRACE || null;
const traceCategories = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'v8.execute', 'toplevel'];

// Records a Chromium trace of the page while `work` runs, into TAP_TRACE/NAME.trace.json.
async function traced(page, name, work) {
  if (!traceDir) return work();
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: traceCategories }, transferMode: 'ReportEvents' });
  try {
    return await work();
  } finally {
    await cdp.send('Tracing.end');
    await done;
    await fsp.mkdir(traceDir, { recursive: true });
    await fsp.writeFile(path.join(traceDir, `${name}.trace.json`), JSON.stringify({ traceEvents: events }));
    await cdp.detach();
  }
}

// Taps `first` and `second` in turn, `count` times in all, after `warmup` unmeasured taps.
async function measurePair(page, first, second, count, name) {
  if (name) return traced(page, name, () => measurePair(page, first, second, count));
  const times = [];
  times.frames = [];
  times.drawn = [];
  times.bytes = [];
  for (let i = 0; i < warmup + count; i++) {
    const what = i % 2 === 0 ? first : second;
    await page.evaluate(settle, settleArgs);
    const id = await target(page, what);
    const ms = await page.evaluate(tapOnce, { id, timeoutMs: 3000 });
    if (i >= warmup) {
      times.push(ms);
      times.frames.push(await page.evaluate(() => window.__tapFrameMs));
      times.bytes.push(await page.evaluate(() => window.__tapFrameBytes ?? 0));
      times.drawn.push(await page.evaluate(() => window.__tapDrawnMs));
    }
  }
  await page.evaluate(settle, settleArgs);
  return times;
}

function percentile(sorted, p) {
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

function report(name, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const median = percentile(sorted, 50);
  const p99 = percentile(sorted, 99);
  const line = `${name.padEnd(52)} median ${median.toFixed(2).padStart(6)} ms   p99 ${p99.toFixed(2).padStart(6)} ms   ` +
    `max ${sorted[sorted.length - 1].toFixed(2).padStart(6)} ms   (${times.length} taps)`;
  const met = `target median < 5 ms: ${median < 5 ? 'met' : 'MISSED'}; p99 < 20 ms: ${p99 < 20 ? 'met' : 'MISSED'}`;
  console.log(`${line}   ${met}`);
  if (times.frames?.some((f) => f !== null)) {
    // Where the time went: until the frame message came (the host and the socket), and the page's
    // own share after it (median of each tap's difference).
    const frames = times.frames.filter((f) => f !== null).sort((a, b) => a - b);
    const applied = times.map((t, i) => t - (times.frames[i] ?? t)).sort((a, b) => a - b);
    console.log(`${''.padEnd(52)} frame message after median ${percentile(frames, 50).toFixed(2).padStart(6)} ms` +
      `   p99 ${percentile(frames, 99).toFixed(2).padStart(6)} ms;   the page's share after it median ${percentile(applied, 50).toFixed(2)} ms` +
      `;   the message ${(percentile([...times.bytes].sort((a, b) => a - b), 50) / 1024).toFixed(1)} KB`);
  }
  if (times.drawn?.length) {
    const drawn = [...times.drawn].sort((a, b) => a - b);
    console.log(`${''.padEnd(52)} the page's next frame drawn after median ${percentile(drawn, 50).toFixed(2).padStart(6)} ms` +
      `   p99 ${percentile(drawn, 99).toFixed(2).padStart(6)} ms`);
  }
}

const dataDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-bench-tap-'));
const profile = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-bench-chromium-'));
let context;
let host;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-renderer-backgrounding', '--disable-background-timer-throttling'],
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.addInitScript(watchFrameMessages);
  // Past the onboarding, as on the phone of a user who taps through the app day to day.
  await markOnboarded(dataDir);
  host = startHost(dataDir);
  await page.goto(await host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('#conn-status')?.textContent === 'connected');
  const isApp = await page.waitForFunction(() => {
    const t = document.querySelector('#app-screen')?.innerText ?? '';
    return t.includes('Continue as Guest') ? 'app' : (window.tessivane.renderer.frame > 3 && !t.includes('Tessivane') ? 'gallery' : false);
  }, null, { timeout: 30000 }).then((h) => h.jsonValue()).catch(() => 'gallery');

  if (isApp !== 'app') {
    // The toolkit alone: the first tap target whose tap changes the screen.
    const candidates = await page.evaluate(() => [...window.tessivane.renderer.nodes.values()]
      .filter((r) => r.events.has('tap') && !r.events.has('doubleTap') && r.el.getBoundingClientRect().width > 0).map((r) => r.id));
    let picked = null;
    for (const id of candidates) {
      try { await page.evaluate(tapOnce, { id, timeoutMs: 1000 }); picked = id; break; } catch { /* try the next */ }
    }
    if (picked === null) throw new Error('no node on the start screen answers a tap with a patch');
    const times = [];
    for (let i = 0; i < warmup + taps; i++) {
      const ms = await page.evaluate(tapOnce, { id: picked, timeoutMs: 2000 });
      if (i >= warmup) times.push(ms);
    }
    report(`toolkit gallery (host without App), node ${picked}`, times);
  } else {
    report('welcome: email sheet opened / closed by its barrier',
      await measurePair(page, { text: 'Continue with email' }, { barrier: true }, taps, 'welcome'));

    if (!seeder || seeder === '-') {
      console.log('home and note page: SKIPPED - needs tools/seed_notes/tessivane-seed-notes beside the host');
    } else {
      // A guest signs in, the host stops, the guest gets its notes, and the host starts again.
      await page.locator('#app-screen [data-id]', { hasText: 'Continue as Guest' }).last().click();
      await waitForText(page, /Are you sure\?/);
      await page.locator('#app-screen [data-id]', { hasText: 'Continue as Guest' }).last().click();
      await page.waitForFunction(() => !(document.querySelector('#app-screen')?.innerText ?? '').includes('Are you sure?'));
      await page.waitForTimeout(1500);
      await page.goto('about:blank');
      await host.stop();
      const sessionFile = findFile(dataDir, 'auth-session.json');
      const uid = sessionFile ? JSON.parse(fs.readFileSync(sessionFile, 'utf8')).user?.uid : undefined;
      if (!uid) throw new Error('the guest sign-in left nobody signed in');
      const seeded = execFileSync(seeder, ['--data', dataDir, '--uid', uid, '--notes', '200', '--seed', '1']).toString();
      const newest = /newest note: (.+)/.exec(seeded)?.[1];
      if (!newest) throw new Error('the seeding tool named no newest note');
      host = startHost(dataDir);
      await page.goto(await host.url);
      await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
      await waitForText(page, /To Do/);

      report('home, 200 notes: the To Do tab / the notes tab',
        await measurePair(page, { text: 'To Do' }, { text: 'Notes' }, taps, 'home'));

      await page.evaluate(settle, settleArgs);
      await page.evaluate(tapOnce, { id: await target(page, { text: newest }), timeoutMs: 3000 });
      await waitForText(page, /Transcript/);
      await page.evaluate(settle, settleArgs);
      // The first visit may open a feature introduction over the page: its barrier closes it. The
      // page itself also takes a tap over its whole face (to drop the keyboard's focus), which
      // changes nothing on screen: a tap there with no patch is no failure.
      if (await page.evaluate(findTarget, { barrier: true }) !== null) {
        await page.evaluate(tapOnce, { id: await target(page, { barrier: true }), timeoutMs: 3000 }).catch((e) => {
          if (!/no patch after a tap/.test(String(e))) throw e;
        });
        await page.evaluate(settle, settleArgs);
      }
      report('note page: the Transcript tab / the Summary tab',
        await measurePair(page, { text: 'Transcript' }, { text: 'Summary' }, taps, 'note'));
    }
  }
} finally {
  await context?.close();
  await host?.stop();
  await fsp.rm(profile, { recursive: true, force: true });
  await fsp.rm(dataDir, { recursive: true, force: true });
}
