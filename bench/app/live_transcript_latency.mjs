// Live transcript latency: from the end of a spoken phrase in the microphone's sound to its final
// segment on the recording screen, through the real host, the back end's streaming recogniser
// and the device page in headless Chromium. Prints the median and the 95th percentile.
// Usage: TESSIVANE_BIN=<tessivane> node bench/app/live_transcript_latency.mjs [phrases (30)]
//
// The microphone plays a sound made of phrases with 6 s of quiet after each (Chromium's fake
// capture loops it). The page finds each phrase's end in the microphone frames it sends the host
// (the last loud 100 ms frame before a second of quiet) and notes when each new final line of the
// live transcript appears. A phrase's latency is the time from the frame that holds its end leaving
// the page (up to 100 ms after the sound) to the first final line shown after it, before the next
// phrase ends; the clock is the page's own.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { clock, session, startRecording, useVoice, waitFor, waitForText } from '../../tests/e2e/lib/recording_flow.js';

const RATE = 16000;
const GAP_S = 6;
const PHRASES = [
  'Hello world.', 'This is a test recording.', 'Good morning everyone.', 'The meeting starts at ten.',
  'Please send the report.', 'We talked about the budget.',
];
// Phrases to measure: the recogniser may show several final lines for one phrase, so the run goes
// on until this many phrase windows (a phrase's end to the next one's) are over; 30 are enough for
// a 95th percentile.
const wanted = Number(process.argv[2] ?? 30);

// The voice the phrases are said in: Piper's en_US-john-medium (a neural voice, close to a person's)
// where Piper (scripts/bench installs it in .tools/piper) and the voice (rhasspy/piper-voices in
// the hub's cache) are there, else espeak-ng's, which the neural model hears far worse than a
// person (a word error of about 0.4 on these phrases, against 0.05 in Piper's voice).
function piperVoice() {
  const program = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../.tools/piper/bin/piper');
  const hub = process.env.HF_HUB_CACHE
    || path.join(process.env.HF_HOME || path.join(os.homedir(), '.cache', 'huggingface'), 'hub');
  const snapshots = path.join(hub, 'models--rhasspy--piper-voices', 'snapshots');
  if (!fs.existsSync(program) || !fs.existsSync(snapshots)) return null;
  for (const snapshot of fs.readdirSync(snapshots)) {
    const model = path.join(snapshots, snapshot, 'en/en_US/john/medium/en_US-john-medium.onnx');
    if (fs.existsSync(model) && fs.existsSync(`${model}.json`)) return { program, model };
  }
  return null;
}

// The phrases as one 16 kHz mono WAV; answers its file, its length, where each phrase ends and
// the voice.
function phraseSound(dir) {
  const parts = [];
  const ends = [];
  const piper = process.env.LIVE_VOICE === 'espeak-ng' ? null : piperVoice();
  let at = 0;
  for (const [i, phrase] of PHRASES.entries()) {
    const raw = path.join(dir, `p${i}.wav`);
    const pcm = path.join(dir, `p${i}.pcm`);
    if (piper) {
      const r = spawnSync(piper.program, ['--model', piper.model, '--output_file', raw], { input: phrase });
      if (r.status !== 0) throw new Error(`piper failed: ${r.stderr}`);
    } else if (spawnSync('espeak-ng', ['-s', '150', '-w', raw, phrase]).status !== 0) {
      throw new Error('espeak-ng failed');
    }
    const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', '-i', raw, '-ar', String(RATE), '-ac', '1', '-f', 's16le', pcm]);
    if (r.status !== 0) throw new Error(String(r.stderr));
    const speech = fs.readFileSync(pcm);
    parts.push(speech, Buffer.alloc(Math.round(GAP_S * RATE) * 2));
    at += speech.length / 2 / RATE;
    ends.push(at);
    at += GAP_S;
  }
  const data = Buffer.concat(parts);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  const file = path.join(dir, 'phrases.wav');
  fs.writeFileSync(file, Buffer.concat([header, data]));
  return { file, length: at, ends, voice: piper ? "Piper's en_US-john-medium" : "espeak-ng's" };
}

// In the page: when each new final line of the live transcript showed.
function observeTranscript() {
  window.__latency = { lines: [], seen: new Set(), armed: false };
  const scan = () => {
    const L = window.__latency;
    const screen = document.querySelector('#app-screen');
    if (!screen) return;
    for (const n of screen.querySelectorAll('[data-type="text"]')) {
      const text = n.textContent.trim();
      // A final line of the panel reads "Speaker N: …" under its start time; the words still being
      // heard read the same, in italics and without a time, and are not final.
      if (!/^Speaker \d+: \S/.test(text) || getComputedStyle(n).fontStyle === 'italic') continue;
      const first = n.parentElement?.querySelector('[data-type="text"]');
      const time = first && first !== n ? first.textContent.trim() : '';
      // The looped sound says the same phrase again: its start time tells the lines apart.
      const key = `${time} ${text}`;
      if (L.seen.has(key)) continue;
      L.seen.add(key);
      if (L.armed) L.lines.push({ at: Date.now(), text });
    }
  };
  new MutationObserver(scan).observe(document, { subtree: true, childList: true, characterData: true });
  window.__armLatency = () => { scan(); window.__latency.armed = true; };
}

