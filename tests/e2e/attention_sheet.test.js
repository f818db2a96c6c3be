// The notes attention sheet as a user finds it after a restart with a pending note and an
// interrupted recording left on the device, the pending-notes switch of the flags, and the empty
// recordings page's way back to the notes.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost, startRealHost } from './lib/real_host.js';
import {
  appIdToken, createTextNote, findFile, guestApp, screenText, startBackend, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';
import { openSettings } from './lib/settings_sheet.js';

const skip = missingRealHost() ?? missingBrowser() ?? (spawnSync('which', ['ffmpeg']).status !== 0 ? 'missing ffmpeg' : null)
  ?? (backendBinary() ? null : 'tessivane-backend is not built');

async function stopKeepingData(host) {
  await host.stop({ keepData: true });
  for (let i = 0; i < 100 && host.child.exitCode === null && host.child.signalCode === null; i++) {
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function signInAsGuest(page, host) {
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await tapText(page, 'Continue as Guest');
  await waitForText(page, 'Are you sure?');
  await tapText(page, 'Continue as Guest');
  await waitForText(page, 'Create Your First Summary');
  await page.waitForTimeout(2000);  // the first start's writes settle
}

// One pending note and one interrupted recording (its one segment on disk) in the app's folder.
function leaveWork(dataDir) {
  const docs = path.join(dataDir, 'documents');
  fs.mkdirSync(docs, { recursive: true });
  const segment = path.join(docs, 'session_left1_segment_0.m4a');
  const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=12',
    '-ar', '16000', '-ac', '1', '-c:a', 'aac', '-b:a', '64k', segment]);
  assert.equal(r.status, 0, String(r.stderr));
  const prefsFile = findFile(dataDir, 'shared_preferences.json');
  assert.ok(prefsFile, 'the app keeps its preferences in its data folder');
  const prefs = JSON.parse(fs.readFileSync(prefsFile, 'utf8'));
  const local = (d) => d.toISOString().replace('Z', '');
  prefs.pending_notes = JSON.stringify([{
    id: 'pending-podcast-1',
    input: {
      type: 'podcast_episode', audio_url: 'https://podcasts.example/garden-hour/soil.mp3', title: 'Soil and seasons',
      description: 'How the garden soil changes through the year.', podcast_title: 'Garden Hour', duration_seconds: 754,
      publish_date: '2026-11-02T08:00:00.000Z',
    },
    created_at: local(new Date(Date.now() - 5 * 60 * 1000)), retry_count: 0, is_meeting_recording: false,
    note_title: 'Soil and seasons', error_message: 'deadline-exceeded',
  }]);
  prefs.recording_session_ids = JSON.stringify(['left1']);
  prefs['recording_session:left1'] = JSON.stringify({
    session_id: 'left1', segment_paths: [segment], started_at: local(new Date(Date.now() - 10 * 60 * 1000)), is_complete: false,
  });
  fs.writeFileSync(prefsFile, JSON.stringify(prefs));
}

// A guest's host stopped with work left behind (a pending note and an interrupted recording),
// `prepare` run on its data folder, and the host started again on that folder in the same browser.
async function restartedWithLeftWork(t, prepare = async () => {}) {
  const first = await startRealHost();
  let second = null;
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    if (second) await second.stop();
    else await first.stop();
  });
  const page = browser.page;
  await signInAsGuest(page, first);
  await stopKeepingData(first);
  leaveWork(first.dataDir);
  await prepare(first.dataDir);
  second = await startRealHost({ dataDir: first.dataDir });
  await page.goto(second.url);
  return page;
}

