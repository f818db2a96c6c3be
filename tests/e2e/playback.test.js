// A finished note's audio plays on its page, in `tessivane` (TESSIVANE_BIN): the user records a
// spoken sentence, opens the completed note from the home page, plays it and sees the clock move,
// seeks with the slider, jumps and changes the speed, all on screen.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import {
  backendNotes, clock, pauseAndSummarize, screenText, session, skip, spokenWav, startRecording, useVoice, waitFor,
  waitForText,
} from './lib/recording_flow.js';

// The card's parts as the page draws them: its slider, its icons by their artwork, its times.
const slider = (page) => page.locator('#app-screen input[type=range]').last();
const iconButton = (page, name) => page.locator(`#app-screen span[style*="/${name}.svg"]`).last();
// The elapsed and total times of the card that holds the slider (the page below keeps its own).
const times = (page) => page.evaluate(() => {
  const leaves = (root) => [...root.querySelectorAll('*')]
    .filter((n) => n.children.length === 0 && /^\d\d:\d\d(:\d\d)?$/.test(n.textContent.trim()))
    .map((n) => n.textContent.trim());
  let box = [...document.querySelectorAll('#app-screen input[type=range]')].pop();
  while (box && leaves(box).length < 2) box = box.parentElement;
  return box ? leaves(box) : [];
});
const speedChip = (page) => page.locator('#app-screen').getByText(/^(0\.5|1|1\.5|2)x$/).first();
const seconds = (text) => {
  const m = /(?:(\d+):)?(\d+):(\d\d)/.exec(text);
  return m ? Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
};
const elapsed = async (page) => seconds((await times(page))[0] ?? '');
const totalTime = async (page) => seconds((await times(page))[1] ?? '');

describe('playing a note back', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('the note page plays the recording: the clock moves, seek, jumps and speed work', { timeout: 240000 }, async (t) => {
    const { host, page } = await session(t);
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 13 ? true : null), 'thirteen seconds recorded');
    const recorded = await pauseAndSummarize(page, 'playback-summarize.png');
    const note = await waitFor(() => backendNotes(host.dataDir).find((n) => n.state === 'COMPLETED') ?? null,
      'the note to be completed', 90000, 200);

    // The home page lists the note; its page opens with the player above the summary.
    const title = note.title;
    assert.ok(title, 'the note has a title');
    await waitForText(page, title, 30000);
    await page.locator('#app-screen').getByText(title, { exact: true }).first().click();
    await waitFor(async () => ((await totalTime(page)) > 0 ? true : null), 'the player with its total time', 20000)
      .catch(async (e) => {
        await screenshot(page, 'playback-failed.png');
        throw new Error(`${e.message}; the screen shows:\n${await screenText(page)}`);
      });
    const total = await totalTime(page);
    assert.ok(Math.abs(total - recorded) <= 2, `total ${total} s, recorded ${recorded} s`);
    assert.equal(await elapsed(page), 0);
    await screenshot(page, 'playback-loaded.png');

    // Play: the clock moves.
    await iconButton(page, 'play').click();
    await waitFor(async () => ((await elapsed(page)) >= 2 ? true : null), 'the clock to move', 15000);
    await screenshot(page, 'playback-playing.png');

    // Seek with the slider to about 60 %: the clock follows.
    await slider(page).evaluate((el) => {
      el.value = '0.6';
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const target = Math.floor(total * 0.6);
    await waitFor(async () => {
      const at = await elapsed(page);
      return at >= target - 1 && at <= target + 3 ? true : null;
    }, `the clock near ${target} s after the seek`, 10000, 100);
    await screenshot(page, 'playback-seeked.png');

    // Jump back 10 s.
    const before = await elapsed(page);
    await iconButton(page, 'arrow-counter-clockwise').click();
    await waitFor(async () => ((await elapsed(page)) <= Math.max(0, before - 7) ? true : null), 'the jump back', 10000, 100);

    // Speed: 1x → 1.5x, and the clock runs faster than real time.
    assert.equal(await speedChip(page).innerText(), '1x');
    await speedChip(page).click();
    await waitFor(async () => ((await speedChip(page).innerText()) === '1.5x' ? true : null), 'the speed 1.5x');
    await speedChip(page).click();
    await waitFor(async () => ((await speedChip(page).innerText()) === '2x' ? true : null), 'the speed 2x');
    const rate = await page.evaluate(() => [...window.tessivane.player.players.values()].map((p) => p.audio.playbackRate));
    assert.deepEqual(rate, [2]);
    await iconButton(page, 'arrow-counter-clockwise').click();
    await new Promise((r) => setTimeout(r, 400));
    const from = await elapsed(page);
    await new Promise((r) => setTimeout(r, 3000));
    const moved = (await elapsed(page)) - from;
    assert.ok(moved >= 5, `at 2x the clock moved ${moved} s in 3 s`);
    await screenshot(page, 'playback-speed.png');

    // Pause: the clock stands.
    await iconButton(page, 'pause').click();
    await new Promise((r) => setTimeout(r, 500));
    const paused = await elapsed(page);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await elapsed(page), paused, 'the clock stands while paused');
    console.log(`played ${total} s of audio; the screen shows:\n${(await screenText(page)).slice(0, 200)}`);
  });
});
