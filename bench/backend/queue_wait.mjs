// How long a user's recording waits behind other users' long files: two signed-in accounts each
// send a WAV of noise at 100 Hz (2.8 MB: 3.9 hours once resampled to 16 kHz), then a third user
// sends a 6-second recording (with --long: six minutes of speech, past the short recordings'
// bound, so it goes to the workers that take any job); prints the seconds each note waited for
// its transcription to start and took to end, and how it ended.
//
//   node bench/backend/queue_wait.mjs [--long] [--limit=SECONDS] [tessivane-backend] [whisper model]
//
// The back end defaults to the release build's; the model to openai/whisper-base. Run it with the
// back end of another build (an earlier version's) to set the figures side by side. --limit ends
// the run after that many seconds (default 3600) and says which notes had not ended.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const flags = process.argv.slice(2).filter((a) => a.startsWith('--'));
const args = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const long = flags.includes('--long');
const limitFlag = flags.find((f) => f.startsWith('--limit='));
const limitSeconds = limitFlag ? Number(limitFlag.slice('--limit='.length)) : 3600;
const backend = args[0] || join(root, 'build/release/backend/tessivane-backend');
const model = args[1] || 'openai/whisper-base';
const dir = mkdtempSync(join(tmpdir(), 'tess-queue-wait-'));

function wav(samples, rate) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(v, i * 2));
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + data.length, 4); h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34);
  h.write('data', 36); h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

// 2.8 MB of 16-bit noise at 100 Hz, two seconds of every three loud (heard as stretches to
// transcribe).
let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff) * 2 - 1;
const noise = [];
for (let i = 0; i < 1_400_000; ++i) noise.push(i % 300 < 200 ? Math.round(8000 * random()) : 0);
const noiseWav = wav(noise, 100);
const speechFile = join(dir, 'speech.wav');
const opening = 'Good morning everyone. The marketing budget for the spring campaign is almost spent. Please send it to finance by Friday.';
// Six minutes of a meeting's talk: each sentence once in every round, the rounds in other orders.
const sentences = [
  'The design review moved to Thursday afternoon because the lab is booked on Wednesday.',
  'Maria will call the supplier about the late shipment of the blue cases.',
  'We counted four hundred and twelve sign-ups in the first week of the trial.',
  'The new office on the harbour opens in March, with room for thirty people.',
  'Please keep the customer names out of the shared slides.',
  'The printer on the second floor still jams when it prints on both sides.',
  'Our train leaves at seven, so the workshop has to end by half past six.',
  'Daniel asked whether the survey can be sent in Spanish as well.',
  'The budget for travel is frozen until the audit is finished.',
  'Next quarter we test the app with two schools and one hospital.',
  'The server move is planned for the long weekend in May.',
  'Everyone should read the safety notes before the site visit.',
];
let talk = opening;
for (let round = 0; round < 7; ++round)
  for (let i = 0; i < sentences.length; ++i) talk += ' ' + sentences[(i * (round + 1) + round) % sentences.length];
execFileSync('espeak-ng', ['-v', 'en-us', '-s', '150', '-w', speechFile, long ? talk : opening]);
const speechWav = readFileSync(speechFile);
const speechSeconds = (speechWav.length - 44) / 2 / speechWav.readUInt32LE(24);
if (long && speechSeconds <= 300) throw new Error(`the long recording is ${speechSeconds.toFixed(0)} s, not past 5 minutes`);

const child = spawn(backend, ['--data', join(dir, 'data'), '--whisper-model', model], { stdio: ['ignore', 'pipe', 'inherit'] });
const port = await new Promise((resolve, reject) => {
  let line = '';
  child.stdout.on('data', (d) => {
    line += d;
    const nl = line.indexOf('\n');
    if (nl >= 0) resolve(Number(line.slice(0, nl).split(':').pop()));
  });
  child.on('exit', (code) => reject(new Error(`the back end ended (${code})`)));
});
const base = `http://127.0.0.1:${port}`;

