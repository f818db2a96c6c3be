// Translating a note from its page, in `tessivane` (TESSIVANE_BIN): the user records a spoken
// sentence and opens the finished note. The app bar's translate button opens the summary sheet on
// the summary tab and the transcript sheet on the transcript tab; the transcript is translated
// into Spanish and shown, with the original on request; a pair the back end cannot translate
// (English to Japanese) is told as such; from the summary tab the note's language changes
// after a question, to Spanish and back to English, the summary landing in each. The analytics events of these steps are logged. Once the note's language
// turns out to be another, the recording screen's language list offers it among the likely ones.
// On the recording screen the language pill opens the language list, where a pick waits for "Use …".
// A typed note translated with its transcript to Spanish and back reads in English when reopened.
// A typed note translated with its transcript to French (the neural translator's pair) reads in
// French on both tabs; a language no translator has is refused in plain words, the note unchanged.
// A meeting whose speaker view went to Spanish with its summary, brought back to English from the
// summary's sheet with its transcript, reads in English in both views of its transcript when
// reopened, restored from Recently Deleted and after the host is killed.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { screenshot } from './lib/browser.js';
import { startRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, onScreen, openTextNoteAsGuest, startBackend } from './lib/app_page.js';
import { missingSeedTool, sessionWithRecording, spokenRecording } from './lib/recorded_note.js';
import {
  QUICK_NOTES, backendNotes, clock, pauseAndSummarize, screenText, session, skip, spokenWav, startRecording, tapText, testFlags, useVoice,
  waitFor, waitForText,
} from './lib/recording_flow.js';

// The sheet of a title, an icon by its artwork.
const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();
const icon = (root, name) => root.locator(`span[style*="/${name}.svg"]`).first();
const appBarTranslate = (page) => icon(page.locator('#app-screen'), 'translate');
const segmentsOf = (note, key) => note?.outputs?.[key]?.data?.segments ?? [];

