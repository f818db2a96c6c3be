// The watch beside the phone in `tessivane` (TESSIVANE_BIN): the page wears the watch, its
// complication opens the watch app's recorder, a recording of 20 s made on the watch (Chromium's
// microphone fed a spoken sentence) reaches the phone and becomes a completed note; with the
// phone's host stopped, two watch recordings wait in the watch's queue and are delivered once the
// host is back; the watch's screens follow the phone's system language.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { killWatchProgram, watchProgramRunning } from './lib/children.js';
import { reconnect, waitForDrop } from './lib/host_restart.js';
import { freePort, startRealHost } from './lib/real_host.js';
import { QUICK_NOTES, backendNotes, probe, session, skip, spokenWav, useVoice, waitFor } from './lib/recording_flow.js';

const watchTime = (page) => page.locator('#watch-screen .watch-time').innerText().catch(() => '');
const seconds = (text) => {
  const m = /(\d+):(\d\d):(\d\d)/.exec(text);
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
};
const rows = (page) => page.locator('#watch-screen .watch-row').evaluateAll((els) => els.map((e) => ({
  id: e.dataset.id, status: e.dataset.status, text: e.innerText, duration: e.querySelector('.watch-row-duration')?.innerText ?? '',
})));

// A watch program whose host was killed outlives it: the test stops it by its process id, read
// once it runs (the data folder may be gone by the time the test cleans up).
const watchPids = new Set();
function stopWatch() {
  for (const pid of watchPids) killWatchProgram(pid);
  watchPids.clear();
}

async function wearWatch(page, dataDir) {
  await page.locator('#btn-watch-power').click();
  await page.locator('#watch-complication').waitFor({ timeout: 15000 });
  const pid = Number(fs.readFileSync(path.join(dataDir, 'watch', 'wristova.pid'), 'utf8'));
  if (pid > 0) watchPids.add(pid);
}

async function recordOnWatch(page, forSeconds, { fromComplication = false } = {}) {
  if (fromComplication) {
    await page.locator('#watch-complication').click();
  } else {
    await page.locator('#watch-screen .watch-page-dot[data-tab="0"]').click();
    await page.locator('#watch-screen [data-control="record"]').click({ timeout: 10000 }).catch(async (e) => {
      await screenshot(page, 'watch-record-missing.png');
      throw new Error(`${e.message.split('\n')[0]}; the watch shows: ${await page.locator('#watch-panel').innerText()}`);
    });
  }
  await page.locator('#watch-screen .watch-recording[data-state="recording"]').waitFor({ timeout: 15000 });
  await waitFor(async () => ((seconds(await watchTime(page)) ?? 0) >= forSeconds ? true : null),
    `the watch clock to reach ${forSeconds} s`, forSeconds * 1000 + 30000, 200);
  await page.locator('#watch-screen [data-control="stop"]').click();
  // After the stop the watch turns to its queue.
  await page.locator('#watch-screen .watch-queue').waitFor({ timeout: 15000 });
}

