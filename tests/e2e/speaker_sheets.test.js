// The speaker sheets of a note's speakers page in `tessivane` (TESSIVANE_BIN) against a stand-alone
// local back end: the manage sheet follows the note while it is open (a speaker named elsewhere
// shows on its card at once), and the segment sheet's rename view ticks its "apply to all" box by
// a tap on its row, so that the new name goes to every line of that speaker.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, post, screenText, startBackend, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? null : 'tessivane-backend is not built');
const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();

async function waitForSheetText(sheetLocator, text, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const shown = await sheetLocator.innerText().catch(() => '');
    if (shown.includes(text)) return shown;
    if (Date.now() > until) throw new Error(`"${text}" not in the sheet: ${shown.replace(/\n/g, ' | ')}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('speaker sheets in the real host', { skip: skip ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the manage sheet follows the note, the segment sheet renames every line by its box', { timeout: 180000 }, async () => {
    const backendUrl = await startBackend(cleanups, ['--output-seconds', '1'], async (data) => {
      const flags = JSON.parse(await fsp.readFile(path.join(data, 'flags.json'), 'utf8'));
      await fsp.writeFile(path.join(data, 'flags.json'), JSON.stringify({ ...flags, speaker_diarization_enabled: true }));
    });
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const token = await appIdToken(host, backendUrl);
    const noteId = await createTextNote(backendUrl, token, 'Design review',
      'We review the design together. The colours need more contrast. We agree to try a darker blue.');
    await waitForText(page, 'Design review', 60000);
    const notePath = `notes/${noteId}`;
    const read = async () => (await post(`${backendUrl}/db/velmoro/get`, { path: notePath }, token)).data;
    // The processed note gets its speakers in the store.
    for (let i = 0; i < 100 && (await read()).outputs?.SUMMARY?.state !== 'COMPLETED'; i++) await new Promise((r) => setTimeout(r, 300));
    const setSpeakers = async (segments) => {
      const stored = await read();
      await post(`${backendUrl}/db/velmoro/commit`, {
        writes: [{ op: 'update', path: notePath,
          data: { outputs: { ...stored.outputs, DIARIZATION: { state: 'COMPLETED', data: { language: 'en', segments } } } } }],
      }, token);
    };
    const segments = [
      { start: 0, end: 4, text: 'We review the design together.', speaker: 'SPEAKER_0' },
      { start: 4, end: 9, text: 'The colours need more contrast.', speaker: 'SPEAKER_1' },
      { start: 9, end: 14, text: 'We agree to try a darker blue.', speaker: 'SPEAKER_1' },
    ];
    await setSpeakers(segments);

    await page.evaluate((id) => window.tessivane.conn.call('tessivane/deeplink', 'open',
      { url: `tessivane://navigate?route=diarization&id=${id}` }), noteId);
    await waitForText(page, 'The colours need more contrast.', 30000);
    await tapText(page, 'Manage Speakers');
    const manage = sheet(page, 'Manage Speakers');
    await waitForSheetText(manage, 'Speaker 2');
    await page.waitForTimeout(600);  // the sheet at rest
    await screenshot(page, 'speaker-sheets-manage.png');

    // Named elsewhere while the sheet is open: its card shows the name.
    await setSpeakers(segments.map((s) => (s.speaker === 'SPEAKER_1' ? { ...s, speakerName: 'Bea' } : s)));
    const listed = await waitForSheetText(manage, 'Bea');
    assert.ok(!listed.includes('Speaker 2'), `Speaker 2 renamed on the open sheet: ${listed}`);
    await screenshot(page, 'speaker-sheets-manage-followed.png');
    await manage.getByText('Update Transcript', { exact: true }).click();
    await manage.waitFor({ state: 'detached', timeout: 15000 });

    // One line's sheet: Bea is its current speaker, Speaker 1 a choice with its dot.
    await page.locator('#app-screen').getByText('Bea', { exact: true }).first().click();
    const segment = sheet(page, 'Edit Segment Speaker');
    await waitForSheetText(segment, 'Bea (Current)');
    await page.waitForTimeout(400);
    await screenshot(page, 'speaker-sheets-segment-list.png');
    await segment.locator('span[style*="pencil-simple.svg"]').first().click();
    const rename = sheet(page, 'Rename Speaker');
    await waitForSheetText(rename, 'Apply to all paragraphs with this speaker');
    await rename.locator('[aria-label="checkbox unchecked"]').waitFor({ timeout: 10000 });
    // The whole row ticks the box.
    await rename.getByText('Apply to all paragraphs with this speaker', { exact: true }).click();
    await rename.locator('[aria-label="checkbox checked"]').waitFor({ timeout: 10000 });
    await page.waitForTimeout(300);
    await screenshot(page, 'speaker-sheets-apply-to-all.png');
    const field = rename.locator('input').first();
    await field.fill('Beatrice');
    await field.press('Enter');
    await waitForText(page, 'Speaker name updated');
    for (let i = 0; i < 50; i++) {
      const names = ((await read()).outputs?.DIARIZATION?.data?.segments ?? []).map((s) => s.speakerName ?? null);
      if (names[1] === 'Beatrice' && names[2] === 'Beatrice') break;
      assert.ok(i < 49, `both lines of the speaker renamed in the store: ${JSON.stringify(names)}`);
      await new Promise((r) => setTimeout(r, 200));
    }
    const shown = await screenText(page);
    assert.equal(shown.split('Beatrice').length - 1, 2, `both lines read Beatrice: ${shown.replace(/\n/g, ' | ')}`);
  });
});
