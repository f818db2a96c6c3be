// Notes whose transcript is known, for tests of what the app shows of a processed recording:
// espeak-ng speaks the transcript's lines into a recording (AAC 16 kHz mono, as the app records),
// and `tessivane-seed-recording` stores it in a stopped host's data folder as that user's finished
// note, its summary and title made from the transcript by the back end's own text functions. What
// the test then sees depends on the transcript it chose, not on what the recogniser would hear.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { waitForScreen } from './host_restart.js';
import { realHostBinary, startRealHost } from './real_host.js';
import { session } from './recording_flow.js';

export const seedRecordingBinary = () => (realHostBinary
  ? path.resolve(path.dirname(realHostBinary), '..', 'tools', 'seed_notes', 'tessivane-seed-recording') : null);

// Why recorded-note fixtures cannot be made here, or null.
export function missingSeedTool() {
  const bin = seedRecordingBinary();
  return bin && fs.existsSync(bin) ? null : 'tessivane-seed-recording is not built';
}

// The length of a PCM WAV file, from its header.
function wavSeconds(file) {
  const b = fs.readFileSync(file);
  let rate = 0;
  let frame = 0;
  for (let i = 12; i + 8 <= b.length; i += 8 + b.readUInt32LE(i + 4)) {
    const id = b.toString('ascii', i, i + 4);
    if (id === 'fmt ') {
      rate = b.readUInt32LE(i + 12);
      frame = b.readUInt16LE(i + 20);
    }
    if (id === 'data' && rate && frame) return Math.min(b.readUInt32LE(i + 4), b.length - i - 8) / (rate * frame);
  }
  throw new Error(`${file} is no PCM WAV file`);
}
const seconds = (file) => {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]);
  assert.equal(r.status, 0, String(r.stderr));
  return Number(String(r.stdout).trim());
};

// A recording of `lines` ([startSecond, text, voice?, pitch?] in order; a line starts at its
// second, or right after the one before when that one runs longer) that lasts `total` seconds at least. Answers the
// m4a file, its transcript's segments (each line's spoken span) and its length.
export function spokenRecording(dir, lines, { total = 0, name = 'recording.m4a' } = {}) {
  const parts = [];
  const segments = [];
  let at = 0;
  lines.forEach(([from, text, voice = 'en-us', pitch = 50], i) => {
    const raw = path.join(dir, `${path.parse(name).name}-line-${i}.wav`);
    assert.equal(spawnSync('espeak-ng', ['-v', voice, '-p', String(pitch), '-s', '150', '-w', raw, text]).status, 0);
    const start = Math.max(at, from);
    const length = wavSeconds(raw);
    parts.push({ raw, delay: start });
    segments.push({ start: Math.round(start * 100) / 100, end: Math.round((start + length) * 100) / 100, text });
    at = start + length + 0.4;
  });
  const file = path.join(dir, name);
  const inputs = parts.flatMap((p) => ['-i', p.raw]);
  const delayed = parts.map((p, i) => `[${i}:a]aresample=16000,adelay=${Math.round(p.delay * 1000)}[d${i}]`).join(';');
  const mix = `${parts.map((_, i) => `[d${i}]`).join('')}amix=inputs=${parts.length}:normalize=0,apad=whole_dur=${Math.max(total, at)}[out]`;
  const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', ...inputs, '-filter_complex', `${delayed};${mix}`, '-map', '[out]',
    '-ar', '16000', '-ac', '1', '-c:a', 'aac', '-b:a', '32k', file]);
  assert.equal(r.status, 0, String(r.stderr));
  return { file, segments, seconds: seconds(file) };
}

// The guest (or the only user) a stopped host's data folder signed in.
export function onlyUser(dataDir) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  const r = spawnSync('sqlite3', ['-readonly', db, 'select uid from users']);
  assert.equal(r.status, 0, String(r.stderr));
  const users = String(r.stdout).trim().split('\n').filter(Boolean);
  assert.equal(users.length, 1, `one user in ${dataDir}: ${users.join(', ')}`);
  return users[0];
}

// Stores the recording as a finished note of `uid` in the stopped host's data folder. `length`:
// the summary's ("short", "medium", "long"); `local`: the file also stays in the documents folder,
// as on the phone that recorded it (the app plays it from there); `speakers`: each segment's.
// Answers { id, title, summary, seconds }.
export async function seedRecording(dataDir, uid, recording, { length = 'medium', local = true, speakers = null } = {}) {
  const transcript = path.join(path.dirname(recording.file), `transcript-${process.pid}-${Date.now()}.json`);
  const segments = recording.segments.map((s, i) => (speakers ? { ...s, speaker: speakers[i] } : s));
  await fsp.writeFile(transcript, JSON.stringify({ segments }));
  const r = spawnSync(seedRecordingBinary(), ['--data', dataDir, '--uid', uid, '--audio', recording.file, '--transcript', transcript,
    '--length', length, ...(local ? ['--local'] : [])]);
  assert.equal(r.status, 0, `tessivane-seed-recording: ${r.stderr}`);
  return JSON.parse(String(r.stdout).trim().split('\n').pop());
}

// Words as the note page counts them for its choice of the first tab.
export const summaryWords = (markdown) => (markdown.match(/[A-Za-z0-9']+/g) ?? []).length;

// A guest's app (lib/recording_flow.js `session`, with its options) whose notes hold the
// recording as a finished note: the guest signs in, the host stops, the note is stored, and the
// host starts again on the same folder with the page on it and the note on the home list.
// Answers { host, browser, page, note, dataDir }; `seed` are seedRecording's options.
export async function sessionWithRecording(t, recording, { seed = {}, ...options } = {}) {
  const first = await session(t, options);
  await first.host.stop({ keepData: true });
  const dataDir = first.host.dataDir;
  const note = await seedRecording(dataDir, onlyUser(dataDir), recording, seed);
  const host = await startRealHost({ dataDir });
  t.after(() => host.stop());
  const { page } = first;
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await waitForScreen(page, note.title, 30000);
  return { host, browser: first.browser, page, note, dataDir };
}
