// The steps of a recording in the real app, shared by the recording and playback page tests:
// a guest session in `tessivane` with Chromium's microphone fed a spoken WAV, the recording
// screen's clock, pause and Summarize, and what the back end and the documents folder hold.
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './browser.js';
import { backendFlags } from './flags.js';
import { missingRealHost, startRealHost } from './real_host.js';

const tools = ['espeak-ng', 'ffmpeg', 'ffprobe', 'sqlite3'].filter((t) => spawnSync('which', [t]).status !== 0);
export const skip = missingRealHost() ?? missingBrowser() ?? (tools.length ? `missing ${tools.join(', ')}` : null);

export const SENTENCE = 'Hello world. This is a test recording. Hello world. This is a test recording.';

export const screenText = (page) => page.locator('#app-screen').innerText();
export const tapText = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last().click();

// TESS_E2E_STEPS=FILE adds to FILE how long each wait took, from the start of the test file.
const stepsFrom = Date.now();
const stepsOf = path.basename(process.argv[1] ?? '');
export function stepTime(what, since) {
  if (!process.env.TESS_E2E_STEPS) return;
  const now = Date.now();
  fs.appendFileSync(process.env.TESS_E2E_STEPS,
    `${stepsOf} +${((now - stepsFrom) / 1000).toFixed(1)} s: ${((now - since) / 1000).toFixed(1)} s for ${what}\n`);
}

export async function waitFor(check, what, timeout = 30000, every = 200) {
  const began = Date.now();
  const deadline = began + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) {
      stepTime(what, began);
      return last;
    }
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`timed out waiting for ${what}`);
}
export async function waitForText(page, pattern, timeout) {
  try {
    return await waitFor(async () => {
      const t = await screenText(page);
      return (typeof pattern === 'string' ? t.includes(pattern) : pattern.test(t)) ? t : null;
    }, `${pattern} on screen`, timeout);
  } catch (e) {
    await screenshot(page, 'recording-road-failed.png');
    throw new Error(`${e.message}; the screen shows:\n${await screenText(page)}`);
  }
}

// A recording of a second or more is summarized without asking first (10 s by default): tests
// that need a note, not a long one, record a few seconds with it.
export const QUICK_NOTES = { short_recording_threshold_in_seconds: { value: true, payload: 1 } };

// The back end's flags as a new data folder gets them (pausing and the live transcript on), with
// pausing switched off when a test asks.
export function testFlags({ pauseEnabled = true, flags: extra = {} } = {}) {
  return backendFlags({ is_pause_enabled: pauseEnabled, live_transcript_enabled: { value: true, payload: true }, ...extra });
}

// The spoken sentence as 16 kHz mono PCM, with a second of quiet after it (Chromium loops it).
// A run of the suite (tests/e2e/run.sh, which names its folder in TESS_E2E_CACHE) makes it once
// and every file reads that one.
export function spokenWav(dir) {
  const cache = process.env.TESS_E2E_CACHE;
  const cached = cache ? path.join(cache, 'spoken.wav') : null;
  if (cached && fs.existsSync(cached)) return cached;
  const raw = path.join(dir, 'spoken-raw.wav');
  const wav = path.join(dir, 'spoken.wav');
  assert.equal(spawnSync('espeak-ng', ['-s', '140', '-w', raw, SENTENCE]).status, 0);
  const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', '-i', raw, '-af', 'apad=pad_dur=1', '-ar', '16000', '-ac', '1',
    '-c:a', 'pcm_s16le', wav]);
  assert.equal(r.status, 0, String(r.stderr));
  if (!cached) return wav;
  // Files made side by side: each renames a whole copy into place, so none reads a half one.
  const part = `${cached}.${process.pid}`;
  fs.copyFileSync(wav, part);
  fs.renameSync(part, cached);
  return cached;
}

export function probe(file) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,sample_rate,channels:format=duration',
    '-of', 'json', file]);
  assert.equal(r.status, 0, String(r.stderr));
  const j = JSON.parse(String(r.stdout));
  return { ...j.streams[0], duration: Number(j.format.duration) };
}

