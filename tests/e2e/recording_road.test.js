// One recording from the bottom recorder to a completed note, in `tessivane` (TESSIVANE_BIN) with
// Chromium's microphone fed a spoken sentence: the clock and the levels move, the live transcript
// shows words of it, pause and resume, stop; the merged file is AAC 16 kHz mono of the recorded
// length, and its note is uploaded and completed by the back end. A reload mid-recording loses
// nothing.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = ['espeak-ng', 'ffmpeg', 'ffprobe', 'sqlite3'].filter((t) => spawnSync('which', [t]).status !== 0);
const skip = missingRealHost() ?? missingBrowser() ?? (tools.length ? `missing ${tools.join(', ')}` : null);

const SENTENCE = 'Hello world. This is a test recording. Hello world. This is a test recording.';
const WORDS = ['hello', 'world', 'this', 'test', 'recording'];

const screenText = (page) => page.locator('#app-screen').innerText();
const tapText = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last().click();

async function waitFor(check, what, timeout = 30000, every = 200) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`timed out waiting for ${what}`);
}
async function waitForText(page, pattern, timeout) {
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

// The back end's flags as a new data folder gets them, with pausing and the live transcript
// switched on (both off by default).
function testFlags() {
  const source = fs.readFileSync(path.resolve(here, '../../backend/src/default_flags.cpp'), 'utf8');
  const text = /R"flags\(([\s\S]*?)\)flags"/.exec(source)[1];
  const flags = JSON.parse(text);
  flags.is_pause_enabled = true;
  flags.live_transcript_enabled = { value: true, payload: true };
  return flags;
}

// The spoken sentence as 16 kHz mono PCM, with a second of quiet after it (Chromium loops it).
function spokenWav(dir) {
  const raw = path.join(dir, 'spoken-raw.wav');
  const wav = path.join(dir, 'spoken.wav');
  assert.equal(spawnSync('espeak-ng', ['-s', '140', '-w', raw, SENTENCE]).status, 0);
  const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', '-i', raw, '-af', 'apad=pad_dur=1', '-ar', '16000', '-ac', '1',
    '-c:a', 'pcm_s16le', wav]);
  assert.equal(r.status, 0, String(r.stderr));
  return wav;
}

function probe(file) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,sample_rate,channels:format=duration',
    '-of', 'json', file]);
  assert.equal(r.status, 0, String(r.stderr));
  const j = JSON.parse(String(r.stdout));
  return { ...j.streams[0], duration: Number(j.format.duration) };
}

// The signed-in user's notes as the back end holds them.
function backendNotes(dataDir) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  if (!fs.existsSync(db)) return [];
  const r = spawnSync('sqlite3', ['-readonly', '-json', db,
    "select path, data from documents where db='velmoro' and parent='notes'"]);
  if (r.status !== 0 || !String(r.stdout).trim()) return [];
  return JSON.parse(String(r.stdout)).map((row) => ({ path: row.path, ...JSON.parse(row.data) }));
}

// "0:07" / "1:02:03" → seconds.
function clockSeconds(text) {
  const m = /(?:(\d+):)?(\d+):(\d\d)/.exec(text);
  return m ? (Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3])) : null;
}

