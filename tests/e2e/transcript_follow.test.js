// The transcript tab keeps what the user looks for in view, in `tessivane` (TESSIVANE_BIN): a
// spoken note is recorded and processed, then its transcript is stored as eighty short segments
// (a tenth of a second apart, so the recording's few seconds play through many of them) with one
// rare word in two far ones. Searching for the word brings its match into view and "Next" the
// other one; playing from the top keeps the playing line in view as playback moves down the list.
// A match at the end of a paragraph taller than the screen comes into view by its own line.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { screenshot } from './lib/browser.js';
import { startRealHost } from './lib/real_host.js';
import {
  QUICK_NOTES, backendNotes, clock, pauseAndSummarize, screenText, session, skip, spokenWav, startRecording, tapText, useVoice,
  waitFor, waitForText,
} from './lib/recording_flow.js';

const SEGMENTS = 80;
const RARE = [44, 66];
const line = (i) => (RARE.includes(i) ? `Line ${i + 1} mentions the zebra crossing by the garden gate.`
  : `Line ${i + 1} of the garden plan, with the beds, the paths and the watering.`);

// The back end's store with the note's transcript replaced by the long one, and by speakers (two
// voices taking turns) when `speakers` is set.
function storeLongTranscript(dataDir, notePath, speakers) {
  const segments = Array.from({ length: SEGMENTS }, (_, i) => ({ start: i / 10, end: (i + 1) / 10, text: line(i) }));
  const turns = segments.map((s, i) => ({ ...s, speaker: `SPEAKER_${Math.floor(i / 3) % 2}` }));
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  const diarization = speakers
    ? `json_set(data, '$.outputs.DIARIZATION', json('${JSON.stringify({ state: 'COMPLETED', data: { language: 'en', segments: turns } })}'))`
    : "json_remove(data, '$.outputs.DIARIZATION')";
  const sql = `update documents set data = json_set(${diarization}, `
    + `'$.outputs.TRANSCRIPT.data.segments', json('${JSON.stringify(segments)}')) `
    + `where db='velmoro' and path='${notePath}'`;
  const r = spawnSync('sqlite3', [db, sql]);
  assert.equal(r.status, 0, String(r.stderr));
}

// The store with the note's transcript as three plain segments, the middle one a paragraph many
// screens long whose only rare word is in its last sentence.
const PARAGRAPH = `${Array.from({ length: 60 }, (_, i) => `Sentence ${i + 1} of the long garden paragraph.`).join(' ')} `
  + 'At the very end the zebra crossing by the gate.';
function storeLongParagraph(dataDir, notePath) {
  const segments = [{ start: 0, end: 1, text: line(0) }, { start: 1, end: 2, text: PARAGRAPH }, { start: 2, end: 3, text: line(2) }];
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  const sql = `update documents set data = json_set(json_remove(data, '$.outputs.DIARIZATION'), `
    + `'$.outputs.TRANSCRIPT.data.segments', json('${JSON.stringify(segments)}')) where db='velmoro' and path='${notePath}'`;
  const r = spawnSync('sqlite3', [db, sql]);
  assert.equal(r.status, 0, String(r.stderr));
}

// Where an element stands on the app's screen: seen (inside the screen and not covered by the
// keyboard, a bar or a sheet at its middle) or not.
async function inView(page, locator) {
  const handle = await locator.elementHandle({ timeout: 2000 }).catch(() => null);
  if (!handle) return { inside: false, top: null };
  return handle.evaluate((e) => {
    const screen = document.querySelector('#app-screen').getBoundingClientRect();
    const box = e.getBoundingClientRect();
    const x = box.left + Math.min(box.width / 2, 20);
    const y = box.top + box.height / 2;
    const onTop = document.elementFromPoint(x, y);
    const inside = box.top >= screen.top && box.bottom <= screen.bottom && !!onTop && (e.contains(onTop) || onTop.contains(e));
    return { inside, top: Math.round(box.top - screen.top), covering: onTop && !e.contains(onTop) ? onTop.className || onTop.tagName : null };
  });
}