async function post(path, body, token) {
  const r = await fetch(base + path, {
    method: 'POST', body: JSON.stringify(body),
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
  });
  return r.json();
}
const call = async (name, data, token) => (await post(`/functions/${name}`, { data }, token)).result;
async function account(email) {
  const identity = await post('/auth/test-identity/google.com/token', { email, name: 'Test' });
  return (await post('/auth/sign-in', { credential: { providerId: 'google.com', idToken: identity.idToken } })).idToken;
}

// A recording note, its file sent by the multipart protocol as the app sends it.
async function upload(token, bytes) {
  const { noteId } = await call('createNote', { type: 'audio_recording', localPath: '/docs/r.wav', isRecording: true }, token);
  const started = await call('initiateR2MultipartUpload',
    { noteId, fileName: 'r.wav', contentType: 'audio/wav', fileSize: bytes.length, isYoutubeUpload: false }, token);
  const parts = [];
  for (const p of started.parts) {
    const url = new URL(p.uploadUrl);
    const offset = (p.partNumber - 1) * started.partSize;
    const r = await fetch(base + url.pathname + url.search, { method: 'PUT', body: bytes.subarray(offset, offset + started.partSize) });
    parts.push({ partNumber: p.partNumber, etag: r.headers.get('etag') });
  }
  await call('completeR2MultipartUpload', { noteId, r2Path: started.r2Path, uploadId: started.uploadId, parts,
    fileSize: bytes.length, contentType: 'audio/wav', isYoutubeUpload: false }, token);
  return noteId;
}
const note = async (id, token) => (await post('/db/velmoro/get', { path: `notes/${id}` }, token)).data || {};

const t0 = Date.now();
const notes = [];
for (const email of ['first@example.com', 'second@example.com']) {
  const token = await account(email);
  notes.push({ who: `${email}'s 3.9 h noise`, token, id: await upload(token, noiseWav), at: Date.now() });
}
await new Promise((r) => setTimeout(r, 2000));
const third = (await post('/auth/anonymous', {})).idToken;
notes.push({ who: `a third user's ${speechSeconds.toFixed(0)} s recording`, token: third, id: await upload(third, speechWav), at: Date.now() });
const ended = new Map();
const since = (n) => ((Date.now() - n.at) / 1000).toFixed(1);
while (ended.size < notes.length && Date.now() - t0 < limitSeconds * 1000) {
  for (const n of notes) {
    if (ended.has(n.id)) continue;
    const d = await note(n.id, n.token);
    // Its transcription has started once a worker took it (its transcript "PROCESSING").
    if (!n.started && d.outputs?.TRANSCRIPT?.state) {
      n.started = since(n);
      console.log(`${n.who}: transcription started after ${n.started} s`);
    }
    if (d.state === 'COMPLETED' || d.state === 'ERROR') {
      ended.set(n.id, true);
      const words = (d.outputs?.TRANSCRIPT?.data?.segments || []).map((s) => s.text).join(' ').split(/\s+/).filter(Boolean).length;
      console.log(`${n.who}: ${d.state}${d.processing_error_type ? ` (${d.processing_error_type})` : ''} after ${since(n)} s` +
        (d.state === 'COMPLETED' ? `, ${words} words` : ''));
    }
  }
  await new Promise((r) => setTimeout(r, 250));
}
for (const n of notes)
  if (!ended.has(n.id))
    console.log(`${n.who}: not ended when the run stopped after ${since(n)} s (${n.started ? `started after ${n.started} s` : 'never started'})`);
// A back end stops once its running jobs end: one still transcribing noise is killed.
const exited = new Promise((r) => child.on('exit', r));
child.kill('SIGTERM');
const stopped = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
if (!stopped) {
  child.kill('SIGKILL');
  await exited;
}
rmSync(dir, { recursive: true, force: true });