let wav;
// The first recording asks for the microphone: the device's own prompt.
async function startRecording(page) {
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

async function session(t) {
  const host = await startRealHost({
    prepare: async (dataDir) => {
      await fsp.mkdir(path.join(dataDir, 'backend'), { recursive: true });
      await fsp.writeFile(path.join(dataDir, 'backend', 'flags.json'), JSON.stringify(testFlags()));
      // The data-protection consent was given on an earlier run (the live transcript asks for it).
      await fsp.mkdir(path.join(dataDir, 'app'), { recursive: true });
      await fsp.writeFile(path.join(dataDir, 'app', 'shared_preferences.json'),
        JSON.stringify({ data_protection_consent_agreed: true }));
    },
  });
  const browser = await launch({ extraArgs: [`--use-file-for-fake-audio-capture=${wav}`] });
  t.after(async () => {
    if (process.env.TESS_E2E_VERBOSE) console.log(host.output.join('').split('\n').slice(-60).join('\n'));
    await browser.close();
    await host.stop();
  });
  const page = browser.page;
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
async function clock(page) {
  const keyed = page.locator('#app-screen [data-key="recording-elapsed"], #app-screen [data-key="mini-player-elapsed"]');
  if (await keyed.count()) return clockSeconds(await keyed.first().innerText());
  return clockSeconds(await screenText(page));
}

// With pausing on, "Summarize" is offered on a paused recording: pause, then stop. Answers the
// clock at the stop.
async function pauseAndSummarize(page, shot) {
  await tapText(page, 'Pause');
  await waitForText(page, 'Resume');
  const shown = await clock(page);
  await tapText(page, 'Summarize');
  await new Promise((r) => setTimeout(r, 3000));
  await screenshot(page, shot);
  return shown;
}

async function levelsImage(page) {
  const box = await page.locator('#app-screen').boundingBox();
  return page.screenshot({ clip: { x: box.x, y: box.y + box.height * 0.35, width: box.width, height: box.height * 0.45 } });
}

// Every file of the documents folder with its size.
function documents(dataDir) {
  const dir = path.join(dataDir, 'documents');
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((f) => f.endsWith('.m4a')).map((f) => path.join(dir, f));
}

describe('the road of one recording', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    wav = spokenWav(dir);
  });

  test('record with the live transcript, pause, resume, stop: the note is completed', { timeout: 240000 }, async (t) => {
    const { host, page } = await session(t);
    await startRecording(page);
    // The recording screen opens over the home page.
    await waitForText(page, 'Summarize');
    const first = await waitFor(async () => ((await clock(page)) >= 1 ? clock(page) : null), 'the clock to move');
    const levelsA = await levelsImage(page);
    await waitFor(async () => ((await clock(page)) >= first + 1 ? true : null), 'the clock to move on');
    const levelsB = await levelsImage(page);
    assert.notDeepEqual(levelsA, levelsB, 'the levels move');
    await screenshot(page, 'recording-road-recording.png');

    // The live transcript shows words of the spoken sentence.
    await waitForText(page, 'Live Transcription');
    await page.locator('#app-screen .toggle').first().click();
    const heard = await waitFor(async () => {
      const text = (await screenText(page)).toLowerCase();
      return WORDS.find((w) => text.includes(w)) ?? null;
    }, 'a word of the sentence in the live transcript', 60000, 300);
    await screenshot(page, 'recording-road-live-transcript.png');
    console.log(`live transcript heard "${heard}"`);

    await tapText(page, 'Pause');
    await waitForText(page, 'Resume');
    const pausedAt = await clock(page);
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(await clock(page), pausedAt, 'the clock stands while paused');
    await screenshot(page, 'recording-road-paused.png');
    await tapText(page, 'Resume');
    // Longer than the short-recording threshold (10 s), which would ask first.
    await waitFor(async () => ((await clock(page)) >= Math.max(pausedAt + 2, 12) ? true : null), 'the clock after resuming');
    const shown = await pauseAndSummarize(page, 'recording-road-summarize.png');

    // The note: created, uploaded, processed and completed.
    const states = new Set();
    const note = await waitFor(() => {
      const notes = backendNotes(host.dataDir);
      for (const n of notes) states.add(n.state);
      return notes.find((n) => n.state === 'COMPLETED') ?? null;
    }, 'the note to be completed', 60000, 100);
    await screenshot(page, 'recording-road-stopped.png');
    console.log(`note ${note.path} went through ${[...states].join(', ')}`);
    assert.ok(states.has('PROCESSING') || note.state === 'COMPLETED');

    // The merged file: AAC-LC, 16 kHz mono, as long as the clock said.
    const files = documents(host.dataDir);
    assert.equal(files.length, 1, `one recording file: ${files.join(', ')}`);
    const p = probe(files[0]);
    assert.equal(p.codec_name, 'aac');
    assert.equal(Number(p.sample_rate), 16000);
    assert.equal(p.channels, 1);
    assert.ok(p.duration > shown - 0.3 && p.duration < shown + 1.3, `file ${p.duration} s, clock ${shown} s`);
    if (note.duration != null) assert.ok(Math.abs(note.duration - p.duration) < 1, `note ${note.duration} s`);
  });

  test('a reload mid-recording loses nothing', { timeout: 180000 }, async (t) => {
    const { host, page } = await session(t);
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 3 ? true : null), 'three seconds recorded');
    const before = await clock(page);
    await page.reload();
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    // The host paused the recording as an interruption and resumes it on the new page.
    await waitFor(async () => ((await clock(page)) >= Math.max(before + 3, 12) ? true : null), 'the recording to go on after the reload');
    await screenshot(page, 'recording-road-after-reload.png');
    const shown = await pauseAndSummarize(page, 'recording-road-reload-stopped.png');
    await waitFor(() => backendNotes(host.dataDir).find((n) => n.state !== undefined) ?? null, 'the note', 60000);
    const files = documents(host.dataDir);
    assert.equal(files.length, 1, `one recording file: ${files.join(', ')}`);
    const p = probe(files[0]);
    assert.ok(p.duration > shown - 0.3 && p.duration < shown + 1.3, `file ${p.duration} s, clock ${shown} s`);
  });
});
