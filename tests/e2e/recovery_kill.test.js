// `tessivane` killed with SIGKILL at random moments while it records, pauses, resumes (the next
// segment, as an autosave starts one), stops (merge, note creation, upload) and recovers: after
// every kill the documents folder and the preferences must still hold every recording (each
// second that reached the host before the kill, in a playable file that is a listed session's
// segments, a saved recording, an uploaded note or a file the orphan scan offers), and after every
// restart the app offers each recording once and shows the attention banner while one waits. A
// recording listed in the saved recordings without a note and without a session that the banner
// offers counts as lost (nothing leads the user to it), and so does a recovery that fails.
// Prints the counts of lost, corrupt and duplicated recordings, and the cycles' median and p90.
//
// Bounded: at most TESS_KILL_CYCLES kills (100) within TESS_KILL_BUDGET_MS (360000) of cycles (on
// two busy cores with two other files beside it, 100 kills take about 350 s).
// A cycle is kept short: the host restarts on the same port and the open page reconnects to it,
// waits poll the page on every frame, and what a kill left is copied aside and read while the
// host starts again.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { reconnect, waitForDrop, waitForScreen } from './lib/host_restart.js';
import { freePort, markOnboarded, missingRealHost, startRealHost } from './lib/real_host.js';
import { backendNotes, backendNotesLater, rng, screenText, tapText, testFlags, waitFor } from './lib/recording_flow.js';

const tools = ['ffmpeg', 'ffprobe', 'sqlite3'].filter((t) => spawnSync('which', [t]).status !== 0);
const skip = missingRealHost() ?? missingBrowser() ?? (tools.length ? `missing ${tools.join(', ')}` : null);

const CYCLES = Number(process.env.TESS_KILL_CYCLES ?? 100);
const BUDGET_MS = Number(process.env.TESS_KILL_BUDGET_MS ?? 360000);
// One fragment of the recorder (a second) plus the encoder's priming: what a cut may cost.
const TOLERANCE_S = 1.2;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function readPrefs(dataDir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, 'app', 'shared_preferences.json'), 'utf8'));
  } catch {
    return {};
  }
}
const parse = (v, fallback) => {
  try {
    return typeof v === 'string' ? JSON.parse(v) : (v ?? fallback);
  } catch {
    return fallback;
  }
};
const baseName = (p) => String(p).split('/').pop();

// The sessions store: id → { segments (file names), complete }.
function storedSessions(prefs) {
  const out = new Map();
  for (const id of parse(prefs.recording_session_ids, [])) {
    const s = parse(prefs[`recording_session:${id}`], null);
    if (s) out.set(id, { segments: (s.segment_paths ?? []).map(baseName), complete: !!s.is_complete, startedAt: s.started_at });
  }
  return out;
}
function savedRecords(prefs) {
  return parse(prefs.saved_recordings, []).map((t) => parse(t, {})).filter((r) => r && r.path);
}

// Decodable seconds of each audio file read (whole packets the demuxer reads), or null when it
// cannot be opened at all, by its path, size and time.
const probeCache = new Map();
const probeKey = (file) => {
  try {
    const st = fs.statSync(file);
    return `${file}:${st.size}:${st.mtimeMs}`;
  } catch {
    return null;
  }
};
const probeArgs = (file) => ['-v', 'error', '-count_packets', '-select_streams', 'a:0', '-show_entries',
  'stream=nb_read_packets,sample_rate', '-of', 'json', file];