// The signed-in user's notes as the back end holds them.
const notesQuery = (db) => ['-readonly', '-json', db, "select path, data from documents where db='velmoro' and parent='notes'"];
const notesFrom = (status, stdout) => (status !== 0 || !String(stdout).trim() ? []
  : JSON.parse(String(stdout)).map((row) => ({ path: row.path, ...JSON.parse(row.data) })));
export function backendNotes(dataDir) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  if (!fs.existsSync(db)) return [];
  const r = spawnSync('sqlite3', notesQuery(db));
  return notesFrom(r.status, r.stdout);
}
// The same, read by a child process the caller need not wait for.
export function backendNotesLater(dataDir) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  if (!fs.existsSync(db)) return Promise.resolve([]);
  return new Promise((resolve) => {
    execFile('sqlite3', notesQuery(db), { maxBuffer: 1 << 28 }, (error, stdout) => resolve(notesFrom(error ? 1 : 0, stdout)));
  });
}

// "0:07" / "1:02:03" → seconds.
export function clockSeconds(text) {
  const m = /(?:(\d+):)?(\d+):(\d\d)/.exec(text);
  return m ? (Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3])) : null;
}

let wav;
// The spoken WAV every later session's microphone plays.
export function useVoice(file) {
  wav = file;
}
// The Chromium switches of a session's browser (a later page of the same file shares it); none
// before a voice is chosen (a test that records nothing).
export const recordingArgs = () => (wav ? [`--use-file-for-fake-audio-capture=${wav}`] : []);
// The first recording asks for the microphone: the device's own prompt.
export async function startRecording(page) {
  // A user without notes starts from the first-note section; later, from the record bar.
  const bar = page.locator('#app-screen').getByText('Recording', { exact: true });
  await tapText(page, (await bar.count()) > 0 ? 'Recording' : 'Record');
  const allow = page.getByText('Allow', { exact: true });
  await allow.waitFor({ timeout: 15000 });
  await allow.click();
  // The recording screen opens; from the mini player, a tap opens it again.
  await waitFor(async () => (await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).count()) > 0,
    'the recording clock');
  if (!(await screenText(page)).includes('Summarize')) {
    await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).last().click();
  }
}

// `pauseEnabled`: the pause flag (on unless given as false); `flags`: more flags of the back end;
// `deviceStore`: the device page's stored state (permission answers, battery); `beforeGoto(page)`
// runs before the page opens (init scripts); `prefs`: more of the app's stored preferences;
// `port`: the host's port (0 picks one; a fixed one lets a restarted host take the page back).
export async function session(t, { pauseEnabled = true, flags = {}, deviceStore = null, beforeGoto = null, prefs = {}, port = 0 } = {}) {
  const host = await startRealHost({
    port,
    prepare: async (dataDir) => {
      await fsp.mkdir(path.join(dataDir, 'backend'), { recursive: true });
      await fsp.writeFile(path.join(dataDir, 'backend', 'flags.json'), JSON.stringify(testFlags({ pauseEnabled, flags })));
      if (deviceStore) await fsp.writeFile(path.join(dataDir, 'device_store.json'), JSON.stringify(deviceStore));
      // The data-protection consent was given on an earlier run (the live transcript asks for it).
      await fsp.mkdir(path.join(dataDir, 'app'), { recursive: true });
      await fsp.writeFile(path.join(dataDir, 'app', 'shared_preferences.json'),
        JSON.stringify({ data_protection_consent_agreed: true, ...prefs }));
    },
  });
  const browser = await launch({ extraArgs: recordingArgs() });
  t.after(async () => {
    if (process.env.TESS_E2E_VERBOSE) console.log(host.output.join('').split('\n').slice(-60).join('\n'));
    await browser.close();
    await host.stop();
  });
  const page = browser.page;
  if (beforeGoto) await beforeGoto(page);
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await waitForText(page, 'Continue as Guest');
  await tapText(page, 'Continue as Guest');
  await waitForText(page, 'Are you sure?');
  await tapText(page, 'Continue as Guest');
  await waitForText(page, 'Create Your First Summary');
  return { host, browser, page };
}

// The recording screen's clock (the mini player's when the screen is closed).
export async function clock(page) {
  const keyed = page.locator('#app-screen [data-key="recording-elapsed"], #app-screen [data-key="mini-player-elapsed"]');
  if (await keyed.count()) return clockSeconds(await keyed.first().innerText());
  return clockSeconds(await screenText(page));
}