// The events the app logged through its analytics layer.
function loggedEvents(dataDir) {
  const file = path.join(dataDir, 'app', 'cloud', 'analytics.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l))
    .filter((l) => l.op === 'logEvent');
}

// Picks a language in the open translate sheet and confirms.
async function chooseLanguage(page, title, search, name) {
  await sheet(page, title).locator('input').first().fill(search);
  await sheet(page, title).getByText(name, { exact: true }).first().click();
  // The button is dimmed until the choice has reached the app; a tap before that does nothing.
  const button = sheet(page, title).getByText('Translate', { exact: true });
  await waitFor(async () => ((await button.evaluate((el) => {
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return false;
    return true;
  })) ? true : null), 'the Translate button enabled', 30000, 50);
  await button.click();
}

// From the note's tools (the app bar's translate button is off as shipped), the note's language
// with its transcript: the include switch on, a language picked, the question answered.
// The summary's translate sheet from Note Tools (prompts that came over the page put away first).
async function openTranslateSheet(page) {
  for (const text of ['Maybe Later', 'Not Now', 'Got it']) {
    const b = page.locator('#app-screen').getByText(text, { exact: true });
    if (await b.count()) await b.last().click().catch(() => {});
  }
  await tapText(page, 'Note Tools');
  await waitForText(page, 'Change Note Format');
  await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
  await waitForText(page, 'Include Transcript');
}

async function translateWithTranscript(page, search, language, question) {
  await openTranslateSheet(page);
  const include = sheet(page, 'Translate Summary').locator('[role="switch"]').last();
  await include.click();
  await sheet(page, 'Translate Summary').locator('[role="switch"][aria-checked="true"]').waitFor({ timeout: 5000 });
  await chooseLanguage(page, 'Translate Summary', search, language);
  await waitForText(page, question);
  await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
  await waitFor(async () => !(await screenText(page)).includes('Include Transcript'), 'the sheet closed');
}

// A note of the stand-alone back end, as stored.
function storedNote(backendData, id) {
  const r = spawnSync('sqlite3', [path.join(backendData, 'backend.sqlite3'), `select data from documents where path='notes/${id}'`],
    { encoding: 'utf8' });
  return r.stdout.trim() ? JSON.parse(r.stdout) : null;
}

// A guest's typed note about a planning meeting, processed and opened on its summary.
async function openedPlanningNote(cleanups, title) {
  let backendData = null;
  const backendUrl = await startBackend(cleanups, [], (data) => { backendData = data; });
  const { host, page } = await guestApp(cleanups, backendUrl);
  await waitForText(page, 'Create Your First Summary');
  const id = await createTextNote(backendUrl, await appIdToken(host, backendUrl), title,
    'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May. '
    + 'Anna owns the release notes and Ben owns the budget review.');
  const stored = () => storedNote(backendData, id);
  await waitFor(() => (stored()?.outputs?.SUMMARY?.state === 'COMPLETED' ? true : null), 'the note processed', 60000, 250);
  await waitForText(page, title, 30000);
  await tapText(page, title);
  await waitForText(page, 'Overview', 30000);
  return { page, stored };
}

describe('translating a note', { skip: skip ?? false }, () => {
  before(async () => {
    useVoice(spokenWav(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'))));
  });

  test('the transcript into Spanish, a pair without translation, and the note language', { timeout: 300000 }, async (t) => {
    const { host, page } = await session(t, { flags: { show_translate_on_app_bar: true, ...QUICK_NOTES } });
    const dataDir = host.dataDir;
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 7 ? true : null), 'the sentence recorded once');
    await pauseAndSummarize(page, 'translation-summarize.png');
    const note = await waitFor(() => backendNotes(dataDir).find((n) => n.state === 'COMPLETED' &&
      n.outputs?.TRANSCRIPT?.state === 'COMPLETED') ?? null, 'the note to be completed', 120000, 250);
    const stored = () => backendNotes(dataDir).find((n) => n.path === note.path);

    await waitForText(page, note.title, 60000);
    await tapText(page, note.title);
    await waitForText(page, 'Summary');

    // On the summary tab the app bar's button opens the summary sheet; its close button closes it.
    // (A note whose summary came out short opens on its transcript: the summary tab is chosen.)
    await page.locator('#app-screen').getByText('Summary', { exact: true }).first().click();
    await appBarTranslate(page).click();
    await waitForText(page, 'Translate Summary');
    await waitForText(page, 'Include Transcript');
    await screenshot(page, 'translation-summary-sheet.png');
    await icon(sheet(page, 'Translate Summary'), 'x').click();
    await waitFor(async () => !(await screenText(page)).includes('Include Transcript'), 'the sheet closed');

    // On the transcript tab it opens the transcript sheet, for the view the tab shows (the speaker
    // view once the note's speakers are known).
    const shownKey = stored().outputs.DIARIZATION?.state === 'COMPLETED'
      && segmentsOf(stored(), 'DIARIZATION').length ? 'DIARIZATION' : 'TRANSCRIPT';
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Share/Export', 20000);
    await appBarTranslate(page).click();
    await waitForText(page, 'Translate Transcript');
    await waitForText(page, 'Include Summary');
    // Nothing is chosen yet: the button does nothing.
    await sheet(page, 'Translate Transcript').getByText('Translate', { exact: true }).click();
    await new Promise((r) => setTimeout(r, 500));
    assert.ok((await screenText(page)).includes('Include Summary'), 'the sheet stays');
    await chooseLanguage(page, 'Translate Transcript', 'span', 'Español (Spanish)');
    await waitForText(page, 'Transcript translated successfully', 120000);
    await waitForText(page, 'Show Original');
    const translated = stored().outputs[shownKey].data;
    assert.equal(translated.translated_language, 'es');
    const spanish = translated.translated_segments[0].text;
    assert.notEqual(spanish, segmentsOf(stored(), shownKey)[0].text);
    await waitForText(page, spanish);
    assert.match(await screenText(page), /Translated from English/);
    await screenshot(page, 'translation-transcript-es.png');
    await tapText(page, 'Show Original');
    await waitForText(page, segmentsOf(stored(), shownKey)[0].text);
    await waitForText(page, 'Translated to Español');

    // English to Japanese is a pair the back end does not translate: the user is told so, and the
    // Spanish translation stays. (With a translation on record the tab offers its switch, not
    // its translate row: the app bar's button asks for another language.)
    assert.ok(!(await screenText(page)).includes('Translate transcript'), 'no translate row beside a translation');
    await appBarTranslate(page).click();
    await waitForText(page, 'Translate Transcript');
    await chooseLanguage(page, 'Translate Transcript', 'japa', '日本語 (Japanese)');
    await waitForText(page, "Translation into 日本語 (Japanese) isn't available yet.", 60000);
    await screenshot(page, 'translation-unsupported.png');
    assert.equal(stored().outputs[shownKey].data.translated_language, 'es');

    // From the summary tab: the note's language changes after a question.
    await page.locator('#app-screen').getByText('Summary', { exact: true }).first().click();
    await appBarTranslate(page).click();
    await waitForText(page, 'Translate Summary');
    await chooseLanguage(page, 'Translate Summary', 'span', 'Español (Spanish)');
    await waitForText(page, 'Change language to Español (Spanish)?');
    await waitForText(page, 'The transcript stays unchanged.');
    await screenshot(page, 'translation-note-language-question.png');
    await tapText(page, 'Translate');
    await waitForText(page, 'Translating into Español (Spanish)...', 30000);
    await waitFor(async () => !(await screenText(page)).includes('Include Transcript'), 'the sheet closed');
    await waitFor(() => stored()?.lang === 'es', 'the note language stored');
    await screenshot(page, 'translation-note-language.png');
    const summaryIn = (language) => {
      const s = stored()?.outputs?.SUMMARY;
      return s?.state === 'COMPLETED' && s.data?.language === language ? true : null;
    };
    await waitFor(() => summaryIn('es'), 'the Spanish summary', 120000, 250);
    await waitForText(page, 'Visión general', 60000);
    await screenshot(page, 'translation-summary-es.png');

    // And back to the transcript's own language: the summary lands in English again, and the
    // transcript is kept as it was.
    const transcriptBefore = JSON.stringify(stored().outputs.TRANSCRIPT.data.segments);
    await appBarTranslate(page).click();
    await waitForText(page, 'Translate Summary');
    await chooseLanguage(page, 'Translate Summary', 'engl', 'English');
    await waitForText(page, 'Change language to English?');
    await tapText(page, 'Translate');
    await waitForText(page, 'Translating into English...', 30000);
    await waitFor(() => (stored()?.lang === 'en' ? summaryIn('en') : null), 'the English summary', 60000, 250);
    await waitForText(page, 'Overview', 30000);
    const back = await screenText(page);
    assert.ok(!back.includes('Visión general') && !back.includes('Creating your summary'), back.replace(/\n/g, ' | '));
    assert.equal(JSON.stringify(stored().outputs.TRANSCRIPT.data.segments), transcriptBefore);
    await screenshot(page, 'translation-summary-back-to-en.png');

    const events = loggedEvents(dataDir);
    const named = (name) => events.filter((e) => e.name === name);
    assert.ok(named('note_tool_item_clicked').some((e) => e.parameters.source === 'note_detail_app_bar' &&
      e.parameters.tool === 'translate'), 'the app bar button logged its tap');
    // The plain transcript's translation is logged as such; the speaker view's is not.
    if (shownKey === 'TRANSCRIPT') assert.ok(named('note_detail_action_translate_transcript').some((e) => e.parameters.to_language === 'es'));
    assert.ok(named('note_detail_action_translate').some((e) => e.parameters.to_language === 'es' &&
      e.parameters.from_language === 'en'));

    // Later (the app's list of recent note languages six hours old): the note turns out to be in
    // Italian, and the recording screen's language list offers Italian right under the current
    // language, above every other language.
    await waitFor(() => {
      const n = stored();
      const busy = Object.values(n?.outputs ?? {}).some((o) => ['INITIAL', 'PROCESSING'].includes(o?.state));
      return n?.state === 'COMPLETED' && !busy ? true : null;
    }, 'the note done with its new language', 120000, 250);
    await host.stop({ keepData: true });
    const db = path.join(dataDir, 'backend', 'backend.sqlite3');
    const sql = "update documents set data = json_set(data, '$.outputs.TRANSCRIPT.data.language', 'it') "
      + `where db='velmoro' and path='${note.path}'`;
    const updated = spawnSync('sqlite3', [db, sql]);
    assert.equal(updated.status, 0, String(updated.stderr));
    const prefsFile = path.join(dataDir, 'app', 'shared_preferences.json');
    const prefs = JSON.parse(fs.readFileSync(prefsFile, 'utf8'));
    assert.ok(Object.keys(prefs).some((k) => k.startsWith('recent_note_languages_')), 'the sheets read the recent languages');
    for (const key of Object.keys(prefs)) if (key.startsWith('recent_note_languages_ts_')) prefs[key] = 0;
    fs.writeFileSync(prefsFile, JSON.stringify(prefs));
    // The recording screen's language pill is on from now on.
    fs.writeFileSync(path.join(dataDir, 'backend', 'flags.json'),
      JSON.stringify(testFlags({ flags: { show_translate_on_app_bar: true, is_output_language_enabled: true } })));
    console.log(`the note before the restart: ${stored()?.state}, ${JSON.stringify(Object.fromEntries(
      Object.entries(stored()?.outputs ?? {}).map(([k, o]) => [k, o?.state])))}`);
    const later = await startRealHost({ dataDir });
    t.after(() => later.stop());
    await page.goto(later.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, 'Notes', 60000);
    // The microphone was granted on the first recording: no prompt this time.
    await tapText(page, (await page.locator('#app-screen').getByText('Recording', { exact: true }).count()) > 0 ? 'Recording' : 'Record');
    await waitForText(page, 'Summarize', 30000);
    await page.locator('#app-screen').getByText(/^(Auto|[A-Z]{2})$/).first().click();
    await waitForText(page, 'Audio will be transcribed in the selected language');
    const list = sheet(page, 'Language');
    await list.getByText('Italiano (Italian)', { exact: true }).first().waitFor({ timeout: 20000 });
    const order = await list.evaluate((el) => el.innerText.split('\n').map((l) => l.trim()).filter((l) => l));
    const at = (name) => order.indexOf(name);
    assert.ok(at('English') >= 0 && at('English') < at('Italiano (Italian)'), order.slice(0, 8).join(' | '));
    assert.ok(at('Italiano (Italian)') < at('Afrikaans'), 'the recent language comes before the others');
    await screenshot(page, 'language-selector-recent.png');
  });

  test('to Spanish and back with the transcript: the reopened note is in English throughout', { timeout: 240000 }, async (t) => {
    const cleanups = [];
    t.after(async () => { for (const c of cleanups.reverse()) await c(); });
    const { page, stored } = await openedPlanningNote(cleanups, 'Harvest plan');

    const summaryIn = (lang) => {
      const n = stored();
      return n?.lang === lang && n.outputs?.SUMMARY?.state === 'COMPLETED' && n.outputs.SUMMARY.data?.language === lang ? n : null;
    };
    await translateWithTranscript(page, 'span', 'Español (Spanish)', 'Change language to Español (Spanish)?');
    await waitFor(() => (summaryIn('es')?.outputs?.TRANSCRIPT?.data?.translated_language === 'es' ? true : null),
      'the summary and the transcript in Spanish', 120000, 250).catch(async (e) => {
      await screenshot(page, 'translation-there-failed.png');
      const n = stored();
      throw new Error(`${e.message}: lang ${n?.lang}, summary ${JSON.stringify(n?.outputs?.SUMMARY?.data?.language)}, `
        + `transcript ${JSON.stringify(n?.outputs?.TRANSCRIPT?.data?.translated_language)}`);
    });
    await waitForText(page, 'Visión general', 60000);
    await screenshot(page, 'translation-there-es.png');

    await translateWithTranscript(page, 'engl', 'English', 'Change language to English?');
    await waitFor(() => (summaryIn('en') && !stored().outputs.TRANSCRIPT.data.translated_language ? true : null),
      'the summary in English and the transcript back as written', 120000, 250).catch(async (e) => {
      await screenshot(page, 'translation-back-failed.png');
      const n = stored();
      throw new Error(`${e.message}: lang ${n?.lang}, summary ${JSON.stringify(n?.outputs?.SUMMARY?.data?.language)}, `
        + `transcript ${JSON.stringify(n?.outputs?.TRANSCRIPT?.data?.translated_language)}`);
    });
    await waitForText(page, 'Overview', 60000);
    await screenshot(page, 'translation-back-en.png');

    // Reopened: the summary and the transcript read in English.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
    await waitForText(page, 'Harvest plan', 30000);
    await page.waitForTimeout(1000);
    await tapText(page, 'Harvest plan');
    await waitForText(page, 'Overview', 30000);
    await page.waitForTimeout(2000);
    const summaryShown = await screenText(page);
    assert.ok(!summaryShown.includes('Visión general'), summaryShown.replace(/\n/g, ' | '));
    await screenshot(page, 'translation-reopened-summary.png');
    // A typed note's second tab is its text.
    await page.locator('#app-screen').getByText(/^(Transcript|Text)$/).first().click();
    await waitForText(page, 'Anna owns the release notes', 30000);
    assert.ok(!(await screenText(page)).includes('Show Original'), 'no translation on the transcript');
    await screenshot(page, 'translation-reopened-transcript.png');
  });

  test('to French with the transcript, and a language without a translator', { timeout: 240000 }, async (t) => {
    const cleanups = [];
    t.after(async () => { for (const c of cleanups.reverse()) await c(); });
    const { page, stored } = await openedPlanningNote(cleanups, 'Release planning');

    await translateWithTranscript(page, 'fran', 'Français (French)', 'Change language to Français (French)?');
    const inFrench = await waitFor(() => {
      const n = stored();
      return n?.lang === 'fr' && n.outputs?.SUMMARY?.state === 'COMPLETED' && n.outputs.SUMMARY.data?.language === 'fr'
        && n.outputs?.TRANSCRIPT?.data?.translated_language === 'fr' ? n : null;
    }, 'the summary and the transcript in French', 120000, 250);
    const french = inFrench.outputs.TRANSCRIPT.data.translated_segments.map((s) => s.text);
    const english = inFrench.outputs.TRANSCRIPT.data.segments.map((s) => s.text);
    assert.notEqual(french[0], english[0]);
    await screenshot(page, 'translation-fr-summary.png');
    // The second tab reads in French.
    await page.locator('#app-screen').getByText(/^(Transcript|Text)$/).first().click();
    await waitForText(page, french[0], 30000);
    await waitForText(page, 'Show Original');
    assert.ok(!(await screenText(page)).includes(english[0]), 'the English text is not shown');
    await screenshot(page, 'translation-fr-transcript.png');

    // Japanese: neither translator has English to Japanese. The user is told so in plain words,
    // and the note keeps its language and its outputs.
    const before = JSON.stringify(stored().outputs);
    await openTranslateSheet(page);
    await chooseLanguage(page, 'Translate Summary', 'japa', '日本語 (Japanese)');
    await waitForText(page, 'Change language to 日本語 (Japanese)?');
    await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
    await waitForText(page, "Translation into 日本語 (Japanese) isn't available yet.", 30000);
    assert.ok(!(await screenText(page)).includes('Failed to update transcription language'));
    await screenshot(page, 'translation-unsupported-language.png');
    assert.equal(stored().lang, 'fr');
    assert.equal(JSON.stringify(stored().outputs), before);
  });

  // A long typed note's transcript into Spanish: the translation arrives slice by slice. The
  // translator here answers each line as "ES <line>" and holds each slice until the test lets it
  // go, so the page is seen with the first part translated, the sign that the rest is coming and the
  // rest not yet there; then whole, the sign gone.
  test('a long transcript shows its translation as it arrives, with a sign for the rest',
    { timeout: 240000, skip: missingSeedTool() ?? false }, async (t) => {
    const held = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-sliced-translator-'));
    t.after(() => fsp.rm(held, { recursive: true, force: true }));
    fs.writeFileSync(path.join(held, 'apertium'), `#!/bin/sh\ninput=$(cat)\n`
      + `i=1; while ! mkdir '${held}'/slot-$i 2>/dev/null; do i=$((i+1)); done\n`
      + `while [ ! -e '${held}'/slot-$i/go ]; do sleep 0.05; done\n`
      + `printf '%s\\n' "$input" | sed 's/^/ES /'\n`, { mode: 0o755 });
    const slot = (n) => path.join(held, `slot-${n}`);
    const release = (n) => fs.writeFileSync(path.join(slot(n), 'go'), '');
    // A recorded note of 30 known lines (the recogniser never runs: the transcript and its one
    // speaker are seeded).
    const sentences = Array.from({ length: 30 }, (_, i) => `Item ${i + 1} of the plan is agreed by the whole team.`);
    const recording = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-sliced-')),
      sentences.map((line, i) => [i * 4, line]));
    // The host's back end finds the stand-in first on its PATH.
    const pathBefore = process.env.PATH;
    process.env.PATH = `${held}:${pathBefore}`;
    t.after(() => { process.env.PATH = pathBefore; });
    const { page, note, dataDir } = await sessionWithRecording(t, recording);
    // The note opens on its transcript, in the speaker view: that view is what is translated.
    const transcript = () => backendNotes(dataDir).find((n) => n.path === `notes/${note.id}`)?.outputs?.DIARIZATION?.data;

    await tapText(page, note.title);
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await waitForText(page, 'Manage Speakers', 30000);
    await waitForText(page, sentences[0], 30000);
    await tapText(page, 'Translate transcript');
    await waitForText(page, 'Include Summary');
    await chooseLanguage(page, 'Translate Transcript', 'span', 'Español (Spanish)');
    await waitFor(() => (fs.existsSync(slot(1)) ? true : null), 'the first slice at work', 60000, 100);
    assert.equal(transcript()?.translation_progress?.state, 'PROCESSING');
    await waitForText(page, 'Translating...', 30000);

    // The first slice lands: its sentences in "Spanish", the sign for the rest, the rest not shown.
    release(1);
    await waitForText(page, `ES ${sentences[0]}`, 30000);
    await waitForText(page, 'Show Original');
    const partial = await screenText(page);
    const sign = page.locator('#app-screen').getByText('Translating...', { exact: true }).first();
    assert.ok(await sign.isVisible(), `the sign that the rest is coming: ${partial.replace(/\n/g, ' | ')}`);
    assert.ok(!partial.includes(sentences[5]), 'the untranslated rest is not shown');
    assert.ok(!partial.includes('Transcript translated successfully'));
    await screenshot(page, 'translation-sliced-partial.png');

    // The other slices: the whole translation, and no sign any more.
    for (let n = 2; transcript()?.translation_progress; n += 1) {
      await waitFor(() => (fs.existsSync(slot(n)) || !transcript()?.translation_progress ? true : null), `slice ${n}`, 60000, 100);
      if (fs.existsSync(slot(n))) release(n);
      await waitFor(() => (fs.existsSync(slot(n + 1)) || !transcript()?.translation_progress ? true : null), `after slice ${n}`, 60000, 100);
    }
    await waitFor(async () => {
      const text = await screenText(page);
      return text.includes(`ES ${sentences[0]}`) && !text.includes('Translating...') ? true : null;
    }, 'the whole translation shown without the sign', 30000, 250);
    const whole = await screenText(page);
    assert.ok(whole.includes(`ES ${sentences[0]}`) && whole.includes('Show Original'), whole.replace(/\n/g, ' | '));
    await screenshot(page, 'translation-sliced-whole.png');
    assert.equal(transcript().translated_language, 'es');
    assert.equal(transcript().translated_segments.length, sentences.length);
    assert.equal(transcript().translated_segments.at(-1).text, `ES ${sentences.at(-1)}`);
  });

  // The note's language set to Spanish from the summary's sheet; while its summary is being made (the page
  // shows its "Creating" view then, so the newer choice comes from the user's other device), the
  // note's language is set back to English. The translator here holds the summary until the test
  // lets it go, so the newer choice lands while the older one is at work: the note ends in the
  // language chosen last, on the page, on reopening and after a restart.
  test('a choice of English made while the Spanish summary is at work: English stays', { timeout: 300000 }, async (t) => {
    const cleanups = [];
    t.after(async () => { for (const c of cleanups.reverse()) await c(); });
    const held = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-held-translator-'));
    cleanups.push(() => fsp.rm(held, { recursive: true, force: true }));
    const real = spawnSync('sh', ['-c', 'command -v apertium'], { encoding: 'utf8' }).stdout.trim();
    assert.ok(real, 'apertium is installed');
    const hold = path.join(held, 'hold');
    const started = path.join(held, 'started');
    // It holds a summary's translation (the text with its "Overview"), nothing else.
    fs.writeFileSync(path.join(held, 'apertium'), `#!/bin/sh\ninput=$(mktemp)\ncat > "$input"\n`
      + `if [ -e '${hold}' ] && grep -q Overview "$input"; then touch '${started}'\n`
      + `  while [ -e '${hold}' ]; do sleep 0.05; done\nfi\n'${real}' "$@" < "$input"\nstatus=$?\nrm -f "$input"\nexit $status\n`,
    { mode: 0o755 });
    let backendData = null;
    const title = 'Harvest plan';
    const opened = await openTextNoteAsGuest(cleanups, title,
      'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May. '
      + 'Anna owns the release notes and Ben owns the budget review.',
      { prepare: (data) => { backendData = data; }, backendEnv: { PATH: `${held}:${process.env.PATH}` } });
    const { page, backendUrl } = opened;
    let { host } = opened;
    const token = await appIdToken(host, backendUrl);
    const id = (() => {
      const r = spawnSync('sqlite3', [path.join(backendData, 'backend.sqlite3'), "select path from documents where path like 'notes/%'"],
        { encoding: 'utf8' });
      return r.stdout.trim().split('\n')[0].replace('notes/', '');
    })();
    const stored = () => storedNote(backendData, id);
    const summary = () => stored()?.outputs?.SUMMARY;
    const described = () => `lang ${stored()?.lang}, summary ${summary()?.state} ${summary()?.data?.language} ${JSON.stringify(summary()?.error)}`;
    await waitForText(page, 'Overview', 30000);

    // The note's language into Spanish, its transcript left as it is: the translator holds the summary.
    fs.writeFileSync(hold, '');
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
    await waitForText(page, 'Include Transcript');
    await chooseLanguage(page, 'Translate Summary', 'span', 'Español (Spanish)');
    await waitForText(page, 'This will regenerate the summary');
    await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
    await waitFor(() => (fs.existsSync(started) ? true : null), 'the translator at work', 60000, 100);
    await screenshot(page, 'translation-held-es.png');

    // Meanwhile English is chosen on the user's other device; then the translator answers.
    const asked = await fetch(`${backendUrl}/functions/updateTranscriptionLanguage`, {
      method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: JSON.stringify({ data: { noteId: id, language: 'en' } }),
    }).then((r) => r.json());
    assert.equal(asked.result?.success, true, JSON.stringify(asked));
    fs.rmSync(hold);

    // Whatever the back end had to do is done, and left the summary in English.
    await waitFor(() => {
      const busy = Object.values(stored()?.outputs ?? {}).some((o) => ['INITIAL', 'PROCESSING'].includes(o?.state));
      return !busy && summary()?.state === 'COMPLETED' ? true : null;
    }, 'the note settled', 120000, 250).catch((e) => { throw new Error(`${e.message}: ${described()}`); });
    assert.equal(stored().lang, 'en', described());
    assert.equal(summary().data.language, 'en', described());
    const readsInEnglish = async (when) => {
      await waitForText(page, 'Overview', 30000);
      await page.waitForTimeout(3000);
      const shown = await screenText(page);
      assert.ok(shown.includes('Overview') && !shown.includes('Visión general'), `${when}: ${shown.replace(/\n/g, ' | ')}`);
      await screenshot(page, `translation-held-${when}.png`);
    };
    await readsInEnglish('settled');

    // From the list again, and after a restart of the app.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
    await waitForText(page, title, 30000);
    await page.waitForTimeout(800);
    await tapText(page, title);
    await readsInEnglish('reopened');
    await host.stop({ keepData: true });
    host = await startRealHost({ dataDir: host.dataDir, extraArgs: ['--backend', backendUrl] });
    cleanups.push(() => host.stop());
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, title, 60000);
    await page.waitForTimeout(800);
    await tapText(page, title);
    await readsInEnglish('restarted');
  });

  // A meeting's speaker view translated into Spanish with its summary, then the note's language
  // back to English from the summary's sheet with "Include Transcript": both views of the
  // transcript read in English again, on the page and each time the note opens.
  test('a meeting to Spanish and back with its transcript: English when reopened, restored and after a kill',
    { timeout: 480000, skip: missingSeedTool() ?? false }, async (t) => {
    const lines = [
      'The weekly planning meeting agreed on three goals for the quarter.',
      'We will ship the new home screen in May.',
      'Anna owns the release notes and Ben owns the budget review.',
    ];
    const recording = spokenRecording(await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-translate-')),
      lines.map((line, i) => [i * 5, line]));
    const started = await sessionWithRecording(t, recording, { seed: { speakers: ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_00'] } });
    const { dataDir, note } = started;
    let { host, page } = started;
    t.after(async () => {
      if (host !== started.host) await host.stop();
    });
    const stored = () => backendNotes(dataDir).find((n) => n.path === `notes/${note.id}`);
    const englishLine = 'Anna owns the release notes';
    const onScreenText = (name) => page.locator('#app-screen').getByText(name, { exact: true });

    // The text of a tab (the transcript tab of a note with speakers shows its speaker view).
    const shown = async (view) => {
      await onScreenText(view === 'Summary' ? 'Summary' : 'Transcript').first().click();
      if (view !== 'Summary') await waitForText(page, 'Manage Speakers', 20000);
      await page.waitForTimeout(1500);
      return screenText(page);
    };
    // The note reads in English: its summary and both views of its transcript.
    const readsInEnglish = async (when) => {
      await waitForText(page, 'Overview', 30000);
      const summary = await shown('Summary');
      assert.ok(summary.includes('Overview') && !summary.includes('Visión general'),
        `${when}, the summary: ${summary.replace(/\n/g, ' | ')}`);
      await screenshot(page, `translation-meeting-${when}-summary.png`);
      for (const view of ['Speakers']) {
        const transcript = await shown(view);
        assert.ok(transcript.includes(englishLine) && !transcript.includes('Show Original'),
          `${when}, the ${view} transcript: ${transcript.replace(/\n/g, ' | ')}`);
        await screenshot(page, `translation-meeting-${when}-${view.toLowerCase()}.png`);
      }
      await onScreenText('Summary').first().click();
    };
    const reopen = async () => {
      await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
      await waitForText(page, note.title, 30000);
      await page.waitForTimeout(800);
      await tapText(page, note.title);
    };
    const data = (key) => stored()?.outputs?.[key]?.data;
    const inLanguage = (lang) => {
      const n = stored();
      return n?.lang === lang && n.outputs?.SUMMARY?.state === 'COMPLETED' && n.outputs.SUMMARY.data?.language === lang ? n : null;
    };
    const untranslated = () => !data('TRANSCRIPT')?.translated_language && !data('DIARIZATION')?.translated_language;
    const described = () => `lang ${stored()?.lang}, summary ${stored()?.outputs?.SUMMARY?.state} ${data('SUMMARY')?.language}, `
      + `transcript ${data('TRANSCRIPT')?.translated_language}, speakers ${data('DIARIZATION')?.translated_language}`;

    // To Spanish from the speaker view's own sheet, with the summary.
    await tapText(page, note.title);
    await waitForText(page, 'Overview', 30000);
    await shown('Speakers');
    await onScreenText('Translate transcript').first().click();
    await waitForText(page, 'Include Summary');
    await sheet(page, 'Translate Transcript').locator('[role="switch"]').last().click();
    await sheet(page, 'Translate Transcript').locator('[role="switch"][aria-checked="true"]').waitFor({ timeout: 5000 });
    await chooseLanguage(page, 'Translate Transcript', 'span', 'Español (Spanish)');
    await waitForText(page, 'Change language to Español (Spanish)?');
    await onScreenText('Translate').last().click();
    await waitFor(() => (inLanguage('es') && data('DIARIZATION')?.translated_language === 'es' ? true : null),
      'the summary and the speaker view in Spanish', 120000, 250).catch((e) => { throw new Error(`${e.message}: ${described()}`); });
    const spanishLine = data('DIARIZATION').translated_segments.at(-1).text;
    await waitForText(page, spanishLine, 30000);
    await screenshot(page, 'translation-meeting-es-speakers.png');
    assert.ok((await shown('Summary')).includes('Visión general'), 'the summary reads in Spanish');

    // Back to English from the summary's sheet, with the transcript: the page reads in English,
    // and so does the note.
    await translateWithTranscript(page, 'engl', 'English', 'Change language to English?');
    await waitFor(() => (inLanguage('en') && untranslated() ? true : null), 'the summary in English and the transcript as spoken',
      120000, 250).catch((e) => { throw new Error(`${e.message}: ${described()}`); });
    await readsInEnglish('back');
    // Whatever the back end still had to do for the note is done, and left it in English.
    await waitFor(() => {
      const busy = Object.values(stored()?.outputs ?? {}).some((o) => ['INITIAL', 'PROCESSING'].includes(o?.state));
      return !busy ? true : null;
    }, 'the note settled', 60000, 250);
    assert.ok(inLanguage('en') && untranslated(), described());

    // From the list again.
    await reopen();
    await readsInEnglish('reopened');

    // Deleted from its menu, restored from Recently Deleted, and opened.
    await page.locator('#app-screen [aria-label="Note options"]').last().click();
    await waitForText(page, 'Move to...');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    await waitForText(page, 'Are you sure you want to delete this note?');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    await waitFor(() => (stored()?.state === 'ARCHIVED' ? true : null), 'the note archived', 30000, 250);
    await waitForText(page, 'Create Your First Summary', 30000);
    await page.locator('#app-screen span[style*="gear.svg"]').last().click();
    await waitForText(page, 'Your Content');
    await tapText(page, 'Your Content');
    await waitForText(page, 'Recently Deleted');
    await tapText(page, 'Recently Deleted');
    await waitForText(page, note.title);
    await page.waitForTimeout(600);
    await tapText(page, note.title);
    await waitForText(page, 'Restore');
    await tapText(page, 'Restore');
    await waitForText(page, 'Note restored');
    await waitFor(() => (stored()?.state === 'COMPLETED' ? true : null), 'the note restored', 30000, 250);
    assert.ok(inLanguage('en') && untranslated(), `restored: ${described()}`);
    // Back: the page, the settings' sub-sheet and the settings close.
    for (const [icon, gone] of [['caret-left', 'Nothing here yet'], ['caret-left', 'Recordings on This Device'],
      ['x', 'Join the Community']]) {
      await page.evaluate(() => window.scrollTo(0, 0));
      await (await onScreen(page.locator(`#app-screen span[style*="/${icon}.svg"]`))).click();
      await waitFor(async () => !(await screenText(page)).includes(gone), `${gone} gone`, 15000);
      await page.waitForTimeout(600);
    }
    await reopen();
    await readsInEnglish('restored');

    // The host killed and started again on its data.
    host.child.kill('SIGKILL');
    await new Promise((r) => (host.child.exitCode !== null || host.child.signalCode !== null ? r() : host.child.once('exit', r)));
    host = await startRealHost({ dataDir });
    await page.goto(host.url);
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await waitForText(page, note.title, 60000);
    assert.ok(inLanguage('en') && untranslated(), `after the restart: ${described()}`);
    await tapText(page, note.title);
    await readsInEnglish('restarted');
  });

  test('the recording language from the language list', { timeout: 120000 }, async (t) => {
    const { page } = await session(t, { flags: { is_output_language_enabled: true } });
    await startRecording(page);
    await waitForText(page, 'Summarize');
    const pill = page.locator('#app-screen').getByText(/^(Auto|EN)$/).first();
    await pill.click();
    await waitForText(page, 'Audio will be transcribed in the selected language');
    const list = sheet(page, 'Language');
    await waitForText(page, 'Use English');
    // A pick only moves the choice; the button names it and delivers it.
    await list.getByText('Deutsch (German)', { exact: true }).first().scrollIntoViewIfNeeded();
    await list.getByText('Deutsch (German)', { exact: true }).first().click();
    await waitForText(page, 'Use Deutsch (German)');
    assert.ok((await screenText(page)).includes('Audio will be transcribed'), 'the list stays open');
    await screenshot(page, 'language-selector-recording.png');
    await list.getByText('Use Deutsch (German)', { exact: true }).click();
    await waitFor(async () => ((await screenText(page)).includes('Use Deutsch') ? null : true), 'the list closed');
    await page.locator('#app-screen').getByText('DE', { exact: true }).first().waitFor({ timeout: 10000 });
    await screenshot(page, 'language-selector-chosen.png');
  });
});