describe('the notes attention sheet', { skip: skip ?? false }, () => {
  test('a pending note and an interrupted recording each get their section', { timeout: 180000 }, async (t) => {
    const page = await restartedWithLeftWork(t);
    await waitForText(page, '2 items need attention', 60000);
    await tapText(page, '2 items need attention');
    await waitForText(page, '1 Interrupted Recording');
    await waitForText(page, '1 Pending Note');
    await page.waitForTimeout(800);  // the sheet's rise
    // Both sections start closed: the interrupted one first, then the pending one with its hint.
    let text = await screenText(page);
    assert.ok(text.indexOf('1 Interrupted Recording') < text.indexOf('1 Pending Note'), text);
    assert.ok(text.includes('Tap to restore or discard') && text.includes('Tap to manage'), text);
    assert.ok(!text.includes('Try Again') && !text.includes('Soil and seasons'), 'the pending cards wait inside their section');
    await screenshot(page, 'attention-mixed-closed.png');

    await tapText(page, '1 Pending Note');
    await waitForText(page, 'Try Again');
    text = await screenText(page);
    assert.ok(text.includes("These notes couldn't be created due to a network issue or an unknown error."), text);
    assert.ok(text.includes('Soil and seasons'), text);
    await screenshot(page, 'attention-mixed-pending-open.png');

    // With the recording discarded only the pending note is left: its own view, notice first.
    await tapText(page, '1 Interrupted Recording');
    await waitForText(page, 'Summarize');
    await page.locator('#app-screen [data-id]', { hasText: /^\s*Discard\s*$/ }).first().click();
    await waitForText(page, 'Discard Recording?');
    await page.locator('#app-screen [data-id]', { hasText: /^\s*Discard\s*$/ }).last().click();
    await waitForText(page, 'Pending Notes');
    await waitForTextGone(page, '1 Interrupted Recording');
    text = await screenText(page);
    assert.ok(text.indexOf("These notes couldn't be created") < text.indexOf('Soil and seasons'), text);
    await screenshot(page, 'attention-pending-view.png');
  });

  test('the pending notes are left out when the flags switch their store off', { timeout: 180000 }, async (t) => {
    const page = await restartedWithLeftWork(t, async (dataDir) => {
      await writeBackendFlags(path.join(dataDir, 'backend'),
        backendFlags({ pending_notes_store: { value: true, payload: { enabled: false, max_retry_count: 3, expiration_days: 7 } } }));
    });
    await waitForText(page, '1 recording needs attention', 60000);
    await tapText(page, '1 recording needs attention');
    await waitForText(page, 'Interrupted Recordings');
    assert.ok(!(await screenText(page)).includes('Pending'), await screenText(page));
  });

  test('the empty recordings page leads back to the notes tab', { timeout: 150000 }, async () => {
    // A note and the calendar tab, so that the page is left from another tab than the notes.
    const cleanups = [];
    try {
      const backendUrl = await startBackend(cleanups, [],
        (data) => writeBackendFlags(data, backendFlags({ is_calendar_enabled: true })));
      const { host, page } = await guestApp(cleanups, backendUrl);
      await waitForText(page, 'Create Your First Summary');
      await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Harbour plans', 'The harbour gets a new pier in spring.');
      await waitForText(page, 'Harbour plans', 60000);
      // The tabs lie side by side: the one shown is the one whose note card is on the screen.
      const onScreen = async (text) => {
        const screenBox = await page.locator('#app-screen').boundingBox();
        const box = await page.locator('#app-screen').getByText(text, { exact: true }).last().boundingBox();
        return box !== null && box.x >= screenBox.x && box.x < screenBox.x + screenBox.width;
      };
      await page.locator('#app-screen [data-id]').filter({ hasText: /^\s*Calendar\s*$/ }).filter({ visible: true }).last().click();
      for (let i = 0; i < 50 && await onScreen('Harbour plans'); i++) await page.waitForTimeout(200);
      assert.ok(!(await onScreen('Harbour plans')), 'the calendar tab is shown');
      await openSettings(page);
      await tapText(page, 'Your Content');
      await waitForText(page, 'Recordings on This Device');
      await tapText(page, 'Recordings on This Device');
      await waitForText(page, 'Go to my notes');
      await page.waitForTimeout(800);  // the page's slide
      await tapText(page, 'Go to my notes');
      await waitForTextGone(page, 'No recordings on this device');
      await waitForTextGone(page, 'Join the Community');
      for (let i = 0; i < 50 && !(await onScreen('Harbour plans')); i++) await page.waitForTimeout(200);
      assert.ok(await onScreen('Harbour plans'), 'the notes tab is shown again');
      await page.waitForTimeout(600);
      await screenshot(page, 'attention-go-to-notes.png');
    } finally {
      for (const c of cleanups.reverse()) await c();
    }
  });
});
