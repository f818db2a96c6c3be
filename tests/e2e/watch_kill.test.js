// The watch's transfers under kills: 30 recordings made on the watch (through its panel socket,
// fed a tone), while the watch program and the phone's host are killed with SIGKILL at random
// moments (mid-recording, just after a stop, while a transfer is on its way) and started again.
// Afterwards every recording must have ended as exactly one note on the phone or still be waiting
// (in the watch's queue, or stored on the phone for the app's scan): none lost, none doubled.
//
// Bounded: TESS_WATCH_KILL_TRANSFERS recordings (30) within TESS_WATCH_KILL_BUDGET_MS (240000).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import { killWatchProgram } from './lib/children.js';
import { reconnect, waitForDrop } from './lib/host_restart.js';
import { freePort, startRealHost } from './lib/real_host.js';
import { QUICK_NOTES, backendNotes, rng, session, skip, waitFor } from './lib/recording_flow.js';

const TRANSFERS = Number(process.env.TESS_WATCH_KILL_TRANSFERS ?? 30);
const BUDGET_MS = Number(process.env.TESS_WATCH_KILL_BUDGET_MS ?? 240000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


// 100 ms of a 440 Hz tone, 16 kHz mono 16-bit, base64.
function toneFrame() {
  const samples = Buffer.alloc(1600 * 2);
  for (let i = 0; i < 1600; i += 1) samples.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), i * 2);
  return samples.toString('base64');
}
const TONE = toneFrame();

const readJson = (file, fallback) => {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return fallback;
  }
};

// The watch's queue as stored: id → status.
function watchQueue(dataDir) {
  const defaults = readJson(path.join(dataDir, 'watch', 'defaults.json'), {});
  let list = [];
  try {
    list = JSON.parse(defaults.watch_recordings ?? '[]');
  } catch {
    list = [];
  }
  return new Map(list.filter((r) => r && typeof r.id === 'string').map((r) => [r.id, r.transferStatus]));
}
function processedIds(dataDir) {
  const prefs = readJson(path.join(dataDir, 'app', 'shared_preferences.json'), {});
  try {
    return new Set(Object.keys(JSON.parse(prefs.processed_watch_recordings_v2 ?? '{}')));
  } catch {
    return new Set();
  }
}
function storedOnPhone(dataDir) {
  const dir = path.join(dataDir, 'documents');
  if (!fs.existsSync(dir)) return new Set();
  return new Set(fs.readdirSync(dir).map((f) => /^watch_([0-9A-Fa-f-]+)_\d+_/.exec(f)?.[1]).filter(Boolean));
}
function watchPid(dataDir) {
  return Number(readJson(path.join(dataDir, 'watch', 'wristova.pid'), 0));
}

// The watch's panel socket, as the device page opens it.
class WatchClient {
  constructor(address) {
    this.ws = new WebSocket(`ws://127.0.0.1:${address.port}/ws?token=${address.token}`);
    this.screen = null;
    this.seen = new Set();
    this.ws.on('message', (data) => {
      const m = JSON.parse(String(data));
      if (m.type !== 'screen') return;
      this.screen = m.screen;
      for (const row of m.screen?.queue?.rows ?? []) this.seen.add(row.id);
    });
    this.open = new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    });
  }
  send(m) {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify(m));
  }
  state() {
    return this.screen?.recording?.state ?? null;
  }
  close() {
    this.ws.terminate();
  }
}

