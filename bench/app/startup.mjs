// See startup.sh. Each run: a data folder made ready beforehand (fresh, or a copy of a prepared
// one written out to the disk), spawn `tessivane --headless`, open the page as soon as the
// address is printed, and stop the clock when the screen first shows what the case waits for: the
// welcome page for a fresh folder, the home page's first-use state for a guest without notes, the
// card of the newest note for a guest with notes. The prepared folders are made once: a guest signs
// in through the page, `tessivane` stops, and the seeding tool gives that guest its notes (and
// another user as many).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from '../../tests/e2e/lib/browser.js';
import { findFile } from '../../tests/e2e/lib/app_page.js';
import { webRoot } from '../../tests/e2e/lib/fake_host.js';
import { markOnboarded } from '../../tests/e2e/lib/real_host.js';

const [bin, seeder, runsText, buildType] = process.argv.slice(2);
// BASELINE_BIN: another build of tessivane (the one before a change) started on the same folders,
// taking turns with `bin`, and its figures printed beside.
const baseline = process.env.BASELINE_BIN || null;
const runs = Math.max(1, Number(runsText) || 7);
const NOTES = Math.max(1, Number(process.env.NOTES) || 10000);
const WELCOME = /Continue as Guest/;
const FIRST_USE = /Create Your First Summary/;
const tempDirs = [];

function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(dir);
  return dir;
}