function packetSeconds(status, stdout) {
  if (status !== 0) return null;
  const s = JSON.parse(String(stdout)).streams?.[0];
  return s ? (Number(s.nb_read_packets ?? 0) * 1024) / Number(s.sample_rate || 16000) : null;
}
// What the data folder holds at one moment: the documents' names, the preferences, the back end's
// notes, and (once `ready` resolves) each audio file's decodable seconds. New and changed audio
// files are copied into `aside` and read there side by side, so that the app may go on (or the
// host start again) and change them meanwhile. The notes are read at once with `notesNow`, else
// by `ready` (a moment later: notes only move forward).
let copies = 0;
function capture(dataDir, aside, { notesNow = false } = {}) {
  const docs = path.join(dataDir, 'documents');
  const files = [];
  const keys = new Map();
  const reads = [];
  for (const f of fs.existsSync(docs) ? fs.readdirSync(docs) : []) {
    if (!f.endsWith('.m4a')) {
      files.push(f);
      continue;
    }
    const key = probeKey(path.join(docs, f));
    if (key === null) continue; // gone since the listing
    if (!probeCache.has(key)) {
      copies += 1;
      const copy = path.join(aside, `${copies}-${f}`);
      try {
        fs.copyFileSync(path.join(docs, f), copy);
      } catch {
        continue;
      }
      reads.push(new Promise((resolve) => {
        execFile('ffprobe', probeArgs(copy), (error, stdout) => {
          probeCache.set(key, packetSeconds(error ? (error.code ?? 1) : 0, stdout));
          fs.rm(copy, { force: true }, resolve);
        });
      }));
    }
    files.push(f);
    keys.set(f, key);
  }
  const view = { files, prefs: readPrefs(dataDir), notes: notesNow ? backendNotes(dataDir) : [] };
  if (!notesNow) reads.push(backendNotesLater(dataDir).then((notes) => { view.notes = notes; }));
  return Object.assign(view, {
    ready: Promise.all(reads),
    seconds: (f) => (keys.has(f) ? probeCache.get(keys.get(f)) : null),
  });
}

// Where each recording of the ledger is held in `view` (a capture), from the files and the
// preferences alone.
function survey(view, ledger) {
  const { files, prefs } = view;
  const sessions = storedSessions(prefs);
  const saved = savedRecords(prefs);
  const notes = new Map(view.notes.map((n) => [n.id ?? baseName(n.path), n]));
  const corrupt = [];
  const result = new Map();
  for (const [id, rec] of ledger) {
    if (!view.known.has(id)) continue;
    const places = [];
    const segFiles = files.filter((f) => f.startsWith(`session_${id}_segment_`) && f.endsWith('.m4a'));
    const segSeconds = segFiles.reduce((sum, f) => sum + (view.seconds(f) ?? 0), 0);
    const session = sessions.get(id);
    if (session && !session.complete) places.push({ kind: 'session', seconds: segSeconds });
    else if (segFiles.length && segSeconds > 0) places.push({ kind: 'found', seconds: segSeconds });
    // A note made from the file but not yet linked to its record (a kill between the two) counts
    // as linked: the next start links it.
    const madeFrom = view.notes.find((n) => baseName(n.input?.local_path ?? '') === rec.merged);
    for (const r of saved.filter((r) => baseName(r.path) === rec.merged)) {
      if (r.noteId) rec.noteIds.add(r.noteId);
      const secs = files.includes(rec.merged) ? view.seconds(rec.merged) : null;
      if (files.includes(rec.merged) && secs === null) corrupt.push(rec.merged);
      if (secs !== null) places.push({ kind: 'saved', seconds: secs, linked: !!(r.noteId || madeFrom) });
    }
    if (!saved.some((r) => baseName(r.path) === rec.merged) && files.includes(rec.merged)) {
      const secs = view.seconds(rec.merged);
      if (secs === null) corrupt.push(rec.merged);
      else places.push({ kind: 'found', seconds: secs });
    }
    const uploaded = [...rec.noteIds].filter((n) => notes.has(n) && notes.get(n).state !== 'ERROR');
    if (!places.length && uploaded.length) places.push({ kind: 'uploaded', seconds: rec.seconds });
    result.set(id, { places, notes: uploaded.length, sessionStored: !!session });
  }
  const linked = new Set([...ledger.values()].flatMap((r) => [...r.noteIds]));
  const stray = [...notes.keys()].filter((n) => !linked.has(n));
  return { result, corrupt, sessions, saved, stray, files };
}