// Searches and plays on the note's transcript tab (`view`: "speakers" or "plain", for the names
// of the screenshots).
async function checkTranscript(page, host, note, view) {
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await waitForText(page, note.title, 60000);
  await tapText(page, note.title);
  await waitForText(page, 'Summary');
  await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
  const firstLine = page.locator('#app-screen').getByText(line(0), { exact: true }).first();
  await firstLine.waitFor({ timeout: 20000 });
  if (view === 'speakers') await waitForText(page, 'Speaker 2');

  // The search finds the two far lines and brings each into view in turn, above the keyboard.
  await page.locator('#app-screen [aria-label="Search"]').last().click();
  const field = page.locator('#app-screen input:not([type=range]), #app-screen textarea').last();
  await field.waitFor({ timeout: 10000 });
  await field.fill('zebra');
  await waitForText(page, '1 of 2', 10000);
  const lineOf = (n) => page.locator('#app-screen').getByText(new RegExp(`^Line ${n} mentions`)).first();
  const seen = async (n, what, shot) => {
    const where = await waitFor(async () => {
      const at = await inView(page, lineOf(n));
      return at.inside ? at : null;
    }, what, 10000, 200).catch(async (e) => {
      await screenshot(page, `transcript-follow-${view}-${shot}-failed.png`);
      throw new Error(`${e.message}: ${JSON.stringify(await inView(page, lineOf(n)))}`);
    });
    await page.waitForTimeout(400);
    await screenshot(page, `transcript-follow-${view}-${shot}.png`);
    console.log(`${view}: ${what} at ${where.top} px`);
  };
  await seen(RARE[0] + 1, 'the first match in view', 'search');
  await page.locator('#app-screen [aria-label="Next match"]').last().click();
  await waitForText(page, '2 of 2', 10000);
  await seen(RARE[1] + 1, 'the second match in view', 'next');
  await page.locator('#app-screen span[style*="bold/x.svg"]').last().click();
  await waitFor(async () => !/\d+ of \d+/.test(await screenText(page)), 'the search bar closed');

  // Back at the top, playing from the first line: the playing line (on the accent's light tint)
  // stays in view as playback moves down the list.
  const box = await page.locator('#app-screen').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await waitFor(async () => {
    await page.mouse.wheel(0, -1500);
    return (await inView(page, firstLine)).inside ? true : null;
  }, 'the first line back in view', 30000, 300);
  await firstLine.click();
  // The lines on the accent's light tint (the playing one), each with whether it is seen, taken at
  // one moment: playback goes through ten lines a second, and the list drops the lines far above.
  const playing = () => page.evaluate(() => {
    const screen = document.querySelector('#app-screen').getBoundingClientRect();
    return [...document.querySelectorAll('#app-screen *')]
      .filter((e) => /rgba\(75, 63, 216, 0\.(1|0[78])/.test(getComputedStyle(e).backgroundColor))
      .map((e) => {
        const m = /Line (\d+) /.exec(e.innerText);
        if (!m) return null;
        // The line's own text inside the tinted block (the block may hold a speaker's whole turn).
        const text = [e, ...e.querySelectorAll('*')].filter((t) => t.innerText.trim().startsWith(`Line ${m[1]} `)).pop();
        const box = text.getBoundingClientRect();
        const onTop = document.elementFromPoint(box.left + Math.min(box.width / 2, 20), box.top + Math.min(box.height / 2, 10));
        const inside = box.top >= screen.top && box.bottom <= screen.bottom && !!onTop && (text.contains(onTop) || onTop.contains(text));
        return { line: Number(m[1]), inside, top: Math.round(box.top - screen.top) };
      })
      .filter((l) => l);
  });
  // Once playback is past line 30, the playing line is seen.
  let last = [];
  const far = await waitFor(async () => {
    last = await playing();
    return last.length && last[0].line >= 30 && last[0].inside ? last[0] : null;
  }, 'playback past line 30, its line in view', 30000, 100).catch(async (e) => {
    await screenshot(page, `transcript-follow-${view}-playing-failed.png`);
    throw new Error(`${view}: ${e.message}: ${JSON.stringify(last)}`);
  });
  await screenshot(page, `transcript-follow-${view}-playing.png`);
  console.log(`${view}: the playing line ${far.line} at ${far.top} px`);
  await tapText(page, 'Pause').catch(() => {});
}

// The only match, at the end of a paragraph taller than the screen: the search brings its line
// into view, and "Next" brings it back after the user scrolled away.
async function checkParagraph(page, host, note) {
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await waitForText(page, note.title, 60000);
  await tapText(page, note.title);
  await waitForText(page, 'Summary');
  await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
  await page.locator('#app-screen').getByText(line(0), { exact: true }).first().waitFor({ timeout: 20000 });
  await page.locator('#app-screen [aria-label="Search"]').last().click();
  const field = page.locator('#app-screen input:not([type=range]), #app-screen textarea').last();
  await field.waitFor({ timeout: 10000 });
  await field.fill('zebra');
  await waitForText(page, '1 of 1', 10000);
  const match = page.locator('#app-screen').getByText('zebra', { exact: true }).first();
  const seen = async (what, shot) => {
    await waitFor(async () => ((await inView(page, match)).inside ? true : null), what, 10000, 200).catch(async (e) => {
      await screenshot(page, `transcript-follow-paragraph-${shot}-failed.png`);
      throw new Error(`${e.message}: ${JSON.stringify(await inView(page, match))}`);
    });
    await page.waitForTimeout(400);
    await screenshot(page, `transcript-follow-paragraph-${shot}.png`);
  };
  await seen('the match at the paragraph\'s end in view', 'search');
  // The wheel over the list (the strip above the keyboard that shows the match).
  const at = await match.boundingBox();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  await waitFor(async () => {
    await page.mouse.wheel(0, -600);
    return (await inView(page, match)).inside ? null : true;
  }, 'the match scrolled out of view', 10000, 300);
  await page.locator('#app-screen [aria-label="Next match"]').last().click();
  await seen('the only match back in view after Next', 'next');
}

describe('the transcript tab keeps the match and the playing line in view', { skip: skip ?? false }, () => {
  before(async () => {
    useVoice(spokenWav(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-transcript-follow-'))));
  });

  test('search scrolls to its match; playback is followed', { timeout: 300000 }, async (t) => {
    const { host, page } = await session(t, { flags: QUICK_NOTES });
    const dataDir = host.dataDir;
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 7 ? true : null), 'the sentence recorded once');
    await pauseAndSummarize(page, 'transcript-follow-summarize.png');
    const note = await waitFor(() => backendNotes(dataDir).find((n) => {
      const busy = Object.values(n?.outputs ?? {}).some((o) => ['INITIAL', 'PROCESSING'].includes(o?.state));
      return n.state === 'COMPLETED' && n.outputs?.TRANSCRIPT?.state === 'COMPLETED' && !busy;
    }) ?? null, 'the note to be completed', 180000, 250);

    await host.stop({ keepData: true });
    storeLongParagraph(dataDir, note.path);
    const first = await startRealHost({ dataDir });
    try {
      await checkParagraph(page, first, note);
    } finally {
      await first.stop({ keepData: true });
    }
    for (const speakers of [true, false]) {
      storeLongTranscript(dataDir, note.path, speakers);
      const later = await startRealHost({ dataDir });
      try {
        await checkTranscript(page, later, note, speakers ? 'speakers' : 'plain');
      } finally {
        await later.stop({ keepData: true });
      }
    }
  });
});
