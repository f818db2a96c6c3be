// A note with speakers changed to Spanish with its transcript, in `tessivane` (TESSIVANE_BIN): a
// recorded meeting's speaker view, one line of it edited just before, goes to Spanish from the
// note's tools with "Include Transcript": the transcript tab, which shows the speaker view, reads
// in Spanish with the edited line, and so do the stored speakers.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import { missingSeedTool, sessionWithRecording, spokenRecording } from './lib/recorded_note.js';
import { backendNotes, screenText, skip, tapText, waitFor, waitForText } from './lib/recording_flow.js';

const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();

describe('a note with speakers in another language', { skip: skip ?? missingSeedTool() ?? false }, () => {
  test('with its transcript, the speaker view reads in the new language, its edited line too', { timeout: 300000 }, async (t) => {
    const lines = [
      'The weekly planning meeting agreed on three goals for the quarter.',
      'We will ship the new home screen in May.',
      'Anna owns the release notes and Ben owns the budget review.',
    ];
    const recording = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-translate-speakers-')),
      lines.map((line, i) => [i * 5, line]));
    const { page, note, dataDir } = await sessionWithRecording(t, recording,
      { seed: { speakers: ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_00'] } });
    const stored = () => backendNotes(dataDir).find((n) => n.path === `notes/${note.id}`);
    const data = (key) => stored()?.outputs?.[key]?.data;
    await tapText(page, note.title);
    await waitForText(page, 'Overview', 30000);

    // A line of the speaker view edited and saved.
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Manage Speakers', 20000);
    await page.locator('#app-screen [aria-label="Edit"]').last().click();
    await waitForText(page, 'Transcript \u2022 Editing');
    const edited = 'Ben will paint the garden fence on Saturday.';
    await page.locator('#app-screen textarea').last().fill(edited);
    await tapText(page, 'Done');
    await waitFor(() => (data('DIARIZATION')?.segments?.at(-1)?.text === edited ? true : null), 'the edit saved', 30000, 250);
    await waitForText(page, edited, 20000);

    // The note's language, with its transcript, from the tools.
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
    await waitForText(page, 'Include Transcript');
    await sheet(page, 'Translate Summary').locator('[role="switch"]').last().click();
    await sheet(page, 'Translate Summary').locator('[role="switch"][aria-checked="true"]').waitFor({ timeout: 5000 });
    await sheet(page, 'Translate Summary').locator('input').first().fill('span');
    await sheet(page, 'Translate Summary').getByText('Español (Spanish)', { exact: true }).first().click();
    const button = sheet(page, 'Translate Summary').getByText('Translate', { exact: true });
    await waitFor(async () => ((await button.evaluate((el) => {
      for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return false;
      return true;
    })) ? true : null), 'the Translate button enabled', 30000, 50);
    await button.click();
    await waitForText(page, 'Change language to Español (Spanish)?');
    await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();

    // The speaker view on the transcript tab reads in Spanish, the edited line among its lines.
    const spanish = await waitFor(() => {
      const speakers = data('DIARIZATION');
      return speakers?.translated_language === 'es' && stored()?.outputs?.SUMMARY?.data?.language === 'es'
        ? speakers.translated_segments.at(-1).text : null;
    }, 'the speakers in Spanish', 120000, 250).catch(async (e) => {
      await screenshot(page, 'translation-speakers-failed.png');
      throw new Error(`${e.message}: speakers ${data('DIARIZATION')?.translated_language}, transcript `
        + `${data('TRANSCRIPT')?.translated_language}, summary ${data('SUMMARY')?.language}; the screen: `
        + `${(await screenText(page)).replace(/\n/g, ' | ')}`);
    });
    assert.match(spanish, /Ben/);
    assert.notEqual(spanish, edited);
    await waitForText(page, spanish, 30000);
    await waitForText(page, 'Manage Speakers');
    const shown = await screenText(page);
    assert.ok(!shown.includes(edited), `the edited line reads in Spanish: ${shown.replace(/\n/g, ' | ')}`);
    await screenshot(page, 'translation-speakers-es.png');
  });
});
