// A finished note's audio plays on its page, in `tessivane` (TESSIVANE_BIN): the user opens a
// recorded note from the home page, plays it from the transcript's player bar (its summary has no
// player above it) and sees the clock move, seeks with the slider and jumps, all on screen. Under the transcript the player bar expands into its
// settings, is flung down to a handle and back, and the transcript follows playback until the user
// scrolls it. The notes are recordings of known transcripts (lib/recorded_note.js): one whose
// summary is under twenty words, which the note page opens on its transcript, and a longer talk,
// which it opens on its summary; both are played.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import { launch, screenshot } from './lib/browser.js';
import { startRealHost } from './lib/real_host.js';
import { screenText, session, skip as noRecording, tapText, waitFor, waitForText } from './lib/recording_flow.js';
import { missingSeedTool, onlyUser, seedRecording, spokenRecording, summaryWords } from './lib/recorded_note.js';

const skip = noRecording ?? missingSeedTool();

// A few words in forty seconds: the summary is under twenty words.
const FEW_WORDS = [[1, 'Hello world.'], [14, 'This is a test recording.'], [30, 'Hello again.']];
// A talk of a minute, one line a segment: enough lines for the transcript to scroll under the
// player bar.
const TALK = [
  'The garden committee met on Monday to plan the spring planting.',
  'Tomatoes and peppers go into the south beds because they need the most sun.',
  'The watering schedule moves to early mornings so the soil stays damp.',
  'Compost from the kitchen scraps is turned every week and spread in April.',
  'Volunteers sign up for the Saturday work days on the board by the shed.',
  'The committee agreed to buy two new rain barrels before the summer.',
  'The herb bed by the gate gets basil, parsley and a row of chives.',
  'Slugs ate most of the lettuce last year, so the beds get copper tape.',
  'The school class visits in May to sow beans along the north fence.',
  'Everyone brings a tool to the first work day and the shed gets a new lock.',
  'The treasurer reported that the seed budget is almost spent already.',
  'The next meeting is on the first Monday of next month in the library.',
].map((text) => [0, text]);
// The card's parts as the page draws them: its slider, its icons by their artwork, its times.
const slider = (page) => page.locator('#app-screen input[type=range]:visible').last();
const iconButton = (page, name) => page.locator(`#app-screen span[style*="/${name}.svg"]:visible`).last();
// The elapsed and total times of the card that holds the slider (the page below keeps its own).
const times = (page) => page.evaluate(() => {
  const leaves = (root) => [...root.querySelectorAll('*')]
    .filter((n) => n.children.length === 0 && /^\d\d:\d\d(:\d\d)?$/.test(n.textContent.trim()))
    .map((n) => n.textContent.trim());
  let box = [...document.querySelectorAll('#app-screen input[type=range]')].pop();
  while (box && leaves(box).length < 2) box = box.parentElement;
  return box ? leaves(box) : [];
});
const seconds = (text) => {
  const m = /(?:(\d+):)?(\d+):(\d\d)/.exec(text);
  return m ? Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
};
const elapsed = async (page) => seconds((await times(page))[0] ?? '');
const totalTime = async (page) => seconds((await times(page))[1] ?? '');

// Both notes are made once: a guest signs in, and each note goes into its own copy of the stopped
// host's data folder; each test starts the host on a copy of its note's folder, so that none sees
// what another did.
const notes = {}; // name -> { dataDir, note: { id, title, summary, seconds }, segments }
const cleanups = [];
async function openRecorded(t, name, { withoutSpeakers = false } = {}) {
  const dataDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-playback-'));
  await fsp.cp(notes[name].dataDir, dataDir, { recursive: true });
  if (withoutSpeakers) {
    // A note without a speaker payload shows its plain transcript.
    const db = path.join(dataDir, 'backend', 'backend.sqlite3');
    const r = spawnSync('sqlite3', [db, "update documents set data = json_remove(data, '$.outputs.DIARIZATION') where db='velmoro' and parent='notes'"]);
    assert.equal(r.status, 0, String(r.stderr));
  }
  const host = await startRealHost({ dataDir });
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await host.stop();
    await fsp.rm(dataDir, { recursive: true, force: true });
  });
  const page = browser.page;
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  return { host, page, ...notes[name] };
}