describe('the watch', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('the complication starts a 20 s recording on the watch; it becomes a completed note on the phone', { timeout: 300000 }, async (t) => {
    const { host, page } = await session(t, { flags: QUICK_NOTES });
    t.after(() => stopWatch());
    await wearWatch(page, host.dataDir);
    await screenshot(page, 'watch-face.png');
    await recordOnWatch(page, 20, { fromComplication: true });
    await screenshot(page, 'watch-queue-after-stop.png');
    // The phone keeps the file durably before the watch hears it was kept: "Saved".
    const saved = await waitFor(async () => {
      const r = await rows(page);
      return r.length === 1 && r[0].status === 'acked' ? r[0] : null;
    }, 'the watch recording acknowledged', 60000);
    assert.match(saved.duration, /^0:2\d$/);
    assert.match(saved.text, /Saved/);
    await screenshot(page, 'watch-queue-saved.png');
    // The stored file on the phone: AAC, 16 kHz mono, about 20 s.
    const docs = path.join(host.dataDir, 'documents');
    const stored = fs.readdirSync(docs).find((f) => f.startsWith(`watch_${saved.id}_`));
    if (stored) {
      const p = probe(path.join(docs, stored));
      assert.equal(p.codec_name, 'aac');
      assert.equal(Number(p.sample_rate), 16000);
      // As long as the watch says it recorded (the stop may come a little after the 20 s shown).
      const [, m, sec] = /(\d+):(\d\d)/.exec(saved.duration);
      const listed = Number(m) * 60 + Number(sec);
      assert.ok(listed >= 20 && Math.abs(p.duration - listed) < 1.5, `file ${p.duration} s, listed ${listed} s`);
    }
    const note = await waitFor(() => backendNotes(host.dataDir).find((n) => n.state === 'COMPLETED') ?? null,
      'the watch recording completed as a note', 180000, 1000);
    assert.equal(backendNotes(host.dataDir).length, 1, 'one note for one recording');
    assert.ok(note);
    await screenshot(page, 'watch-note-on-phone.png');

    // The watch shares the phone's system language: Brazilian Portuguese, not Portugal's.
    await page.locator('#sel-locale').selectOption('pt-BR');
    await page.locator('#watch-screen .watch-title', { hasText: 'Gravações' }).waitFor({ timeout: 10000 });
    await page.locator('#watch-screen .watch-row-label', { hasText: 'Salva' }).waitFor({ timeout: 10000 });
    await screenshot(page, 'watch-queue-portuguese.png');
  });

  test('with the phone host stopped, two watch recordings wait and are delivered once it is back', { timeout: 300000 }, async (t) => {
    const port = await freePort();
    const { host, page, browser } = await session(t, { flags: QUICK_NOTES, port });
    const dataDir = host.dataDir;
    t.after(() => stopWatch());
    await wearWatch(page, dataDir);
    await page.locator('#btn-watch-side').click();
    // The phone's host goes away; the watch keeps its own socket.
    host.child.kill('SIGKILL');
    await host.stop({ keepData: true });
    await waitForDrop(page);
    await recordOnWatch(page, 3);
    await recordOnWatch(page, 3);
    await new Promise((r) => setTimeout(r, 2000));
    const waiting = await rows(page);
    assert.equal(waiting.length, 2);
    for (const r of waiting) assert.notEqual(r.status, 'acked', 'nothing is acknowledged while the phone is away');
    await screenshot(page, 'watch-queue-waiting.png');
    assert.equal(backendNotes(dataDir).length, 0);

    const again = await startRealHost({ dataDir, port });
    t.after(() => again.stop());
    await reconnect(page);
    await waitFor(async () => {
      const r = await rows(page);
      return r.length === 2 && r.every((x) => x.status === 'acked') ? r : null;
    }, 'both recordings acknowledged', 60000);
    await screenshot(page, 'watch-queue-delivered.png');
    const notes = await waitFor(() => {
      const n = backendNotes(dataDir);
      return n.length >= 2 ? n : null;
    }, 'two notes from the watch', 90000, 1000);
    assert.equal(notes.length, 2, 'one note per recording');
    void browser;
  });

  test('a host that stops ends the watch program it started', { timeout: 120000 }, async (t) => {
    const { host, page } = await session(t, {});
    t.after(() => stopWatch());
    await wearWatch(page, host.dataDir);
    const pid = Number(fs.readFileSync(path.join(host.dataDir, 'watch', 'wristova.pid'), 'utf8'));
    const alive = () => watchProgramRunning(pid);
    assert.ok(alive(), 'the watch runs while the host does');
    await host.stop();
    await waitFor(() => (alive() ? null : true), 'the watch program ended with its host', 10000, 100);
  });

  test('a watch recording killed before its first second is dropped, and the phone makes no note of it', { timeout: 120000 }, async (t) => {
    const { host, page } = await session(t, { flags: QUICK_NOTES });
    t.after(() => stopWatch());
    await wearWatch(page, host.dataDir);
    // The complication starts a recording on the watch.
    await page.locator('#watch-complication').click();
    await page.locator('#watch-screen .watch-recording[data-state="recording"]').waitFor({ timeout: 15000 });
    // Killed as soon as its file is there: it holds the header and not one packet.
    const docs = path.join(host.dataDir, 'watch', 'Documents');
    await waitFor(() => (fs.readdirSync(docs).some((f) => f.endsWith('.m4a')) ? true : null), 'the recording file', 5000, 10);
    const pid = Number(fs.readFileSync(path.join(host.dataDir, 'watch', 'wristova.pid'), 'utf8'));
    killWatchProgram(pid);
    const queue = () => {
      const stored = JSON.parse(fs.readFileSync(path.join(host.dataDir, 'watch', 'defaults.json'), 'utf8'));
      return JSON.parse(stored.watch_recordings ?? '[]');
    };
    assert.equal(queue().length, 1, 'the recording was in the queue when the watch was killed');
    // The watch starts again: the empty recording goes with its file; nothing reaches the phone.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/watch', 'switchOn', {}));
    const pidAgain = Number(fs.readFileSync(path.join(host.dataDir, 'watch', 'wristova.pid'), 'utf8'));
    if (pidAgain > 0) watchPids.add(pidAgain);
    await waitFor(() => (queue().length === 0 ? true : null), 'the empty recording dropped', 15000);
    const files = fs.readdirSync(docs);
    assert.deepEqual(files.filter((f) => f.endsWith('.m4a')), [], 'its file is gone');
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(backendNotes(host.dataDir).length, 0, 'no note for a recording that held nothing');
  });
  test('the recording page fades its parts over 0.2 s on a change of state and keeps them between redraws; the crown turns the pages', { timeout: 120000 }, async (t) => {
    const { host, page } = await session(t, {});
    t.after(() => stopWatch());
    await wearWatch(page, host.dataDir);
    // Every opacity animation started on the watch's screen, with the part it moves.
    await page.evaluate(() => {
      window.watchFades = [];
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (keyframes, options) {
        if (String(this.className).startsWith('watch-')) {
          window.watchFades.push({ part: this.className, from: keyframes[0]?.opacity ?? keyframes[0]?.transform,
            to: keyframes.at(-1)?.opacity ?? keyframes.at(-1)?.transform, duration: options?.duration, easing: options?.easing });
        }
        return animate.call(this, keyframes, options);
      };
    });
    // The watch app opened from its side button rests idle; its record button starts a recording.
    await page.locator('#btn-watch-side').click();
    await page.locator('#watch-screen .watch-recording[data-state="idle"]').waitFor({ timeout: 15000 });
    await page.locator('#watch-screen [data-control="record"]').click();
    await page.locator('#watch-screen .watch-recording[data-state="recording"]').waitFor({ timeout: 15000 });
    const fades = () => page.evaluate(() => window.watchFades.splice(0));
    const came = await fades();
    for (const part of ['watch-cancel', 'watch-bars', 'watch-time-line', 'watch-buttons']) {
      const f = came.find((x) => x.part === part);
      assert.ok(f, `${part} fades in (${JSON.stringify(came)})`);
      assert.deepEqual([f.from, f.to, f.duration, f.easing], [0, 1, 200, 'ease-in-out'], part);
    }
    // The clock runs on the same dot: redraws do not restart its pulse.
    const dot = await page.locator('#watch-screen .watch-dot').elementHandle();
    const before = await watchTime(page);
    await waitFor(async () => ((await watchTime(page)) !== before ? true : null), 'the watch clock to move', 10000, 50);
    assert.equal(await dot.evaluate((d) => d.isConnected), true, 'the recording dot is kept while recording');
    assert.deepEqual(await fades(), [], 'no fade while the state stays');
    // A cancel: the cancel button and the bars fade out where they stood, then are gone.
    await page.locator('#watch-screen [data-control="cancel"]').click();
    await page.locator('#watch-screen .watch-recording[data-state="idle"]').waitFor({ timeout: 15000 });
    const went = await fades();
    for (const part of ['watch-cancel', 'watch-bars']) {
      const f = went.find((x) => x.part === `${part} watch-leaving`);
      assert.ok(f, `${part} fades out (${JSON.stringify(went)})`);
      assert.deepEqual([f.from, f.to, f.duration, f.easing], [1, 0, 200, 'ease-in-out'], part);
    }
    await waitFor(async () => ((await page.locator('#watch-screen .watch-leaving').count()) === 0 ? true : null),
      'the faded parts taken away', 5000, 50);
    assert.equal(await page.locator('#watch-screen .watch-cancel, #watch-screen .watch-bars').count(), 0);
    await screenshot(page, 'watch-idle-after-cancel.png');
    // The crown turns the pages, which slide vertically: the queue comes up from below.
    const watchBox = await page.locator('#watch-screen').boundingBox();
    await page.mouse.move(watchBox.x + watchBox.width / 2, watchBox.y + watchBox.height / 2);
    await page.mouse.wheel(0, 120);
    await page.locator('#watch-screen .watch-queue').waitFor({ timeout: 10000 });
    const up = (await fades()).find((x) => String(x.part).startsWith('watch-page watch-queue'));
    assert.deepEqual(up && [up.from, up.to, up.duration, up.easing], ['translateY(100%)', 'translateY(0)', 350, 'ease-in-out']);
    await page.mouse.wheel(0, -120);
    await page.locator('#watch-screen .watch-recording:not(.watch-page-leaving)').waitFor({ timeout: 10000 });
    const down = (await fades()).find((x) => String(x.part).startsWith('watch-page watch-recording'));
    assert.deepEqual(down && [down.from, down.to], ['translateY(-100%)', 'translateY(0)']);
    await waitFor(async () => ((await page.locator('#watch-screen .watch-page-leaving').count()) === 0 ? true : null),
      'the page turned away taken away', 5000, 50);
  });
  test('a queue row is deleted by swiping it away; a tap does nothing and a short swipe uncovers Delete', { timeout: 180000 }, async (t) => {
    const { host, page } = await session(t, {});
    t.after(() => stopWatch());
    await wearWatch(page, host.dataDir);
    await recordOnWatch(page, 2, { fromComplication: true });
    await waitFor(async () => {
      const r = await rows(page);
      return r.length === 1 && r[0].status === 'acked' ? true : null;
    }, 'the recording saved on the phone', 60000);
    const row = page.locator('#watch-screen .watch-row');
    const box = await row.boundingBox();
    const y = box.y + box.height / 2;
    // Nothing covers the row's details: its right end is the row itself, not a delete button.
    const atRightEnd = () => page.evaluate(([x, yy]) => document.elementFromPoint(x, yy)?.closest('.watch-delete, .watch-row-body')?.className, [box.x + box.width - 6, y]);
    assert.equal(await atRightEnd(), 'watch-row-body');
    await screenshot(page, 'watch-row-closed.png');
    await row.click({ position: { x: box.width - 8, y: box.height / 2 } });
    assert.equal((await rows(page)).length, 1, 'a tap deletes nothing');
    const swipe = async (by) => {
      await page.mouse.move(box.x + box.width - 10, y);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) await page.mouse.move(box.x + box.width - 10 - (by * i) / 6, y);
      await page.mouse.up();
    };
    // A short swipe stays open on Delete; a tap on the row closes it again.
    await swipe(box.width * 0.45);
    await waitFor(async () => ((await atRightEnd()) === 'watch-delete' ? true : null), 'Delete uncovered', 5000, 50);
    await screenshot(page, 'watch-row-swiped.png');
    assert.equal((await rows(page)).length, 1, 'a short swipe deletes nothing');
    await page.mouse.click(box.x + 20, y);
    await waitFor(async () => ((await atRightEnd()) === 'watch-row-body' ? true : null), 'the row closed', 5000, 50);
    // A long swipe deletes the recording: the queue is empty again.
    await swipe(box.width * 0.8);
    await page.locator('#watch-screen .watch-empty').waitFor({ timeout: 10000 });
    assert.equal((await rows(page)).length, 0);
  });
});