describe('the watch under kills', { skip: skip ?? false }, () => {
  test(`${TRANSFERS} watch recordings with the watch and the phone killed at random: none lost or doubled`, { timeout: BUDGET_MS + 180000 }, async (t) => {
    const seed = Number(process.env.TESS_KILL_SEED ?? Date.now() % 100000);
    const random = rng(seed);
    console.log(`seed ${seed}`);
    const port = await freePort();
    const first = await session(t, { flags: QUICK_NOTES, port });
    const { page } = first;
    let host = first.host;
    const dataDir = host.dataDir;
    let keptFirst = false;
    // The watch program's process, read while its data folder is there.
    let lastPid = 0;
    t.after(() => {
      killWatchProgram(lastPid);
    });
    const ids = new Set();
    const emptyWhenKilled = new Set();
    let watch = null;
    const watchOn = async () => {
      // A watch killed a moment ago can still take a connection into its queue and then reset it,
      // until its process is gone: the panel connects again, as the device page does.
      for (let attempt = 1; ; attempt += 1) {
        const address = await page.evaluate(() => window.tessivane.conn.call('tessivane/watch', 'switchOn', {}));
        lastPid = watchPid(dataDir);
        watch = new WatchClient(address);
        try {
          await watch.open;
          break;
        } catch (e) {
          watch.close();
          if (attempt >= 20 || !['ECONNRESET', 'ECONNREFUSED'].includes(e.code)) throw e;
          await sleep(250);
        }
      }
      await waitFor(() => (watch.state() ? true : null), 'the watch app on screen', 15000, 50);
    };
    const collect = () => {
      if (watch) for (const id of watch.seen) ids.add(id);
      for (const id of watchQueue(dataDir).keys()) ids.add(id);
    };
    const killWatch = async () => {
      collect();
      watch?.close();
      killWatchProgram(watchPid(dataDir));
      await sleep(100);
      collect();
      await watchOn();
    };
    const killHost = async () => {
      collect();
      host.child.kill('SIGKILL');
      if (!keptFirst) {
        await first.host.stop({ keepData: true });
        keptFirst = true;
      }
      await waitForDrop(page);
      await sleep(Math.floor(random() * 1500));
      host = await startRealHost({ dataDir, port });
      t.after(() => host.stop());
      await reconnect(page);
    };
    await watchOn();
    const started = Date.now();
    let kills = { watch: 0, host: 0 };
    let made = 0;
    for (; made < TRANSFERS && Date.now() - started < BUDGET_MS; made += 1) {
      watch.send({ type: 'tap', control: 'record' });
      await waitFor(() => (watch.state() === 'recording' ? true : null), 'the watch recording', 10000, 20);
      const frames = 5 + Math.floor(random() * 10);
      const cut = random();
      for (let f = 0; f < frames; f += 1) {
        watch.send({ type: 'pcm', pcm: TONE });
        await sleep(100);
        if (cut < 0.1 && f === Math.floor(frames / 2)) break; // killed mid-recording below
      }
      if (cut < 0.1) {
        // Killed before its first second of audio, a recording holds no packet: the watch drops it
        // at its next start, and it is not lost.
        const heard = (Math.floor(frames / 2) + 1) / 10; // seconds of 100 ms frames sent
        if (heard < 1) for (const [id, status] of watchQueue(dataDir)) if (status === 'recording') emptyWhenKilled.add(id);
        kills.watch += 1;
        await killWatch();
        continue;
      }
      watch.send({ type: 'tap', control: 'stop' });
      await waitFor(() => (watch.state() === 'idle' ? true : null), 'the watch stopped', 10000, 20);
      collect();
      const after = random();
      if (after < 0.2) {
        await sleep(Math.floor(random() * 400));
        kills.watch += 1;
        await killWatch();
      } else if (after < 0.35) {
        await sleep(Math.floor(random() * 600));
        kills.host += 1;
        await killHost();
      }
    }
    console.log(`${made} recordings, ${kills.watch} watch kills, ${kills.host} host kills in ${Date.now() - started} ms`);
    // Everything settles: the watch resends what was not acknowledged; the app scans what is stored.
    const settled = await waitFor(() => {
      collect();
      const queue = watchQueue(dataDir);
      const waiting = [...queue.values()].filter((s) => s !== 'acked');
      const processed = processedIds(dataDir);
      const stored = storedOnPhone(dataDir);
      const unprocessedStored = [...stored].filter((id) => !processed.has(id));
      return waiting.length === 0 && unprocessedStored.length === 0 ? true : null;
    }, 'every recording delivered and processed', 120000, 1000).catch(() => false);
    collect();
    const processed = processedIds(dataDir);
    const queue = watchQueue(dataDir);
    const stored = storedOnPhone(dataDir);
    const notes = backendNotes(dataDir);
    const lost = [...ids].filter((id) => !emptyWhenKilled.has(id) && !processed.has(id) && !stored.has(id) && !(queue.has(id) && queue.get(id) !== 'acked'));
    const notesFromWatch = notes.length; // the session made no other notes
    const processedOfOurs = [...ids].filter((id) => processed.has(id)).length;
    console.log(`ids ${ids.size}, processed ${processedOfOurs}, notes ${notesFromWatch}, lost ${lost.length}, settled ${settled}`);
    assert.deepEqual(lost, [], 'no recording lost');
    assert.equal(notesFromWatch, processedOfOurs, 'one note for each processed recording, none doubled');
    assert.ok(ids.size >= made - kills.watch, `every recording was seen (${ids.size} of ${made})`);
    watch?.close();
  });
});