describe('playing a note back', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    cleanups.push(() => fsp.rm(dir, { recursive: true, force: true }));
    const recordings = {
      fewWords: spokenRecording(dir, FEW_WORDS, { total: 42, name: 'few-words.m4a' }),
      talk: spokenRecording(dir, TALK, { name: 'talk.m4a' }),
    };
    const { host } = await session({ after: (fn) => cleanups.push(fn) });
    await host.stop({ keepData: true });
    const uid = onlyUser(host.dataDir);
    // The few words once more, told by two speakers taking turns: the transcript opens on its
    // speaker view.
    const seeds = { fewWordsSpeakers: { speakers: ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_00'] } };
    recordings.fewWordsSpeakers = recordings.fewWords;
    for (const [name, recording] of Object.entries(recordings)) {
      const dataDir = await fsp.mkdtemp(path.join(os.tmpdir(), `tess-playback-${name}-`));
      await fsp.cp(host.dataDir, dataDir, { recursive: true });
      cleanups.push(() => fsp.rm(dataDir, { recursive: true, force: true }));
      notes[name] = { dataDir, note: await seedRecording(dataDir, uid, recording, seeds[name]), segments: recording.segments };
    }
    cleanups.push(() => fsp.rm(host.dataDir, { recursive: true, force: true }));
    // What the note page's first tab is chosen by: under twenty words, and at least twenty.
    assert.ok(summaryWords(notes.fewWords.note.summary) < 20, notes.fewWords.note.summary);
    assert.ok(summaryWords(notes.talk.note.summary) >= 20, notes.talk.note.summary);
  }, { timeout: 120000 });
  after(async () => {
    for (const fn of cleanups.reverse()) await fn();
  });

  // The summary has no player above it (the recording plays from the transcript's bar), whichever
  // tab the note opens on; the bar plays, seeks, jumps and pauses.
  for (const [name, opensOn] of [['fewWords', 'Transcript'], ['talk', 'Summary']]) {
    test(`the note page plays the recording from the transcript's bar, none above the summary (opened on its ${opensOn})`,
      { timeout: 120000 }, async (t) => {
        await playsFromTheBar(t, name, opensOn);
      });
  }

  async function playsFromTheBar(t, name, opensOn) {
    const { page, note } = await openRecorded(t, name);
    const recorded = note.seconds;
    // The home page lists the note.
    const title = note.title;
    assert.ok(title, 'the note has a title');
    await waitForText(page, title, 30000);
    await page.locator('#app-screen').getByText(title, { exact: true }).first().click();
    // A summary under twenty words opens the transcript, with its player bar; a longer one the
    // summary, with no player above it.
    const opened = opensOn === 'Transcript' ? iconButton(page, 'caret-up') : page.locator('#app-screen').getByText('Does everything look good?');
    await opened.waitFor({ timeout: 30000 }).catch(async (e) => {
      await screenshot(page, `playback-${name}-opened-failed.png`);
      throw new Error(`${e.message}; the screen shows:\n${await screenText(page)}`);
    });
    await screenshot(page, `playback-${name}-opened.png`);
    await page.locator('#app-screen').getByText('Summary', { exact: true }).first().click();
    await waitForText(page, 'Does everything look good?', 15000);
    await page.waitForTimeout(500);
    assert.equal(await page.locator('#app-screen input[type=range]:visible').count(), 0, 'no player above the summary');
    assert.equal(await iconButton(page, 'play').count(), 0, 'no play button on the summary');
    await screenshot(page, `playback-${name}-summary.png`);

    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await iconButton(page, 'play').waitFor({ timeout: 20000 });
    // The audio's length arrives with its first bytes as an estimate (a second, on a busy machine),
    // then settles on the file's own: the player is ready once it shows the recording's length.
    await waitFor(async () => (Math.abs((await totalTime(page)) - recorded) <= 2 ? true : null), 'the player with the recording\'s length', 20000)
      .catch(async (e) => {
        await screenshot(page, `playback-${name}-failed.png`);
        throw new Error(`${e.message}; the screen shows:\n${await screenText(page)}; times ${JSON.stringify(await times(page))}`);
      });
    const total = await totalTime(page);
    assert.equal(await elapsed(page), 0);
    await screenshot(page, `playback-${name}-loaded.png`);

    // Play: the clock moves.
    await iconButton(page, 'play').click();
    await waitFor(async () => ((await elapsed(page)) >= 2 ? true : null), 'the clock to move', 15000);
    await screenshot(page, `playback-${name}-playing.png`);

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
    await screenshot(page, `playback-${name}-seeked.png`);

    // Jump back 10 s.
    const before = await elapsed(page);
    await iconButton(page, 'arrow-counter-clockwise').click();
    await waitFor(async () => ((await elapsed(page)) <= Math.max(0, before - 7) ? true : null), 'the jump back', 10000, 100);

    // Pause: the clock stands.
    await iconButton(page, 'pause').click();
    await new Promise((r) => setTimeout(r, 500));
    const paused = await elapsed(page);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await elapsed(page), paused, 'the clock stands while paused');
    console.log(`played ${total} s of audio; the screen shows:\n${(await screenText(page)).slice(0, 200)}`);
  }

  // A time label above a segment plays the recording from that segment's start: in the plain view
  // and in the speaker view, whose editable speakers show their pencil.
  for (const [name, view] of [['fewWords', 'plain'], ['fewWordsSpeakers', 'speakers']]) {
    test(`a time label of the ${view} transcript plays from its segment`, { timeout: 120000 }, async (t) => {
      const { page, note, segments } = await openRecorded(t, name, { withoutSpeakers: view === 'plain' });
      const screen = page.locator('#app-screen');
      await waitForText(page, note.title, 30000);
      await screen.getByText(note.title, { exact: true }).first().click();
      await waitForText(page, 'Summary');
      await screen.getByText('Transcript', { exact: true }).first().click();
      await iconButton(page, 'play').waitFor({ timeout: 20000 });
      await waitForText(page, segments[1].text.trim());
      // The segments' text is in both views: the plain one is told by its speakers being gone.
      await waitFor(async () => (await screenText(page)).includes('Speaker 1') === (view === 'speakers') || null,
        `the ${view} view`, 15000, 100);
      if (view === 'speakers') {
        await waitForText(page, 'Speaker 2');
        assert.ok(await screen.locator('span[style*="/pencil-simple.svg"]').count() >= 3, 'a pencil by each editable speaker');
      }
      // The player waits at the start; the label of the second segment sends it there and plays.
      await waitFor(async () => ((await times(page)).length >= 2 ? true : null), 'the player bar\'s clock', 20000);
      assert.equal(await elapsed(page), 0);
      const start = segments[1].start;
      const label = `00:${String(view === 'plain' ? Math.round(start) : Math.floor(start)).padStart(2, '0')}`;
      await screen.getByText(label, { exact: true }).first().click();
      await waitFor(async () => ((await elapsed(page)) >= Math.floor(start) ? true : null), `playback from ${start} s`, 20000)
        .catch(async (e) => {
          await screenshot(page, `playback-time-label-${view}-failed.png`);
          throw new Error(`${e.message}; the clock shows ${await times(page)}; the screen shows:\n${await screenText(page)}`);
        });
      const at = await elapsed(page);
      assert.ok(at < segments[2].start, `played from the label's segment, at ${at} s`);
      await iconButton(page, 'pause').waitFor({ timeout: 5000 });
      await screenshot(page, `playback-time-label-${view}.png`);
      await iconButton(page, 'pause').click();
    });
  }

  test('the transcript player bar: sizes, settings and following the played segment', { timeout: 120000 }, async (t) => {
    const { host, page, note, segments } = await openRecorded(t, 'talk');
    const events = () => {
      const file = path.join(host.dataDir, 'app', 'cloud', 'analytics.jsonl');
      if (!fs.existsSync(file)) return [];
      // A line still being appended (no newline yet) is left for the next read.
      const lines = fs.readFileSync(file, 'utf8').split('\n');
      lines.pop();
      return lines.filter((l) => l.trim()).map((l) => JSON.parse(l)).filter((l) => l.op === 'logEvent');
    };
    const logged = (name) => events().filter((e) => e.name === name).map((e) => e.parameters);
    const screen = page.locator('#app-screen');
    const icon = (name) => page.locator(`#app-screen span[style*="/${name}.svg"]:visible`).last();
    // The player bar's caret: the actions bar under it has one too.
    const barCaret = () => page.locator('#app-screen span[style*="/caret-up.svg"]:visible').first();
    // The scrolling list that holds the first segment's text.
    const list = () => screen.getByText(segments[0].text, { exact: true }).filter({ visible: true }).first().evaluateHandle((el) => {
      let box = el;
      while (box && !(box.scrollHeight > box.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) {
        box = box.parentElement;
      }
      return box;
    });
    const top = async () => (await list()).evaluate((el) => el.scrollTop);
    const listText = async () => (await list()).evaluate((el) => el.innerText);
    const speed = () => screen.getByText(/^(0\.5|1|1\.5|2)x$/).filter({ visible: true }).last();

    await waitForText(page, note.title, 30000);
    await screen.getByText(note.title, { exact: true }).first().click();
    await waitForText(page, 'Summary');
    await screen.getByText('Transcript', { exact: true }).first().click();
    await icon('play').waitFor({ timeout: 20000 });
    // A note with speakers opens on its speaker view: the plain one is the second "Transcript".
    const plainChip = screen.getByText('Transcript', { exact: true });
    if ((await plainChip.count()) > 1) await plainChip.nth(1).click();
    await waitForText(page, segments[0].text);
    console.log(`${segments.length} segments`);

    // The caret expands the bar into its settings; the speed row steps the speed.
    await barCaret().click();
    for (const row of ['Playback Speed', 'Auto Scroll', 'Highlight Transcript', 'Show Timestamps', 'Download Recording']) {
      await waitForText(page, row);
    }
    await screenshot(page, 'player-bar-expanded.png');
    await tapText(page, 'Playback Speed');
    await waitFor(async () => ((await speed().innerText()) === '1.5x' ? true : null), 'the speed 1.5x');
    // Timestamps off: the time labels go; on again: they return.
    assert.match(await listText(), /\b00:00\b/);
    await tapText(page, 'Show Timestamps');
    await waitFor(async () => (/\b00:00\b/.test(await listText()) ? null : true), 'the time labels hidden');
    await tapText(page, 'Show Timestamps');
    await waitFor(async () => (/\b00:00\b/.test(await listText()) ? true : null), 'the time labels back');
    // A tap above the bar (on a time label of the list) collapses it.
    await (await list()).evaluate((el) => el.scrollTo(0, 0));
    await screen.getByText('00:00', { exact: true }).filter({ visible: true }).first().click();
    await waitFor(async () => ((await screenText(page)).includes('Auto Scroll') ? null : true), 'the settings closed');
    // The label also played the recording from its segment: paused again, back at the top.
    await icon('pause').click();
    await icon('play').waitFor({ timeout: 5000 });
    await (await list()).evaluate((el) => el.scrollTo(0, 0));

    // A quick downward fling leaves a handle; a tap on it brings the player back. The pointer's
    // events carry the times of a quick fling (16 ms apart), so that a loaded machine, which
    // delivers them further apart, does not turn the fling into a slow drag.
    const caret = await barCaret().boundingBox();
    const x = caret.x - 120;
    const minimized = async () => ((await icon('play').count()) === 0 ? true : null);
    const cdp = await page.context().newCDPSession(page);
    const fling = async () => {
      const t0 = Date.now() / 1000;
      const at = (i, type, y) => cdp.send('Input.dispatchMouseEvent', {
        type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1, timestamp: t0 + i * 0.016,
      });
      await at(0, 'mousePressed', caret.y);
      for (let i = 1; i <= 4; i++) await at(i, 'mouseMoved', caret.y + i * 25);
      await at(5, 'mouseReleased', caret.y + 100);
    };
    for (let attempt = 1; ; attempt++) {
      await fling();
      const done = await waitFor(minimized, 'the bar minimized', 5000).catch((e) => (attempt < 3 ? null : Promise.reject(e)));
      if (done) break;
    }
    // The bar eases down to its handle: the handle's place is known once the list stops growing.
    const listBox = await waitFor(async () => {
      const before = await (await list()).boundingBox();
      await new Promise((r) => setTimeout(r, 150));
      const after = await (await list()).boundingBox();
      return before && after && before.height === after.height ? after : null;
    }, 'the bar settled as a handle', 5000);
    await screenshot(page, 'player-bar-minimized.png');
    await page.mouse.click(listBox.x + listBox.width / 2, listBox.y + listBox.height + 22);
    await icon('play').waitFor({ timeout: 5000 });

    // Playing at 2x, the list scrolls along with the played segment.
    await barCaret().click();
    await tapText(page, 'Playback Speed');
    await waitFor(async () => ((await speed().innerText()) === '2x' ? true : null), 'the speed 2x');
    assert.equal(await top(), 0);
    await icon('play').click();
    const followed = await waitFor(async () => { const y = await top(); return y > 20 ? y : null; },
      'the list to follow playback', 40000, 100);
    await screenshot(page, 'player-bar-following.png');

    // The user's own scroll back to the top: following pauses; then it takes over again.
    // (The device page may have scrolled its phone partly out of view: the wheel goes over the list.)
    await (await list()).scrollIntoViewIfNeeded();
    const box = await (await list()).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 40);
    // Watched in the page itself, from the moment the list reaches the top: the pause runs from the
    // host's receipt of the scroll, so for a second after it nothing may scroll the list back,
    // however late a loaded machine lets the test look.
    const watching = (await list()).evaluate((el) => new Promise((resolve) => {
      let reached = null;
      let highest = 0;
      const look = () => {
        const now = performance.now();
        if (reached === null && el.scrollTop === 0) reached = now;
        if (reached !== null && now - reached < 1000) highest = Math.max(highest, el.scrollTop);
        if (reached !== null && now - reached >= 1000) resolve(highest);
        else if (reached === null && now - began > 3000) resolve(null);
        else requestAnimationFrame(look);
      };
      const began = performance.now();
      requestAnimationFrame(look);
    }));
    await page.mouse.wheel(0, -5000);
    const scrolledBack = await watching;
    assert.notEqual(scrolledBack, null, 'the user at the top');
    assert.equal(scrolledBack, 0, 'no scroll back while following is paused');
    await waitFor(async () => ((await top()) > 20 ? true : null), 'following again after the pause', 30000, 100);
    console.log(`followed to ${followed}px; paused at the top; followed again`);
    await icon('pause').click();

    const sizes = logged('transcript_player_size_changed');
    assert.deepEqual(sizes.slice(0, 2).map((e) => [e.from, e.to, e.trigger]),
      [['collapsed', 'expanded', 'button'], ['expanded', 'collapsed', 'tap']]);
    assert.ok(sizes.some((e) => e.from === 'collapsed' && e.to === 'minimized' && e.trigger === 'swipe'));
    assert.ok(sizes.some((e) => e.from === 'minimized' && e.to === 'collapsed' && e.trigger === 'tap'));
    assert.equal(logged('transcript_player_settings_opened')[0]?.trigger, 'button');
    assert.deepEqual(logged('transcript_playback_speed_changed').map((e) => e.speed), [1.5, 2]);
    assert.ok(logged('transcript_player_settings_changed').some((e) => e.setting === 'show_timestamps'));
    // The analytics layer stores flags as text.
    assert.deepEqual(logged('transcript_playback_timestamps_toggled').map((e) => String(e.enabled)), ['false', 'true']);
  });
});
