// A recording made with the device offline, in `tessivane` with Chromium's microphone fed a
// spoken sentence: the stop says the recording was saved, the home list shows the recording as
// waiting for the network (and so does Recordings on This Device, with its Create Note), nothing
// reaches the back end, and an app started again while still offline shows it the same; once the
// device is back online the recording becomes its note by itself,
// without the note page taking the screen, and it is no longer a local-only recording. The test
// never looks at what the recogniser heard.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import {
  QUICK_NOTES, backendNotes, clock, screenText, session, skip, spokenWav, startRecording, tapText, useVoice, waitFor, waitForText,
} from './lib/recording_flow.js';
import { closeNotificationSheet, notificationSheetTitle } from './lib/app_page.js';
import { reconnect, waitForDrop } from './lib/host_restart.js';
import { startRealHost } from './lib/real_host.js';

const SAVED = "Recording saved! It will be ready to process once you're back online.";
const WAITING = "No signal? Keep recording — we upload when you're back online.";

const backIcon = async (page) => {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
  await page.waitForTimeout(800);
};

describe('a recording made offline', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('waits on the home list while offline, across a restart, and becomes its note once back online', { timeout: 300000 }, async (t) => {
    const { host, page } = await session(t, { pauseEnabled: false, flags: QUICK_NOTES });
    await page.check('#chk-offline');
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 3 ? true : null), 'the clock to reach 3 s');
    await tapText(page, 'Summarize');
    await waitForText(page, 'Summarize recording?');
    await tapText(page, 'Submit');
    await waitForText(page, SAVED, 45000);
    await screenshot(page, 'offline-recording-saved.png');

    // The home list holds the recording until its note is made.
    const card = page.locator('#app-screen').getByText(WAITING, { exact: true });
    const keys = () => page.evaluate(() => [...document.querySelectorAll('#app-screen [data-key]')].map((e) => e.dataset.key)
      .filter((k) => k.startsWith('waiting-recording')));
    await waitFor(async () => ((await card.count()) === 1 ? true : null), 'the waiting card on the home list', 15000)
      .catch(async (e) => { throw new Error(`${e.message}; keys ${JSON.stringify(await keys())}; screen:\n${await screenText(page)}`); });
    await screenshot(page, 'offline-recording-waiting-card.png');
    assert.equal(backendNotes(host.dataDir).length, 0, 'nothing reached the back end');

    // Its tap opens the recordings on this device, where it is only local so far.
    await card.first().click();
    await waitForText(page, 'Recordings on This Device');
    await waitForText(page, 'Local only');
    await waitForText(page, 'Create Note');
    await page.waitForTimeout(800);  // the page's slide
    await screenshot(page, 'offline-recording-on-device.png');
    await backIcon(page);
    await waitFor(async () => ((await card.count()) === 1 ? true : null), 'the home list again', 10000);

    // The app ends and starts again, the device still offline: the recording still waits.
    const port = Number(new URL(host.url).port);
    await host.stop({ keepData: true });
    await waitForDrop(page);
    const again = await startRealHost({ dataDir: host.dataDir, port });
    t.after(() => again.stop());
    await reconnect(page);
    await waitFor(async () => ((await card.count()) === 1 ? true : null), 'the waiting card after the restart', 30000)
      .catch(async (e) => {
        await screenshot(page, 'offline-recording-restart-failed.png');
        throw new Error(`${e.message}; notes ${backendNotes(host.dataDir).length}; screen:\n${await screenText(page)}`);
      });
    await page.waitForTimeout(5000);
    assert.equal(await card.count(), 1, 'still waiting while offline');
    assert.equal(backendNotes(host.dataDir).length, 0, 'still nothing at the back end');
    await screenshot(page, 'offline-recording-after-restart.png');

    // Back online: the note is made and uploaded without a tap.
    const online = Date.now();
    await page.uncheck('#chk-offline');
    const note = await waitFor(() => backendNotes(host.dataDir)[0] ?? null, 'the note in the back end', 60000, 200);
    console.log(`the note was made ${((Date.now() - online) / 1000).toFixed(1)} s after the device came back online`);
    assert.equal(backendNotes(host.dataDir).length, 1, 'one note for the recording');
    const noteId = note.path.split('/').pop();
    await waitFor(async () => ((await card.count()) === 0 ? true : null), 'the waiting card to go', 30000);
    if ((await screenText(page)).includes(notificationSheetTitle)) await closeNotificationSheet(page);
    // The list holds the note now (processing or done): today's section instead of the first-use state.
    await waitFor(async () => {
      const text = await screenText(page);
      return /^Today$/m.test(text) && !text.includes('Create Your First Summary') ? true : null;
    }, 'the note on the home list', 30000).catch(async (e) => {
      await screenshot(page, 'offline-recording-no-note-card.png');
      throw new Error(`${e.message}; screen:\n${await screenText(page)}`);
    });
    await screenshot(page, 'offline-recording-note-card.png');
    assert.ok(!(await screenText(page)).includes('Add to folder'), 'the note page did not take the screen');
    await waitFor(() => {
      const n = backendNotes(host.dataDir).find((x) => x.path.endsWith(noteId));
      return n && n.state !== 'UPLOADING' ? n.state : null;
    }, 'the upload to finish', 90000, 500);
    assert.equal(backendNotes(host.dataDir).length, 1, 'still one note');

    // Recordings on This Device: the recording is linked to its note, no longer only local.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.locator('#app-screen span[style*="gear.svg"]').last().click();
    await waitForText(page, 'Your Content');
    await tapText(page, 'Your Content');
    await waitForText(page, 'Recordings on This Device');
    await tapText(page, 'Recordings on This Device');
    await waitForText(page, 'Your last 20 recordings are kept on this device.');
    await page.waitForTimeout(1000);
    const text = await screenText(page);
    await screenshot(page, 'offline-recording-linked.png');
    assert.ok(!text.includes('Local only'), `the recording is not local only: ${text}`);
    assert.ok(!text.includes('Create Note'), `no Create Note is offered: ${text}`);
  });
});