// Taps `text` and answers the seconds until the screen shows `shows` and no longer `text`
// (timed in the page, so polling adds nothing): how long the app took to switch its recorder.
export async function timedTap(page, text, shows) {
  const switched = page.evaluate(({ text, shows }) => new Promise((resolve) => {
    const screen = document.querySelector('#app-screen');
    const has = (t) => [...screen.querySelectorAll('*')].some((e) => e.childElementCount === 0 && e.textContent === t);
    const start = performance.now();
    const check = () => {
      if (has(shows) && !has(text)) {
        observer.disconnect();
        resolve((performance.now() - start) / 1000);
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(screen, { subtree: true, childList: true, characterData: true });
    setTimeout(() => { observer.disconnect(); resolve(null); }, 30000);
  }), { text, shows });
  await tapText(page, text);
  const seconds = await switched;
  if (seconds === null) throw new Error(`the screen did not switch from ${text} to ${shows}:\n${await screenText(page)}`);
  return seconds;
}

// With pausing on, "Summarize" is offered on a paused recording: pause, then stop. Answers the
// clock at the stop; `timing.pauseSeconds` gets how long the pause took (the recorder records
// until its segment is closed, after the clock stood).
export async function pauseAndSummarize(page, shot, timing = {}) {
  timing.pauseSeconds = await timedTap(page, 'Pause', 'Resume');
  const shown = await clock(page);
  await tapText(page, 'Summarize');
  // The recording screen closes once the recorder has stopped.
  await waitFor(async () => (/^Summarize$/m.test(await screenText(page)) ? null : true), 'the recording screen closed', 15000, 100);
  await screenshot(page, shot);
  return shown;
}

export async function levelsImage(page) {
  const box = await page.locator('#app-screen').boundingBox();
  return page.screenshot({ clip: { x: box.x, y: box.y + box.height * 0.35, width: box.width, height: box.height * 0.45 } });
}

// Every file of the documents folder with its size.
export function documents(dataDir) {
  const dir = path.join(dataDir, 'documents');
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((f) => f.endsWith('.m4a')).map((f) => path.join(dir, f));
}

// A small seeded generator (mulberry32), so that a failing run of a random test can be repeated.
export function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A dialogue spoken by espeak-ng as 16 kHz mono PCM: `turns` are [voice, pitch, text], each
// followed by 1.2 s of quiet, the whole after `leadInMs` of quiet. Answers the file and its length
// in seconds.
export function dialogueWav(dir, turns, { name = 'dialogue.wav', leadInMs = 0 } = {}) {
  const parts = turns.map(([voice, pitch, text], i) => {
    const raw = path.join(dir, `turn-${i}.wav`);
    assert.equal(spawnSync('espeak-ng', ['-v', voice, '-p', String(pitch), '-s', '150', '-w', raw, text]).status, 0);
    return raw;
  });
  const wav = path.join(dir, name);
  const filter = parts.map((_, i) => `[${i}:a]aresample=16000,apad=pad_dur=1.2[a${i}]`).join(';') +
    ';' + parts.map((_, i) => `[a${i}]`).join('') + `concat=n=${parts.length}:v=0:a=1` +
    (leadInMs > 0 ? `,adelay=${leadInMs}` : '') + '[out]';
  const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', ...parts.flatMap((p) => ['-i', p]), '-filter_complex', filter,
    '-map', '[out]', '-ar', '16000', '-ac', '1', '-c:a', 'pcm_s16le', wav]);
  assert.equal(r.status, 0, String(r.stderr));
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', wav]);
  return { wav, seconds: Number(String(probe.stdout).trim()) };
}

// A finger's swipe down from `from` (the recording screen's clock, say), 360 points in 12 steps.
export async function swipeDown(page, from) {
  const box = await from.boundingBox();
  const x = box.x + box.width / 2;
  await page.mouse.move(x, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 12; i += 1) await page.mouse.move(x, box.y + box.height / 2 + i * 30);
  await page.mouse.up();
  await page.evaluate(() => getSelection().removeAllRanges()); // the mouse's drag selected text on the desk
}
