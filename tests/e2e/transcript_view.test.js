// The plain transcript of a long note in Arabic, in `tessivane` (TESSIVANE_BIN): a spoken note is
// recorded and processed, then its transcript is stored as eighty ten-second segments in Arabic
// (as a long meeting in that language would be). The transcript tab reads right to left, offers
// sharing above the text, builds the far segments as the user scrolls down to the last one and
// the feedback row under it; a selection of a segment's text shows the transcript's own menu, and
// copying is logged.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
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
const arabic = (i) => `النقطة رقم ${i + 1} من خطة الحديقة.`;

// The events the app logged through its analytics layer.
function loggedEvents(dataDir) {
  const file = path.join(dataDir, 'app', 'cloud', 'analytics.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l))
    .filter((l) => l.op === 'logEvent');
}

// The back end's store with the note's transcript replaced by the long Arabic one (and no speakers).
function storeArabicTranscript(dataDir, notePath) {
  const segments = Array.from({ length: SEGMENTS }, (_, i) => ({ start: i * 10, end: i * 10 + 9, text: arabic(i) }));
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  const sql = "update documents set data = json_set(json_remove(data, '$.outputs.DIARIZATION'), "
    + `'$.outputs.TRANSCRIPT.data.segments', json('${JSON.stringify(segments)}'), `
    + "'$.outputs.TRANSCRIPT.data.language', 'ar') "
    + `where db='velmoro' and path='${notePath}'`;
  const r = spawnSync('sqlite3', [db, sql]);
  assert.equal(r.status, 0, String(r.stderr));
}

describe('the plain transcript list', { skip: skip ?? false }, () => {
  before(async () => {
    useVoice(spokenWav(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-transcript-view-'))));
  });

  test('a long Arabic transcript reads right to left, scrolls to its end and copies a selection', { timeout: 300000 }, async (t) => {
    const { host, page } = await session(t, { flags: QUICK_NOTES });
    const dataDir = host.dataDir;
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 7 ? true : null), 'the sentence recorded once');
    await pauseAndSummarize(page, 'transcript-view-summarize.png');
    const note = await waitFor(() => backendNotes(dataDir).find((n) => {
      const busy = Object.values(n?.outputs ?? {}).some((o) => ['INITIAL', 'PROCESSING'].includes(o?.state));
      return n.state === 'COMPLETED' && n.outputs?.TRANSCRIPT?.state === 'COMPLETED' && !busy;
    }) ?? null, 'the note to be completed', 180000, 250);

    await host.stop({ keepData: true });
    storeArabicTranscript(dataDir, note.path);
    const later = await startRealHost({ dataDir });
    t.after(() => later.stop());
    await page.goto(later.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, note.title, 60000);
    await tapText(page, note.title);
    await waitForText(page, 'Summary');
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();

    // Right to left, with sharing offered above the text.
    const first = page.locator('#app-screen').getByText(arabic(0), { exact: true }).first();
    await first.waitFor({ timeout: 20000 });
    assert.equal(await first.evaluate((e) => getComputedStyle(e).direction), 'rtl');
    assert.ok((await screenText(page)).includes('Share/Export'), 'the share row stands above the transcript');
    assert.ok(!(await screenText(page)).includes(arabic(SEGMENTS - 1)), 'the far segments are not built yet');
    await screenshot(page, 'transcript-view-rtl.png');

    // A selection shows copy and the transcript's share entry; copying is logged for the transcript.
    const since = loggedEvents(dataDir).length;
    await first.evaluate((e) => {
      const r = document.createRange();
      r.selectNodeContents(e);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(r);
    });
    await waitForText(page, 'Copy');
    // The summary's page, with its own share row, may still be laid out beside the transcript's
    // while the switch to the tab ends on a busy machine: counted once it has gone.
    const shareEntries = () => page.locator('#app-screen').getByText('Share/Export', { exact: true }).filter({ visible: true }).count();
    await waitFor(async () => (await shareEntries()) === 2, 'the share row and the menu entry alone', 10000).catch(() => {});
    assert.equal(await shareEntries(), 2, 'the share row and the menu entry');
    assert.equal(await page.locator('#app-screen').getByText('Share', { exact: true }).count(), 0,
      'no system share entry');
    await screenshot(page, 'transcript-view-selection.png');
    await tapText(page, 'Copy');
    const copy = await waitFor(() => loggedEvents(dataDir).slice(since)
      .find((e) => e.name === 'note_detail_action_copy') ?? null, 'the copy logged');
    assert.equal(copy.parameters.output_type, 'transcript');
    assert.equal(copy.parameters.note_id, note.path.split('/').pop());

    // Scrolling down builds the far segments, up to the last one and the feedback row under it.
    const at = await first.boundingBox();
    await page.mouse.move(at.x + at.width / 2, at.y + 60);
    await waitFor(async () => {
      await page.mouse.wheel(0, 1200);
      return (await screenText(page)).includes(arabic(SEGMENTS - 1)) ? true : null;
    }, 'the last segment', 60000, 300);
    await waitForText(page, 'Does everything look good?');
    await screenshot(page, 'transcript-view-end.png');
  });
});
