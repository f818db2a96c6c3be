// A change of the note's language made while the summary for the one before is still being
// translated, in `tessivane` against a stand-alone local back end: the translator is held (a
// stand-in in front of Apertium waits until the test lets it go) while the summary goes to Spanish;
// the user then turns the note back to English. Once the translator is let go, the summary reads
// in English and stays so on the open page and when the note is opened again.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, startBackend, tapText, waitForText } from './lib/app_page.js';
import { screenText, waitFor } from './lib/recording_flow.js';

const apertium = spawnSync('sh', ['-c', 'command -v apertium'], { encoding: 'utf8' }).stdout.trim();
const skip = missingRealHost() ?? missingBrowser() ?? (backendBinary() ? null : 'tessivane-backend is not built')
  ?? (apertium ? null : 'apertium is not installed');

const sheet = (page, title) => page.locator(`#app-screen [aria-label="${title}"]`).last();

function storedNote(backendData, id) {
  const r = spawnSync('sqlite3', [path.join(backendData, 'backend.sqlite3'), `select data from documents where path='notes/${id}'`],
    { encoding: 'utf8' });
  return r.stdout.trim() ? JSON.parse(r.stdout) : null;
}

// From the note's tools, the summary's language (without the transcript), the question answered.
async function translateSummary(page, search, language, question) {
  for (const text of ['Maybe Later', 'Not Now', 'Got it']) {
    const b = page.locator('#app-screen').getByText(text, { exact: true });
    if (await b.count()) await b.last().click().catch(() => {});
  }
  // The note's tools, or while the summary is being made (the tools wait for it) the app bar's
  // translate button on the summary tab.
  if ((await screenText(page)).includes('Note Tools')) {
    await tapText(page, 'Note Tools');
    await waitForText(page, 'Change Note Format');
    await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
  } else {
    await page.locator('#app-screen span[style*="/translate.svg"]').first().click();
  }
  await waitForText(page, 'Include Transcript').catch(async (e) => {
    await screenshot(page, 'translation-race-no-sheet.png');
    throw e;
  });
  await sheet(page, 'Translate Summary').locator('input').first().fill(search);
  await sheet(page, 'Translate Summary').getByText(language, { exact: true }).first().click();
  const button = sheet(page, 'Translate Summary').getByText('Translate', { exact: true });
  await waitFor(async () => ((await button.evaluate((el) => {
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return false;
    return true;
  })) ? true : null), 'the Translate button enabled', 30000, 50);
  await button.click();
  await waitForText(page, question);
  await page.locator('#app-screen').getByText('Translate', { exact: true }).last().click();
  await waitFor(async () => !(await screenText(page)).includes('Include Transcript'), 'the sheet closed');
}

describe('a language chosen while the one before is translated', { skip: skip ?? false }, () => {
  test('the summary ends in the language chosen last', { timeout: 240000 }, async (t) => {
    const cleanups = [];
    t.after(async () => { for (const c of cleanups.reverse()) await c(); });
    // The translator the back end finds first: it waits while the "hold" file exists.
    const gate = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-held-translator-'));
    cleanups.push(() => fs.rmSync(gate, { recursive: true, force: true }));
    fs.writeFileSync(path.join(gate, 'apertium'), `#!/bin/sh\nwhile [ -e '${gate}/hold' ]; do touch '${gate}/waiting'; sleep 0.05; done\n`
      + `exec '${apertium}' "$@"\n`, { mode: 0o755 });
    const path0 = process.env.PATH;
    process.env.PATH = `${gate}:${path0}`;
    let backendData = null;
    let backendUrl;
    try {
      backendUrl = await startBackend(cleanups, [], (data) => { backendData = data; });
    } finally {
      process.env.PATH = path0;
    }
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const id = await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Harvest plan',
      'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May. '
      + 'Anna owns the release notes and Ben owns the budget review.');
    const stored = () => storedNote(backendData, id);
    await waitFor(() => (stored()?.outputs?.SUMMARY?.state === 'COMPLETED' ? true : null), 'the note processed', 60000, 250);
    await waitForText(page, 'Harvest plan', 30000);
    await tapText(page, 'Harvest plan');
    await waitForText(page, 'Overview', 30000);

    // To Spanish, with the translator held once it has the summary.
    fs.writeFileSync(path.join(gate, 'hold'), '');
    await translateSummary(page, 'span', 'Español (Spanish)', 'Change language to Español (Spanish)?');
    await waitFor(() => (fs.existsSync(path.join(gate, 'waiting')) ? true : null), 'the Spanish summary in the translator', 60000, 100);
    // Back to English meanwhile.
    await translateSummary(page, 'engl', 'English', 'Change language to English?');
    await waitFor(() => (stored()?.lang === 'en' ? true : null), 'the note in English', 30000, 100);
    fs.rmSync(path.join(gate, 'hold'));

    const summaryIn = (lang) => {
      const n = stored();
      return n?.lang === lang && n.outputs?.SUMMARY?.state === 'COMPLETED' && n.outputs.SUMMARY.data?.language === lang;
    };
    await waitFor(async () => (summaryIn('en') && (await screenText(page)).includes('Overview') ? true : null),
      'the English summary stored and shown', 60000, 250).catch(async (e) => {
      await screenshot(page, 'translation-race-failed.png');
      const n = stored();
      throw new Error(`${e.message}: lang ${n?.lang}, summary ${n?.outputs?.SUMMARY?.state} ${n?.outputs?.SUMMARY?.data?.language}`);
    });
    // It stays English: no Spanish result lands later.
    await page.waitForTimeout(4000);
    assert.ok(summaryIn('en'), `still English: ${stored()?.outputs?.SUMMARY?.data?.language}`);
    const shown = await screenText(page);
    assert.ok(shown.includes('Overview') && !shown.includes('Visión general'), shown.replace(/\n/g, ' | '));
    await screenshot(page, 'translation-race-en.png');

    // Opened again: English.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://app/home' }));
    await waitForText(page, 'Harvest plan', 30000);
    await page.waitForTimeout(1000);
    await tapText(page, 'Harvest plan');
    await waitForText(page, 'Overview', 30000);
    await page.waitForTimeout(1500);
    assert.ok(!(await screenText(page)).includes('Visión general'), 'the reopened note reads in English');
    await screenshot(page, 'translation-race-reopened.png');
  });
});
