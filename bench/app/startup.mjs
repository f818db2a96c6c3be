// See startup.sh. Each run: a data folder made ready beforehand (fresh, or a copy of a prepared
// one), spawn `tessivane --headless`, open the page as soon as the address is printed, and stop
// the clock when the screen first shows a route: the welcome page for a fresh folder, the home
// page for a signed-in one. The prepared folders are made once: a guest signs in through the
// page, `tessivane` stops, and the seeding tool gives that guest its notes.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from '../../tests/e2e/lib/browser.js';
import { webRoot } from '../../tests/e2e/lib/fake_host.js';

const [bin, seeder, runsText, buildType] = process.argv.slice(2);
const runs = Math.max(1, Number(runsText) || 7);
const NOTES = 1000;
const WELCOME = /Continue as Guest|WelcomePage/;
const HOME = /HomePage/;
const tempDirs = [];

function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(dir);
  return dir;
}

// Starts tessivane on dataDir; resolves with the child and the page address once it is printed.
function startHost(dataDir) {
  const child = spawn(bin, ['--headless', '--port', '0', '--data', dataDir, '--web', webRoot], { stdio: ['ignore', 'pipe', 'pipe'] });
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

const screenText = (page) => page.evaluate(() => document.querySelector('#app-screen')?.innerText ?? '');

// The first route the screen shows ('welcome' or 'home'), waiting at most 60 s.
async function firstRoute(page) {
  const handle = await page.waitForFunction(([w, h]) => {
    const t = document.querySelector('#app-screen')?.innerText ?? '';
    if (new RegExp(h).test(t)) return 'home';
    if (new RegExp(w).test(t)) return 'welcome';
    return false;
  }, [WELCOME.source, HOME.source], { timeout: 60000, polling: 5 });
  return handle.jsonValue();
}

async function tapText(page, text) {
  await page.locator('#app-screen [data-id]', { hasText: text }).last().click();
}

async function waitForText(page, re, timeout = 30000) {
  await page.waitForFunction((src) => new RegExp(src).test(document.querySelector('#app-screen')?.innerText ?? ''), re.source, { timeout });
}

// A data folder whose guest is signed in (and, with a seeding tool, owns `notes` notes).
async function prepareSignedIn(browser, notes) {
  const dataDir = tempDir('tess-startup-template-');
  const host = startHost(dataDir);
  try {
    const page = browser.page;
    await page.goto(await host.url);
    await waitForText(page, /Continue as Guest/);
    await tapText(page, 'Continue as Guest');
    await waitForText(page, /Are you sure\?/);
    await tapText(page, 'Continue as Guest');
    await waitForText(page, HOME);
    const uid = /signed in as: (\S+)/.exec(await screenText(page))?.[1];
    if (!uid || uid === 'nobody') throw new Error('the guest sign-in left nobody signed in');
    await page.goto('about:blank');
    await stopHost(host.child);
    if (notes > 0) execFileSync(seeder, ['--data', dataDir, '--uid', uid, '--notes', String(notes)], { stdio: ['ignore', 'ignore', 'inherit'] });
    return dataDir;
  } catch (e) {
    await stopHost(host.child);
    throw new Error(`preparing a signed-in folder failed: ${e.message}\n${host.output.join('')}`);
  }
}

// One start on a copy of `template` (or a fresh folder); milliseconds to the expected route.
async function once(browser, template, expected) {
  const dataDir = tempDir('tess-startup-');
  if (template) fs.cpSync(template, dataDir, { recursive: true });
  const started = performance.now();
  const host = startHost(dataDir);
  try {
    await browser.page.goto(await host.url);
    const route = await firstRoute(browser.page);
    const elapsed = performance.now() - started;
    if (route !== expected) throw new Error(`the first route was ${route}, not ${expected}`);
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
  return { median: at(0.5), q1: at(0.25), q3: at(0.75), min: s[0], max: s[s.length - 1] };
}

const cases = [{ name: 'fresh data folder, nobody signed in', route: 'welcome', template: null }];
const browser = await launch();
try {
  if (seeder && seeder !== '-') {
    const empty = await prepareSignedIn(browser, 0);
    const full = await prepareSignedIn(browser, NOTES);
    cases.push({ name: 'signed-in guest, no notes', route: 'home', template: empty });
    cases.push({ name: `signed-in guest, ${NOTES.toLocaleString('en-US')} notes`, route: 'home', template: full });
  }
  // One unmeasured start of each, then the runs, the cases taking turns.
  for (const c of cases) await once(browser, c.template, c.route);
  for (const c of cases) c.times = [];
  for (let i = 0; i < runs; i++) {
    for (const c of cases) c.times.push(await once(browser, c.template, c.route));
  }
} finally {
  await browser.close();
  for (const d of tempDirs) fs.rmSync(d, { recursive: true, force: true });
}

const ms = (v) => `${v.toFixed(0)} ms`.padStart(8);
console.log(`start-up of ${bin} (${buildType} build): process start to the first frame of the route App opens,`);
console.log(`in headless Chromium; ${runs} runs per case after one warm-up, cases taking turns`);
console.log('');
console.log(`${'data folder'.padEnd(38)} ${'route'.padEnd(8)} ${'median'.padStart(8)} ${'q1..q3'.padStart(19)} ${'min..max'.padStart(19)}`);
for (const c of cases) {
  const s = stats(c.times);
  console.log(`${c.name.padEnd(38)} ${c.route.padEnd(8)} ${ms(s.median)} ${`${ms(s.q1).trim()}..${ms(s.q3).trim()}`.padStart(19)} ${`${ms(s.min).trim()}..${ms(s.max).trim()}`.padStart(19)}`);
}
console.log('');
if (cases.length === 1) {
  console.log('the signed-in cases need tools/seed_notes/tessivane-seed-notes in the build folder (built with the back end and the app)');
}
console.log('note: the home page is still a stand-in that loads no notes, so the notes only weigh on start-up');
console.log('through the back end; this figure will change once the home screen lists them.');
if (buildType !== 'Release') console.log(`note: this is a ${buildType} build; quote figures from a Release build`);