let wav;
describe('recordings survive tessivane killed at random moments', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-tone-'));
    wav = path.join(dir, 'tone.wav');
    const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=5', '-ar', '16000',
      '-ac', '1', '-c:a', 'pcm_s16le', wav]);
    assert.equal(r.status, 0, String(r.stderr));
  });

  test('no recording lost, corrupt or duplicated over the kills', { timeout: BUDGET_MS + 240000 }, async (t) => {
    const seed = Number(process.env.TESS_KILL_SEED ?? Date.now() % 100000);
    const random = rng(seed);
    const dataDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-kill-'));
    const aside = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-kill-read-'));
    const flags = testFlags();
    flags.short_recording_threshold_in_seconds = { value: true, payload: 1 };
    // The cycles make a note every few seconds: the shipped note-creation limits (a handful in ten
    // minutes) would refuse the recordings after the first minute.
    flags['note-creation-rate-limits'] = { value: true, payload: { daily_max_notes: 10000, velocity_max_notes: 100, velocity_window_minutes: 1 } };
    await fsp.mkdir(path.join(dataDir, 'backend'), { recursive: true });
    await fsp.writeFile(path.join(dataDir, 'backend', 'flags.json'), JSON.stringify(flags));
    await fsp.mkdir(path.join(dataDir, 'app'), { recursive: true });
    await fsp.writeFile(path.join(dataDir, 'app', 'shared_preferences.json'), JSON.stringify({ data_protection_consent_agreed: true, onboarding_complete: true }));
    // Every restart is a new launch of the app: it starts past the account-linking introduction too.
    await markOnboarded(dataDir);

    const browser = await launch({ extraArgs: [`--use-file-for-fake-audio-capture=${wav}`] });
    let host = null;
    t.after(async () => {
      await browser.close();
      if (host && host.child.exitCode === null && host.child.signalCode === null) await host.stop({ keepData: true });
      await fsp.rm(aside, { recursive: true, force: true });
      if (!process.env.TESS_E2E_KEEP) await fsp.rm(dataDir, { recursive: true, force: true });
      else console.log(`data kept in ${dataDir}`);
    });
    const page = browser.page;

    // id → { merged (the file a stop or a recovery makes), seconds (the most ever measured),
    // noteIds (notes ever linked to it) }
    const ledger = new Map();
    // The looks at what the folder held are weighed in the order they were taken, each once its
    // audio has been read, while the next steps go on.
    let checks = Promise.resolve();
    const weigh = (check, when, options) => {
      const view = capture(dataDir, aside, options);
      // Only the recordings known when the look was taken are weighed by it.
      view.known = new Set(ledger.keys());
      checks = checks.then(() => view.ready).then(() => check(when, view));
      return view;
    };
    const counts = { lost: new Set(), corrupt: new Set(), duplicates: new Set() };
    const phases = {};
    let stray = 0;
    const emptyDropped = new Set();

    const note = (id) => {
      if (ledger.has(id)) return;
      const s = storedSessions(readPrefs(dataDir)).get(id);
      const started = s ? new Date(s.startedAt).getTime() : NaN;
      ledger.set(id, { merged: `recording_${started}.m4a`, seconds: 0, noteIds: new Set() });
    };
    const learnSessions = () => {
      for (const [id, s] of storedSessions(readPrefs(dataDir))) if (!s.complete) note(id);
    };
    // After a kill: every recording is held somewhere with all its seconds (in `view`, a
    // capture whose audio has been read).
    const checkHeld = (when, view) => {
      const s = survey(view, ledger);
      for (const f of s.corrupt) counts.corrupt.add(f);
      for (const [id, { places, sessionStored }] of s.result) {
        const rec = ledger.get(id);
        const best = Math.max(0, ...places.map((p) => p.seconds));
        // A recording cut off before its first second of audio was ever on disk (every look saw
        // none) holds nothing: the start-up scan drops its session with its empty files.
        if (!places.length && !sessionStored && rec.seconds === 0 && !rec.noteIds.size) {
          if (!emptyDropped.has(id)) console.log(`${when}: recording ${id} held no audio and was dropped`);
          emptyDropped.add(id);
          continue;
        }
        if (!places.length || best + TOLERANCE_S < rec.seconds) {
          counts.lost.add(id);
          console.log(`${when}: recording ${id} (${rec.seconds.toFixed(1)} s) held as ${JSON.stringify(places)}`);
        }
        rec.seconds = Math.max(rec.seconds, best);
      }
      return s;
    };
    // After a restart, once the start-up scan ran: each recording offered at most once, every
    // listed file playable.
    const checkOffered = (when, view) => {
      const s = checkHeld(when, view);
      for (const [id, { places, notes, sessionStored }] of s.result) {
        // Listed without a note and with no session to offer it (the banner counts sessions), a
        // recording is never seen again by the user: as good as lost.
        if (places.length && !sessionStored && places.every((p) => p.kind === 'saved' && !p.linked)) {
          counts.lost.add(id);
          console.log(`${when}: recording ${id} kept only in the saved list`);
        }
        const offered = places.filter((p) => p.kind === 'session' || p.kind === 'saved').length;
        if (offered > 1 || notes > 1) {
          counts.duplicates.add(id);
          console.log(`${when}: recording ${id} offered ${JSON.stringify(places)} with ${notes} notes`);
        }
      }
      const names = s.saved.map((r) => baseName(r.path));
      for (const n of names.filter((n, i) => names.indexOf(n) !== i)) counts.duplicates.add(n);
      for (const [, sess] of s.sessions) {
        for (const f of sess.segments) {
          if (s.files.includes(f) && view.seconds(f) === null) counts.corrupt.add(f);
        }
      }
      stray = s.stray.length;
      return s;
    };

    let signInsLost = 0;
    const signInAsGuest = async () => {
      await waitForScreen(page, 'Continue as Guest', 30000);
      await tapText(page, 'Continue as Guest');
      await waitForScreen(page, 'Are you sure?');
      await tapText(page, 'Continue as Guest');
      await waitForScreen(page, 'Create Your First Summary', 30000);
    };
    // The host restarts on one port and folder, so the open page reconnects to it as a phone's
    // screen shows the app again after a relaunch.
    let port = await freePort();
    const startTimes = [];
    const start = async (first) => {
      const ts = Date.now();
      let reload = first;
      try {
        host = await startRealHost({ dataDir, port });
      } catch (e) {
        // Another program took the port meanwhile: the page opens the host's new address.
        if (first || !/cannot listen/.test(e.message)) throw e;
        port = await freePort();
        host = await startRealHost({ dataDir, port });
        reload = true;
      }
      if (reload) {
        await page.goto(host.url);
        await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
        if (first) await signInAsGuest();
      } else {
        const th = Date.now();
        await reconnect(page);
        startTimes.push(`host ${th - ts} page ${Date.now() - th}`);
      }
      const shown = await waitForScreen(page, /Create Your First Summary|^Record(ing)?$|Continue as Guest/m, 30000);
      if (!first && shown.includes('Continue as Guest')) {
        // The sign-in did not survive the kill (the account layer's session, not the recordings):
        // counted and printed; the local recordings must still be offered to the next user.
        signInsLost += 1;
        await signInAsGuest();
      }
    };
    const kill = async () => {
      const exited = new Promise((r) => host.child.once('exit', r));
      host.child.kill('SIGKILL');
      await exited;
      await waitForDrop(page);
    };
    // Starts a recording and answers its session's id once the session is stored and its first
    // segment is under way.
    const record = async () => {
      const before = new Set(storedSessions(readPrefs(dataDir)).keys());
      const bar = page.locator('#app-screen').getByText('Recording', { exact: true });
      await tapText(page, (await bar.count()) > 0 ? 'Recording' : 'Record');
      // The first recording asks for the microphone: the device's own prompt, outside the app.
      const shown = await waitForScreen(page, /^Allow$|^Pause$/m, 15000, 'body');
      if (!/^Pause$/m.test(shown)) {
        await page.getByText('Allow', { exact: true }).click();
        await waitForScreen(page, /^Pause$/m);
      }
      const id = await waitFor(() => [...storedSessions(readPrefs(dataDir))].find(([k, s]) => !s.complete && !before.has(k))?.[0],
        'the session', 10000, 20);
      learnSessions();
      return id;
    };
    const pauseRecording = async () => {
      await tapText(page, 'Pause');
      await waitForScreen(page, /^Resume$/m, 10000);
    };
    // The sheet rises before its buttons take taps: wait until "Summarize" stands still.
    const tapWhenStill = async (text) => {
      const target = page.locator('#app-screen').getByText(text, { exact: true }).last();
      await target.waitFor({ timeout: 10000 });
      let last = null;
      await waitFor(async () => {
        const box = await target.boundingBox();
        const still = box && last && box.x === last.x && box.y === last.y;
        last = box;
        return still;
      }, `${text} standing still`, 10000, 40);
      await target.click();
    };
    // Where the stop of `id` had got to when the kill came, from what the kill left.
    const stopReached = (id, { prefs, notes }) => {
      const session = storedSessions(prefs).get(id);
      const merged = ledger.get(id).merged;
      if ((session && !session.complete) || !savedRecords(prefs).some((r) => baseName(r.path) === merged)) return 'merge';
      const note = notes.find((n) => n.input?.local_path === merged);
      if (!note) return 'note creation';
      return note.input?.external_path ? 'done' : 'upload';
    };
    // The banner is on screen whenever a session waits.
    // A session cut off before any audio is dropped by the start-up scan instead: the sessions are
    // read again until the banner shows or none waits.
    const bannerWhenWaiting = async () => {
      const waitingNow = () => {
        const prefs = readPrefs(dataDir);
        const unlinked = new Set(savedRecords(prefs).filter((r) => !r.noteId).map((r) => baseName(r.path)));
        // An unfinished session, or a complete one whose listed file has no note yet.
        return [...storedSessions(prefs).values()].filter((x) => (!x.complete && x.segments.length) ||
          (x.complete && unlinked.has(`recording_${new Date(x.startedAt).getTime()}.m4a`))).length;
      };
      if (!waitingNow()) return false;
      const until = Date.now() + 20000;
      for (;;) {
        if (/needs? attention/.test(await screenText(page))) return true;
        if (!waitingNow()) return false;
        if (Date.now() > until) break;
        await sleep(200);
      }
      await waitForScreen(page, /needs? attention/, 1000);
      return true;
    };

    const began = Date.now();
    await start(true);
    let kills = 0;
    const cycles = [];
    let stepsLate = 0;
    const stops = {};
    while (kills < CYCLES && Date.now() - began < BUDGET_MS) {
      const t0 = Date.now();
      const roll = random();
      const waiting = kills > 0 && (await screenText(page)).match(/needs? attention/);
      let phase = roll < 0.25 ? 'recording' : roll < 0.4 ? 'pausing' : roll < 0.55 ? 'resuming' : roll < 0.8 ? 'stop' : 'recover';
      if (phase === 'recover' && !waiting) phase = 'stop';
      phases[phase] = (phases[phase] ?? 0) + 1;
      let stopping = null;
      // The kill comes at a random moment of each step's window; the windows cover the step's work.
      try {
        if (phase === 'recording') {
          await record();
          await sleep(random() * 1500);
        } else if (phase === 'pausing') {
          await record();
          await sleep(200 + random() * 700);
          await tapText(page, 'Pause');
          await sleep(random() * 600);
        } else if (phase === 'resuming') {
          // A resume starts the session's next segment, as an autosave does.
          await record();
          await sleep(200 + random() * 500);
          await pauseRecording();
          await tapText(page, 'Resume');
          await sleep(random() * 1000);
        } else if (phase === 'stop') {
          const id = await record();
          // Past the short-recording threshold (a second), so that the stop asks nothing.
          await waitForScreen(page, /00:0[1-9]/, 10000);
          await sleep(random() * 300);
          await pauseRecording();
          weigh(checkHeld, 'before stop');
          await tapText(page, 'Summarize');
          stopping = id;
          // The stop merges the segments into a saved recording, then creates the note and
          // uploads, each in a fraction of a second: the kill aims at the merge, at the note and
          // its upload, or at what comes after, and comes at a random moment of it.
          const aim = random();
          const saved = () => savedRecords(readPrefs(dataDir)).find((r) => baseName(r.path) === ledger.get(id).merged);
          if (aim < 0.3) {
            await sleep(random() * 300);
          } else if (aim < 0.8) {
            await waitFor(() => saved(), 'the saved recording', 5000, 5);
            await sleep(random() * 150);
          } else {
            await waitFor(() => saved()?.noteId, 'the note', 5000, 5);
            await sleep(random() * 400);
          }
        } else {
          await tapText(page, (await screenText(page)).match(/[^\n]*needs? attention/)[0]);
          await tapWhenStill('Summarize');
          // A recovery that fails (a segment it cannot use) leaves the recording stuck: lost.
          const until = Date.now() + random() * 1200;
          while (Date.now() < until) {
            if ((await screenText(page)).includes('Recovery failed')) {
              counts.lost.add(`recovery-${kills}`);
              console.log(`cycle ${kills} (recover): Recovery failed`);
              break;
            }
            await sleep(50);
          }
        }
      } catch (e) {
        // A step that did not come in time is still a moment to kill at.
        stepsLate += 1;
        console.log(`cycle ${kills} (${phase}): ${e.message.split('\n')[0]}`);
        if (process.env.TESS_E2E_VERBOSE) {
          await screenshot(page, `recovery-kill-late-${kills}.png`);
          console.log(await screenText(page));
        }
      }
      const t1 = Date.now();
      await kill();
      kills += 1;
      learnSessions();
      // What the kill left is taken aside and read while the host starts again.
      const left = weigh(checkHeld, `kill ${kills} (${phase})`, { notesNow: true });
      if (stopping) {
        const reached = stopReached(stopping, left);
        stops[reached] = (stops[reached] ?? 0) + 1;
      }
      const t2 = Date.now();
      await start(false);
      const t3 = Date.now();
      // Once the banner shows, the start-up scan has read the sessions.
      await bannerWhenWaiting();
      weigh(checkOffered, `restart ${kills}`);
      const t4 = Date.now();
      cycles.push(t4 - t0);
      if (process.env.TESS_E2E_VERBOSE) console.log(`${phase}: act ${t1 - t0} kill+check ${t2 - t1} start ${t3 - t2} (${startTimes.pop()}) settle ${t4 - t3}`);
    }

    await screenshot(page, 'recovery-kill-final.png');
    // The last restart's start-up work has had its time before the last look.
    await sleep(1000);
    weigh(checkOffered, 'final');
    await checks;
    if (await bannerWhenWaiting()) {
      // What waits is shown to the user: the sheet lists the interrupted recordings.
      await tapText(page, (await screenText(page)).match(/[^\n]*needs? attention/)[0]);
      await waitForScreen(page, 'Summarize', 10000);
      await sleep(700);
      await screenshot(page, 'recovery-kill-sheet.png');
    }
    const sorted = [...cycles].sort((a, b) => a - b);
    const at = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
    const seconds = [...ledger.values()].reduce((a, r) => a + r.seconds, 0);
    console.log(`kills: ${kills} in ${((Date.now() - began) / 1000).toFixed(0)} s (seed ${seed}; ${JSON.stringify(phases)}; ` +
      `stops killed at ${JSON.stringify(stops)}); cycle median ${at(0.5)} ms, p90 ${at(0.9)} ms; ` +
      `recordings: ${ledger.size} (${seconds.toFixed(0)} s of audio; ${emptyDropped.size} cut off before any audio)`);
    console.log(`lost: ${counts.lost.size}, corrupt: ${counts.corrupt.size}, duplicates: ${counts.duplicates.size}` +
      ` (notes left unlinked by a kill: ${stray}; sign-ins lost by a kill: ${signInsLost})`);
    assert.ok(kills >= Math.min(CYCLES, 10), `only ${kills} kills`);
    // The kills must have met recordings: a run whose steps kept failing proves nothing.
    assert.ok(stepsLate <= kills / 4, `${stepsLate} of ${kills} steps did not come in time`);
    assert.ok(ledger.size > 0, 'no recording was made');
    assert.deepEqual([counts.lost.size, counts.corrupt.size, counts.duplicates.size], [0, 0, 0]);
  });
});