// In the page: when each phrase ended in the microphone's sound, read from the frames themselves
// (Chromium's fake capture need not start at the sound's start nor loop it to the sample): the time
// the frame holding a phrase's last loud 100 ms left the page, once a second of quiet followed it.
// Only phrases that end after the latency is armed count.
function clockFrames() {
  const conn = window.tessivane.conn;
  const send = conn.stream.bind(conn);
  const L = window.__latency;
  L.ends = [];
  L.lastLoud = null;
  L.quiet = 0;
  conn.stream = (channel, event) => {
    if (channel === 'tessivane/microphone' && typeof event?.pcm === 'string') {
      const bytes = atob(event.pcm);
      const n = bytes.length >> 1;
      let sum = 0;
      for (let i = 0; i < n; i++) {
        let v = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
        if (v >= 32768) v -= 65536;
        sum += v * v;
      }
      const rms = n ? Math.sqrt(sum / n) : 0;
      const result = send(channel, event);
      if (rms > 100) {
        L.lastLoud = Date.now();
        L.quiet = 0;
      } else if (L.lastLoud !== null && ++L.quiet === 10) {
        if (L.armed) L.ends.push(L.lastLoud);
        L.lastLoud = null;
      }
      return result;
    }
    return send(channel, event);
  };
}

// The words of a text as the word error compares them: lower case, without punctuation, numbers
// written out (the neural model writes "10" for "ten").
const NUMBERS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten', 'eleven', 'twelve'];
function words(text) {
  return text.toLowerCase().replace(/[^a-z0-9' ]+/g, ' ').split(/\s+/).filter(Boolean)
    .map((w) => (/^\d+$/.test(w) && Number(w) < NUMBERS.length ? NUMBERS[Number(w)] : w));
}

// The least substitutions, insertions and deletions that make `hyp` of `ref`.
function edits(ref, hyp) {
  let row = Array.from({ length: hyp.length + 1 }, (_, j) => j);
  for (let i = 1; i <= ref.length; i++) {
    const next = [i];
    for (let j = 1; j <= hyp.length; j++) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (ref[i - 1] === hyp[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[hyp.length];
}

// The live text's word error over the phrases whose windows are over: the final lines shown from
// the first measured phrase's end to the last one's, against the phrases said before each of those
// ends (the looped sound may start at any phrase: the one that fits best is taken as the first).
function wordError(lines, ends) {
  if (ends.length < 2) return { error: NaN, words: 0 };
  const from = ends[0].sent;
  const to = ends[ends.length - 1].sent;
  const hyp = lines.filter((l) => l.at >= from && l.at < to).flatMap((l) => words(l.text.replace(/^Speaker \d+:\s*/, '')));
  let best = null;
  for (let first = 0; first < PHRASES.length; first++) {
    const ref = ends.slice(0, -1).flatMap((_, i) => words(PHRASES[(first + i) % PHRASES.length]));
    const e = edits(ref, hyp);
    if (!best || e / ref.length < best.error) best = { error: e / ref.length, words: ref.length };
  }
  return best;
}

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
try {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-latency-'));
  const sound = phraseSound(dir);
  useVoice(sound.file);
  const { page } = await session(t, { beforeGoto: (p) => p.addInitScript(observeTranscript) });
  await page.evaluate(clockFrames);
  await startRecording(page);
  await waitForText(page, 'Live Transcription');
  await page.evaluate(() => window.__armLatency());
  await page.locator('#app-screen .toggle').first().click();
  // Over when the phrase after the last measured one has ended.
  await waitFor(async () => ((await page.evaluate(() => window.__latency.ends.length)) > wanted ? true : null),
    `${wanted} phrases`, (((wanted + 2) * sound.length) / PHRASES.length + 60) * 1000, 500);
  const { lines, ends: endTimes } = await page.evaluate(() => window.__latency);
  console.log(`recording clock at the end: ${await clock(page)} s; the phrases in ${sound.voice} voice`);
  const ends = endTimes.map((sent) => ({ sent }));
  // Each phrase whose window (up to the next phrase's end) is over counts: a phrase without a final
  // line in its window is a miss, counted as later than any target. The last phrase's window is
  // still open unless its line came.
  const latencies = [];
  let missed = 0;
  for (const [i, end] of ends.entries()) {
    const next = ends[i + 1]?.sent ?? Infinity;
    const line = lines.find((l) => l.at >= end.sent && l.at < next);
    if (!line) {
      if (next !== Infinity) {
        missed += 1;
        latencies.push(Infinity);
        if (process.env.LATENCY_VERBOSE) console.log(`  no final line after phrase ${i + 1} before the next phrase ended`);
      }
      continue;
    }
    latencies.push((line.at - end.sent) / 1000);
    if (process.env.LATENCY_VERBOSE) {
      console.log(`  ${((line.at - end.sent) / 1000).toFixed(2)} s after phrase ${i + 1}: "${line.text}"`);
    }
  }
  const sorted = latencies.map((s) => s * 1000).sort((a, b) => a - b);
  const show = (ms) => (Number.isFinite(ms) ? `${ms.toFixed(0)} ms` : 'none');
  const p95 = percentile(sorted, 95);
  console.log(`live transcript latency over ${sorted.length} phrases (phrase end to its first final line on screen; `
    + `${missed} without a final line before the next phrase ended):`);
  console.log(`  median ${show(percentile(sorted, 50))}   p95 ${show(p95)}   min ${show(sorted[0])}   `
    + `max ${show(sorted[sorted.length - 1])}   target p95 <= 1500 ms: ${p95 <= 1500 && sorted.length >= 20 ? 'met' : 'MISSED'}`
    + `${sorted.length < 20 ? ' (fewer than 20 phrases: no p95)' : ''}`);
  const wer = wordError(lines, ends);
  console.log(`  live text word error ${Number.isFinite(wer.error) ? wer.error.toFixed(3) : 'none'} over ${wer.words} words `
    + `(reference: the phrases said)`);
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
