// The bar of a running recording at the foot of the home screen in `tessivane` (TESSIVANE_BIN): it
// spans the screen, its microphone pulses while the recording runs and stands still while paused;
// once the user has a note, the bar's import button beside Record reads in the interface language.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { screenshot } from './lib/browser.js';
import {
  QUICK_NOTES, backendNotes, clock, screenText, session, skip, spokenWav, startRecording, swipeDown, tapText, useVoice,
  waitFor, waitForText,
} from './lib/recording_flow.js';
import { backFromNewNote } from './lib/app_page.js';


// The mini player's rounded bar, the screen, and the drawn opacity of its microphone icon.
const miniPlayer = (page) => page.evaluate(() => {
  const screen = document.querySelector('#app-screen');
  // The bar's clock: the one recording time on the home screen.
  const elapsed = [...screen.querySelectorAll('*')]
    .filter((n) => n.children.length === 0 && /^\d\d:\d\d$/.test(n.textContent.trim())).pop();
  if (!elapsed) return null;
  let bar = elapsed;
  while (bar && bar !== screen && getComputedStyle(bar).borderTopLeftRadius !== '20px') bar = bar.parentElement;
  if (!bar || bar === screen) return null;
  const icon = (name) => [...bar.querySelectorAll('span')].find((n) => (n.getAttribute('style') ?? '').includes(`/${name}.svg`));
  const mic = icon('microphone');
  let opacity = null;
  if (mic) {
    opacity = 1;
    for (let e = mic; e && e !== screen; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
  }
  const s = screen.getBoundingClientRect();
  const b = bar.getBoundingClientRect();
  return {
    screenWidth: s.width, barLeft: b.left - s.left, barWidth: b.width, opacity, paused: !!icon('pause') && !mic,
    fill: getComputedStyle(bar).backgroundColor, ink: getComputedStyle(elapsed).color,
  };
});

describe('the recording mini player', { skip: skip ?? false }, () => {
  before(async () => {
    const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-voice-'));
    useVoice(spokenWav(dir));
  });

  test('spans the screen, pulses while recording, and the import button follows the language', { timeout: 240000 }, async (t) => {
    const { host, page } = await session(t, { flags: QUICK_NOTES });
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'two seconds recorded');
    await swipeDown(page, page.locator('#app-screen').getByText(/^\d\d:\d\d$/).first());
    await waitFor(async () => ((await miniPlayer(page)) ? true : null), 'the mini player');

    // The bar runs from margin to margin, not just around its clock.
    const shown = await miniPlayer(page);
    assert.ok(shown.barWidth >= shown.screenWidth - 40, `the bar is ${shown.barWidth} px wide on a ${shown.screenWidth}-px screen`);
    assert.ok(Math.abs(shown.barLeft - 16) <= 2, `the bar starts ${shown.barLeft} px from the left`);

    // The microphone fades down and back while recording.
    const seen = [];
    for (let i = 0; i < 16; i += 1) {
      seen.push((await miniPlayer(page)).opacity);
      await page.waitForTimeout(200);
    }
    assert.ok(Math.min(...seen) < 0.6 && Math.max(...seen) > 0.9, `the microphone's opacity over 3 s: ${seen.join(', ')}`);
    await screenshot(page, 'mini-player-recording.png');

    // Paused (the bar's own Pause), it stands still at full opacity behind the pause icon.
    await tapText(page, 'Pause');
    await waitForText(page, 'Resume');
    await page.waitForTimeout(1500);
    const paused = (await miniPlayer(page)).paused;
    assert.ok(paused, 'the paused bar shows the pause icon');
    await screenshot(page, 'mini-player-paused.png');

    // Back to the recording screen, summarized: a note, and the home bar with Record and Import.
    await page.locator('#app-screen').getByText(/^\d\d:\d\d$/).last().click();
    await waitForText(page, 'Summarize');
    // Paused already, so Summarize is offered at once.
    await tapText(page, 'Summarize');
    await waitFor(async () => (/^Summarize$/m.test(await screenText(page)) ? null : true), 'the recording screen closed', 15000, 100);
    await waitFor(() => (backendNotes(host.dataDir).length > 0 ? true : null), 'the note', 60000);
    await backFromNewNote(page);
    await waitFor(async () => (/^Import$/m.test(await screenText(page)) ? true : null), 'the import button', 30000);
    await page.selectOption('#sel-locale', 'de-DE');
    await waitFor(async () => (/^Importieren$/m.test(await screenText(page)) ? true : null), 'the German import button', 15000);
    const text = await screenText(page);
    assert.ok(/^Aufnehmen$/m.test(text), `the German record bar reads: ${text.replace(/\n/g, ' | ')}`);
    await screenshot(page, 'mini-player-home-bar-de.png');
  });

  // Dark mode: the recording screen and the bar take the dark roles, their text the light ink.
  test('in dark mode the recording screen and the bar are drawn dark', { timeout: 120000 }, async (t) => {
    const { page } = await session(t);
    await page.click('#chk-dark');
    await startRecording(page);
    await waitForText(page, 'Summarize');
    await waitFor(async () => ((await clock(page)) >= 2 ? true : null), 'two seconds recorded');
    const light = (css) => { const [r, g, b] = css.match(/\d+/g).map(Number); return (r + g + b) / 3; };
    const sheet = await page.evaluate(() => {
      const screen = document.querySelector('#app-screen');
      const clockNode = [...screen.querySelectorAll('*')].find((n) => n.children.length === 0 && /^\d\d:\d\d$/.test(n.textContent.trim()));
      let e = clockNode;
      while (e && e !== screen && getComputedStyle(e).borderTopLeftRadius !== '16px') e = e.parentElement;
      return { fill: e ? getComputedStyle(e).backgroundColor : null, ink: getComputedStyle(clockNode).color };
    });
    assert.ok(sheet.fill && light(sheet.fill) < 80 && light(sheet.ink) > 180, `the recording sheet: ${JSON.stringify(sheet)}`);
    await screenshot(page, 'mini-player-dark-recording-screen.png');
    await swipeDown(page, page.locator('#app-screen').getByText(/^\d\d:\d\d$/).first());
    await waitFor(async () => ((await miniPlayer(page)) ? true : null), 'the mini player');
    const bar = await miniPlayer(page);
    assert.ok(light(bar.fill) < 80 && light(bar.ink) > 180, `the bar: ${JSON.stringify(bar)}`);
    await screenshot(page, 'mini-player-dark.png');
  });
});
