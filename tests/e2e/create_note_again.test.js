// "Create note again" on Recordings on This Device, in `tessivane` with its own back end: a kept
// recording whose note failed (silence: no speech, whatever the recogniser heard) offers to create
// its note again, and that makes a new note at the back end, linked to the recording, instead of
// handing back the failed one.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { launch, missingBrowser, screenshot } from './lib/browser.js';
import { closeNotificationSheet } from './lib/app_page.js';
import { missingRealHost, startRealHost } from './lib/real_host.js';
import { screenText, tapText, waitFor, waitForText } from './lib/recording_flow.js';

const tools = ['ffmpeg', 'sqlite3'].filter((t) => spawnSync('which', [t]).status !== 0);
const skip = missingRealHost() ?? missingBrowser() ?? (tools.length ? `missing ${tools.join(', ')}` : null);

function backendNotes(dataDir) {
  const db = path.join(dataDir, 'backend', 'backend.sqlite3');
  if (!fs.existsSync(db)) return [];
  const r = spawnSync('sqlite3', ['-readonly', '-json', db, "select path, data from documents where db='velmoro' and parent='notes'"]);
  if (r.status !== 0 || !String(r.stdout).trim()) return [];
  return JSON.parse(String(r.stdout)).map((row) => ({ path: row.path, ...JSON.parse(row.data) }));
}

const savedRecords = (dataDir) => {
  const prefs = JSON.parse(fs.readFileSync(path.join(dataDir, 'app', 'shared_preferences.json'), 'utf8'));
  return JSON.parse(prefs.saved_recordings ?? '[]').map((r) => JSON.parse(r));
};

describe('creating a note again from a kept recording', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a recording whose note failed gets a new note from "Create note again"', { timeout: 240000 }, async () => {
    const kept = 'recording_1765900000000.m4a';
    const host = await startRealHost({
      prepare: async (dataDir) => {
        const docs = path.join(dataDir, 'documents');
        await fsp.mkdir(docs, { recursive: true });
        const r = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=16000:cl=mono', '-t', '12',
          '-c:a', 'aac', '-b:a', '64k', path.join(docs, kept)]);
        assert.equal(r.status, 0, String(r.stderr));
        const size = fs.statSync(path.join(docs, kept)).size;
        await fsp.mkdir(path.join(dataDir, 'app'), { recursive: true });
        await fsp.writeFile(path.join(dataDir, 'app', 'shared_preferences.json'), JSON.stringify({
          saved_recordings: JSON.stringify([JSON.stringify({ path: kept, createdAt: '2025-12-16T16:53:20.000000', size,
            elapsedTime: 12000, noteId: null })]),
          // The data-protection consent was given earlier (making a note asks for it).
          data_protection_consent_agreed: true,
        }));
      },
    });
    cleanups.push(() => host.stop());
    const browser = await launch();
    cleanups.push(() => browser.close());
    const page = browser.page;
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Are you sure?');
    await tapText(page, 'Continue as Guest');
    await waitForText(page, 'Create Your First Summary', 30000);

    const openRecordings = async () => {
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.locator('#app-screen span[style*="gear.svg"]').last().click();
      await waitForText(page, 'Your Content');
      await tapText(page, 'Your Content');
      await waitForText(page, 'Recordings on This Device');
      await tapText(page, 'Recordings on This Device');
      await waitForText(page, 'Your last 20 recordings are kept on this device.');
    };
    const notePage = (text) => text.includes('Add to folder') || text.includes('Transcript');
    const backToRecordings = async () => {
      // The new note's page may open by itself: back to the recordings.
      const deadline = Date.now() + 20000;
      while (Date.now() < deadline) {
        const text = await screenText(page);
        if (text.includes('Your last 20 recordings are kept on this device.') && !notePage(text)) return;
        if (notePage(text)) {
          await page.evaluate(() => window.scrollTo(0, 0));
          await page.locator('#app-screen span[style*="/caret-left.svg"]').last().click().catch(() => {});
        }
        await page.waitForTimeout(500);
      }
    };
    await openRecordings();
    await waitForText(page, 'Local only');
    await tapText(page, 'Create Note');
    await waitFor(() => (backendNotes(host.dataDir).length === 1 ? true : null), 'the first note', 60000);
    const first = backendNotes(host.dataDir)[0].path.split('/').pop();
    // The first note made asks about notifications (as shipped): closed, as a user closes it.
    assert.ok(await closeNotificationSheet(page, 30000), 'the notification question');
    // The silent recording's note fails at the back end.
    await waitFor(() => (backendNotes(host.dataDir)[0].state === 'ERROR' ? true : null), 'the first note to fail', 120000, 500);
    await backToRecordings();
    await waitForText(page, 'Note no longer available', 60000);
    await waitForText(page, 'Create note again', 30000);
    await page.waitForTimeout(500);
    await screenshot(page, 'create-note-again-offered.png');
    assert.equal(savedRecords(host.dataDir)[0].noteId, first);

    await tapText(page, 'Create note again');
    await waitFor(() => (backendNotes(host.dataDir).length === 2 ? true : null),
      `a second note at the back end: ${JSON.stringify(backendNotes(host.dataDir).map((n) => [n.path, n.state]))}`, 60000);
    const second = backendNotes(host.dataDir).map((n) => n.path.split('/').pop()).find((id) => id !== first);
    await waitFor(() => (savedRecords(host.dataDir)[0].noteId === second ? true : null), 'the recording linked to its new note', 30000);
    // The new note's page opens by itself, as a note made from the recordings does.
    await waitFor(async () => (notePage(await screenText(page)) ? true : null), 'the new note\'s page', 30000);
    await page.waitForTimeout(1000);
    await screenshot(page, 'create-note-again-made.png');
  });
});