// Starts tessivane on dataDir; resolves with the child and the page address once it is printed.
function startHost(dataDir, binary = bin) {
  const child = spawn(binary, ['--headless', '--port', '0', '--data', dataDir, '--web', webRoot], { stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed:\n${output.join('')}`)), 30000);
    child.stdout.on('data', (c) => {
      output.push(String(c));
      const m = /(http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+)/.exec(output.join(''));
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.stderr.on('data', (c) => output.push(String(c)));
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`tessivane exited (${code}):\n${output.join('')}`)); });
  });
  return { child, url, output };
}

async function stopHost(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(t);
}


// Resolves when the screen shows `expected`; throws when it shows another of the known screens
// first (a signed-in folder opening on the welcome page), or after 60 s.
async function firstScreen(page, expected) {
  const handle = await page.waitForFunction(([want, others]) => {
    const t = document.querySelector('#app-screen')?.innerText ?? '';
    if (new RegExp(want).test(t)) return 'expected';
    return others.find((o) => new RegExp(o).test(t)) ?? false;
  }, [expected.source, [WELCOME, FIRST_USE].filter((r) => r.source !== expected.source).map((r) => r.source)],
  { timeout: 60000, polling: 5 });
  return handle.jsonValue();
}

async function tapText(page, text) {
  await page.locator('#app-screen [data-id]', { hasText: text }).last().click();
}

async function waitForText(page, re, timeout = 30000) {
  await page.waitForFunction((src) => new RegExp(src).test(document.querySelector('#app-screen')?.innerText ?? ''), re.source, { timeout });
}

// The signed-in user the app keeps in its data folder.
function sessionUid(dataDir) {
  const file = findFile(dataDir, 'auth-session.json');
  return file ? JSON.parse(fs.readFileSync(file, 'utf8')).user?.uid : undefined;
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A data folder whose guest is signed in; with notes, the guest owns that many notes and another
// user as many (the store holds both). Gives the folder and what its first screen shows.
async function prepareSignedIn(browser, notes) {
  const dataDir = tempDir('tess-startup-template-');
  // The onboarding was completed on an earlier run, as on a phone used day to day.
  await markOnboarded(dataDir);
  const host = startHost(dataDir);
  try {
    const page = browser.page;
    await page.goto(await host.url);
    await waitForText(page, /Continue as Guest/);
    await tapText(page, 'Continue as Guest');
    await waitForText(page, /Are you sure\?/);
    await tapText(page, 'Continue as Guest');
    await waitForText(page, FIRST_USE);
    await page.goto('about:blank');
    await stopHost(host.child);
    const uid = sessionUid(dataDir);
    if (!uid) throw new Error('the guest sign-in left nobody signed in');
    if (notes === 0) return { dataDir, shows: FIRST_USE };
    const seed = (who, seedNumber) => execFileSync(seeder, ['--data', dataDir, '--uid', who, '--notes', String(notes), '--seed', String(seedNumber)],
      { stdio: ['ignore', 'pipe', 'inherit'] }).toString();
    seed(`${uid}other`, 2);
    const newest = /newest note: (.+)/.exec(seed(uid, 1))?.[1];
    if (!newest) throw new Error('the seeding tool named no newest note');
    return { dataDir, shows: new RegExp(escapeRegExp(newest)) };
  } catch (e) {
    await stopHost(host.child);
    throw new Error(`preparing a signed-in folder failed: ${e.message}\n${host.output.join('')}`);
  }
}

// Writes every file and folder under dir out to the disk. A copy of a folder with 10,000 notes is
// about a gigabyte still waiting in the page cache; left there, the first commit the started
// process makes (its sign-in refresh) starts a new SQLite log, whose header is synced, and that
// sync waits for the file system to write the copy out: up to a second of the measured start
// spent flushing the benchmark's own copy, which no real start has to do.
function flushToDisk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) flushToDisk(p);
    else if (entry.isFile()) syncPath(p);
  }
  syncPath(dir);
}

function syncPath(p) {
  const fd = fs.openSync(p, 'r');
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

// One start on a copy of `template` (or a fresh folder); milliseconds until the screen shows `expected`.
async function once(browser, template, expected, binary = bin) {
  const dataDir = tempDir('tess-startup-');
  if (template) {
    fs.cpSync(template, dataDir, { recursive: true });
    flushToDisk(dataDir);
  }
  const started = performance.now();
  const host = startHost(dataDir, binary);
  try {
    await browser.page.goto(await host.url);
    const shown = await firstScreen(browser.page, expected);
    const elapsed = performance.now() - started;
    if (shown !== 'expected') throw new Error(`the screen showed ${shown}, not ${expected}`);
    return elapsed;
  } catch (e) {
    throw new Error(`${e.message}\n${host.output.join('')}`);
  } finally {
    await browser.page.goto('about:blank');
    await stopHost(host.child);
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

function stats(times) {
  const s = [...times].sort((a, b) => a - b);
  const at = (q) => {
    const i = (s.length - 1) * q;
    return s[Math.floor(i)] + (s[Math.ceil(i)] - s[Math.floor(i)]) * (i - Math.floor(i));
  };
  return { median: at(0.5), p90: at(0.9), min: s[0], max: s[s.length - 1] };
}

const count = NOTES.toLocaleString('en-US');
const cases = [{ name: 'fresh data folder, nobody signed in', shows: WELCOME, template: null }];
const browser = await launch();
try {
  if (seeder && seeder !== '-') {
    const empty = await prepareSignedIn(browser, 0);
    const full = await prepareSignedIn(browser, NOTES);
    cases.push({ name: 'signed-in guest, no notes', key: 'empty', shows: empty.shows, template: empty.dataDir });
    cases.push({ name: `signed-in guest, ${count} notes (+${count} of another user)`, key: 'full', shows: full.shows, template: full.dataDir });
  }
  if (baseline) {
    for (const c of [...cases]) cases.push({ ...c, name: `${c.name} [baseline]`, key: c.key && `${c.key}-baseline`, binary: baseline });
  }
  // One unmeasured start of each, then the runs, the cases taking turns.
  for (const c of cases) await once(browser, c.template, c.shows, c.binary);
  for (const c of cases) c.times = [];
  for (let i = 0; i < runs; i++) {
    for (const c of cases) c.times.push(await once(browser, c.template, c.shows, c.binary));
  }
} finally {
  await browser.close();
  for (const d of tempDirs) fs.rmSync(d, { recursive: true, force: true });
}

const ms = (v) => `${v.toFixed(0)} ms`;
console.log(`start-up of ${bin} (${buildType} build): process start to the first frame showing the case's screen`);
console.log(`(welcome page; home page's first-use state; home page with the newest note's card), in headless Chromium;`);
console.log(`${runs} runs per case after one warm-up, cases taking turns`);
console.log('');
console.log(`${'data folder'.padEnd(70)} ${'median'.padStart(8)} ${'p90'.padStart(8)} ${'min..max'.padStart(16)}`);
for (const c of cases) {
  c.stats = stats(c.times);
  const s = c.stats;
  console.log(`${c.name.padEnd(70)} ${ms(s.median).padStart(8)} ${ms(s.p90).padStart(8)} ${`${ms(s.min)}..${ms(s.max)}`.padStart(16)}`);
}
console.log('');
const empty = cases.find((c) => c.key === 'empty');
const full = cases.find((c) => c.key === 'full');
if (empty && full) {
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`${count} notes beside none: median ${ratio(full.stats.median, empty.stats.median)}x, p90 ${ratio(full.stats.p90, empty.stats.p90)}x (target: within 1.5x)`);
  const emptyBase = cases.find((c) => c.key === 'empty-baseline');
  const fullBase = cases.find((c) => c.key === 'full-baseline');
  if (emptyBase && fullBase) {
    console.log(`${count} notes beside none with ${baseline}: median ${ratio(fullBase.stats.median, emptyBase.stats.median)}x, ` +
      `p90 ${ratio(fullBase.stats.p90, emptyBase.stats.p90)}x`);
  }
} else {
  console.log('the signed-in cases need tools/seed_notes/tessivane-seed-notes in the build folder (built with the back end and the app)');
}
if (buildType !== 'Release') console.log(`note: this is a ${buildType} build; quote figures from a Release build`);
