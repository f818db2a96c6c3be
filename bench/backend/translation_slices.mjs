// A long note's translation against a back end program: a guest's typed note of N sentences (an
// hour's meeting is about 1,000) is translated into a language, and beside it the same guest's
// one-line note. Prints, for each, the time the call took to answer (and its status), the time to
// the first part stored in the note and to the whole translation.
//
//   node bench/backend/translation_slices.mjs BACKEND_BIN [--sentences 1000] [--language fr]
//        [--cores 13,14] [--max-seconds 1500]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const args = process.argv.slice(2);
const bin = args[0];
const option = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i > 0 ? args[i + 1] : dflt;
};
const sentences = Number(option('sentences', '1000'));
const language = option('language', 'fr');
const cores = option('cores', '');
const maxSeconds = Number(option('max-seconds', '1500'));
if (!bin) {
  console.error('usage: translation_slices.mjs BACKEND_BIN [--sentences N] [--language L] [--cores A,B] [--max-seconds S]');
  process.exit(2);
}

const freePort = () => new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-translation-bench-'));
const port = await freePort();
const url = `http://127.0.0.1:${port}`;
const command = cores ? ['taskset', ['-c', cores, bin, '--data', data, '--port', String(port)]] : [bin, ['--data', data, '--port', String(port)]];
const backend = spawn(command[0], command[1], { stdio: ['ignore', 'ignore', 'pipe'] });
backend.stderr.on('data', () => {});
const stop = () => {
  try { backend.kill('SIGTERM'); } catch { /* gone */ }
};
process.on('exit', stop);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => { stop(); process.exit(1); });

async function post(route, body, token) {
  const r = await fetch(`${url}${route}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  const text = await r.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: r.status, json, text };
}
function stored(id) {
  const r = spawnSync('sqlite3', [path.join(data, 'backend.sqlite3'), `select data from documents where path='notes/${id}'`], { encoding: 'utf8' });
  return r.stdout.trim() ? JSON.parse(r.stdout) : null;
}
async function until(what, test, seconds) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(250);
  }
}

for (let i = 0; ; i += 1) {
  try {
    if ((await fetch(`${url}/health`)).ok) break;
  } catch { /* not yet */ }
  if (i > 600) throw new Error('the back end did not start');
  await sleep(100);
}
const token = (await post('/auth/anonymous', {})).json.idToken;
const topics = ['the budget', 'the launch', 'the venue', 'the survey', 'the dashboard', 'the hiring plan', 'the release notes'];
const people = ['Anna', 'Ben', 'Sarah', 'Tom', 'Priya'];
const text = Array.from({ length: sentences }, (_, i) =>
  `${people[i % people.length]} said that ${topics[i % topics.length]} needs another review before meeting ${i + 1}.`).join(' ');
async function note(content) {
  const r = await post('/functions/createNote', { data: { type: 'text', content, lang: 'en', noteTitle: 'Bench' } }, token);
  const id = r.json.result.noteId;
  await until('the note processed', () => stored(id)?.state === 'COMPLETED', 300);
  return id;
}
const longId = await note(text);
const shortId = await note('Thanks everyone for joining the call this morning.');

const translation = (id) => stored(id)?.outputs?.TRANSCRIPT?.data ?? {};
const hasPart = (id) => (translation(id).translated_segments ?? []).some((s) => s.text);
const whole = (id) => translation(id).translated_language === language && !translation(id).translation_progress && hasPart(id);
function ask(id) {
  const began = Date.now();
  const out = { answered: null, status: null, first: null, whole: null };
  out.call = post('/functions/translateTranscript', { data: { noteId: id, language } }, token).then((r) => {
    out.answered = (Date.now() - began) / 1000;
    out.status = r.status === 200 && r.json?.result?.success ? 'ok' : `${r.status} ${r.json?.error?.message ?? r.text.slice(0, 80)}`;
  });
  out.watch = (async () => {
    const end = began + maxSeconds * 1000;
    while (Date.now() < end && out.whole === null) {
      if (out.first === null && hasPart(id)) out.first = (Date.now() - began) / 1000;
      if (whole(id)) out.whole = (Date.now() - began) / 1000;
      await sleep(250);
    }
  })();
  return out;
}
const fmt = (v) => (v === null ? 'never' : `${v.toFixed(1)} s`);
const long = ask(longId);
await sleep(2000);
const short = ask(shortId);
await Promise.all([short.call, short.watch]);
console.log(`one line (asked 2 s after the long one): answered ${fmt(short.answered)} (${short.status}), stored ${fmt(short.whole)}`);
await Promise.all([long.call, long.watch]);
const translatorsLeft = spawnSync('pgrep', ['-f', `tessivane-translator`], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean).length;
console.log(`${sentences} sentences into ${language}: answered ${fmt(long.answered)} (${long.status}), first part ${fmt(long.first)}, `
  + `whole ${fmt(long.whole)} (waited at most ${maxSeconds} s)`);
console.log(`chars ${text.length}, translator processes on the machine at the end: ${translatorsLeft}`);
stop();
fs.rmSync(data, { recursive: true, force: true });
process.exit(0);
