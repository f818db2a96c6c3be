// What page tests of the real app share: reading and tapping the phone screen, a stand-alone
// back end, and calls to it with the app's own session.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { screenshot } from './browser.js';
import { backendBinary, freePort, openRealApp } from './real_host.js';
import { writeBackendFlags } from './flags.js';
import { endsWithTheFile } from './children.js';
import { stepTime } from './recording_flow.js';

export const screenText = (page) => page.locator('#app-screen').innerText();

export async function waitForText(page, text, timeout = 30000) {
  const began = Date.now();
  try {
    await page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
    stepTime(`"${text}"`, began);
  } catch (e) {
    throw new Error(`"${text}" never showed; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
  }
}

export async function waitForTextGone(page, text, timeout = 15000) {
  await page.waitForFunction((t) => !document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
}

// Waits until the "note is ready" toasts of notes just made have come and gone: the toast lies over
// every page for its seconds, and its title is a note's. It waits for one to show (notes made a
// moment ago), then for the screen to be without one for `quietMs`.
export async function waitForReadyToastsToPass(page, text, { quietMs = 2500, timeout = 60000 } = {}) {
  const began = Date.now();
  const showing = () => page.evaluate((t) => !!document.querySelector('#app-screen')?.innerText.includes(t), text);
  let seen = false;
  let quietSince = Date.now();
  while (Date.now() - began < timeout) {
    if (await showing()) {
      seen = true;
      quietSince = Date.now();
    } else if (seen && Date.now() - quietSince >= quietMs) {
      return;
    }
    await page.waitForTimeout(100);
  }
  throw new Error(seen ? `"${text}" still shows after ${timeout} ms` : `"${text}" never showed`);
}

// The last of `matches` that lies within the phone's screen: the home page keeps its other tabs
// laid out beside the shown one, and their elements are not the ones a user can tap. Only the
// innermost matches count (a box around the text is not the text); while none is on the screen
// (a page still sliding in), it waits for one, then takes the last match as it is.
export async function onScreen(matches) {
  await matches.last().waitFor({ state: 'attached' });
  for (let attempt = 0; attempt < 15; attempt++) {
    const index = await matches.evaluateAll((els) => {
      const screen = document.querySelector('#app-screen').getBoundingClientRect();
      for (let i = els.length - 1; i >= 0; i--) {
        if (els.some((o) => o !== els[i] && els[i].contains(o))) continue;
        const r = els[i].getBoundingClientRect();
        const x = r.left + r.width / 2;
        if (r.width > 0 && r.height > 0 && x >= screen.left && x <= screen.right) return i;
      }
      return -1;
    });
    if (index >= 0) return matches.nth(index);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return matches.last();
}

// Taps the text that reads exactly `text` (tapText matches any text holding it, in any case:
// "Edit" is also in "Review, edit, or hide speakers").
export async function tapExactText(page, text) {
  await (await onScreen(page.locator('#app-screen').getByText(text, { exact: true }))).click();
}

// Taps the control whose whole text is `text`, the last one a user can see (the home's tab pills
// share words with other controls, and keep their hidden labels offstage).
export async function tapExactControl(page, text) {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  await page.locator('#app-screen [data-id]').filter({ hasText: new RegExp(`^\\s*${escaped}\\s*$`) }).filter({ visible: true }).last().click();
}

// Taps the Delete of a dialog that asks for a typed word, once the dialog has taken the word: until
// the app has drawn the button in full ink after the typing, a tap on its faint label does nothing.
export async function tapTypedConfirmation(page, label = 'Delete', timeout = 30000) {
  const button = page.locator('#app-screen').getByText(label, { exact: true }).last();
  const end = Date.now() + timeout;
  while (await button.evaluate((el) => /^rgba\(.*,\s*0?\.\d+\)$/.test(getComputedStyle(el).color))) {
    if (Date.now() > end) throw new Error(`"${label}" stayed faint: the typed word was not taken`);
    await new Promise((r) => setTimeout(r, 100));
  }
  await button.click();
}

// Taps the element holding `text` that a user sees (see `onScreen`).
export async function tapText(page, text) {
  const began = Date.now();
  const matches = page.locator('#app-screen [data-id]', { hasText: text });
  // The screen may change between choosing the element and tapping it: chosen again then.
  for (let attempt = 0; ; attempt++) {
    try {
      await (await onScreen(matches)).click({ timeout: attempt < 2 ? 10000 : 30000 });
      break;
    } catch (e) {
      if (attempt >= 2) throw e;
    }
  }
  stepTime(`tap ${text}`, began);
}

// The device's review prompt, which the note page may ask for once a few notes are finished: turned
// down with "Not Now" when it shows within `timeout`.
export async function dismissReviewPrompt(page, timeout = 2000) {
  const prompt = page.locator('[data-system="store-review"]');
  try {
    await prompt.waitFor({ timeout });
  } catch {
    return false;
  }
  await prompt.getByRole('button', { name: 'Not Now' }).click();
  return true;
}

// The language sheet that a picked or shared audio or video file opens: a tap on a language
// (English here) takes it.
export const importLanguageSubtitle = 'Pick the language spoken in this file';
export async function useOfferedImportLanguage(page, timeout = 20000) {
  await waitForText(page, importLanguageSubtitle, timeout);
  await page.locator('#app-screen').getByText('English', { exact: true }).first().click();
  await waitForTextGone(page, importLanguageSubtitle);
}

// The notification permission sheet that the app shows after the first document or text note of a
// run (while the device was never asked): turned down by its close button, which keeps it away for
// the next 14 days. Nothing happens when it does not show within `timeout`.
export const notificationSheetTitle = 'Know When Your Note\'s Ready';
export async function closeNotificationSheet(page, timeout = 15000) {
  try {
    await page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), notificationSheetTitle, { timeout });
  } catch {
    return false;
  }
  await page.locator('#app-screen [aria-label="Close"]').last().click();
  await waitForTextGone(page, notificationSheetTitle);
  return true;
}

// After a recording or import is summarized, the new note opens by itself (as shipped), after the
// question about notifications if it comes: this waits for that page, in whichever face it opens
// (still processing, or done), and goes back from it to the home list. It returns once the home
// list shows after the note was opened, so nothing of that opening is still to come.
export async function backFromNewNote(page, timeout = 90000) {
  const screen = page.locator('#app-screen');
  const folders = screen.locator('[aria-label="Folders"]').first();
  const back = screen.locator('span[style*="caret-left.svg"]').first();
  const end = Date.now() + timeout;
  let opened = false;
  for (;;) {
    const text = await screen.innerText().catch(() => '');
    const listShown = await folders.isVisible().catch(() => false);
    if (text.includes(notificationSheetTitle)) {
      await closeNotificationSheet(page, 2000).catch(() => {});
    } else if (!listShown && (await back.isVisible().catch(() => false))) {
      opened = true;
      await back.click({ timeout: 2000 }).catch(() => {});
    } else if (listShown && opened) {
      return;
    }
    if (Date.now() > end) {
      await screenshot(page, 'new-note-not-opened.png').catch(() => {});
      throw new Error(`the new note ${opened ? 'was opened but the home list never came back' : 'never opened by itself'}`);
    }
    await page.waitForTimeout(400);
  }
}

// A control of the screen by its accessibility label.
export async function tapLabel(page, label) {
  const el = page.locator(`#app-screen [aria-label="${label}"]`).first();
  await el.waitFor({ timeout: 10000 });
  await el.click();
}

export function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

export async function post(url, body, token) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${url}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

// Holds the pointer on `locator` for a long press.
export async function longPress(page, locator) {
  // The list may draw the element again between a wait and the press: its box is read once it shows.
  let box = null;
  for (let tries = 0; !box && tries < 50; tries++) {
    await locator.waitFor({ state: 'visible', timeout: 10000 });
    box = await locator.boundingBox().catch(() => null);
    if (!box) await page.waitForTimeout(100);
  }
  if (!box) throw new Error('nothing to press: the element never stayed on screen');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(700);
  await page.mouse.up();
}

// Types `text` into the home screen's search field and submits it, as a user does: a tap on the
// field first, which waits until the opening search bar takes touches (its field grows in over a
// moment, a longer one on a busy machine).
export async function submitSearch(page, field, text) {
  await field.waitFor({ timeout: 10000 });
  await field.click();
  await field.fill(text);
  await field.press('Enter');
}

// Opens the home screen's search bar (its button's label in the app's language) and taps into its
// field once the bar has grown in and stands still, as a user taps the field they see (its buttons,
// "Sort & Filter" among them, take touches from part of the way).
export async function openNotesSearch(page, label = 'Search notes and transcripts') {
  await tapLabel(page, label);
  const field = page.locator('#app-screen input, #app-screen textarea').first();
  await field.waitFor({ timeout: 10000 });
  let last = null;
  let still = 0;
  const deadline = Date.now() + 10000;
  while (still < 3 && Date.now() < deadline) {
    const box = await field.boundingBox();
    const same = box && last && Math.abs(box.x - last.x) < 0.5 && Math.abs(box.width - last.width) < 0.5;
    still = box && box.width > 0 && same ? still + 1 : 0;
    last = box;
    await page.waitForTimeout(50);
  }
  await field.click();
  return field;
}

// Searches the home screen's notes and transcripts for `word` and waits for one result.
export async function searchNotes(page, word) {
  await submitSearch(page, await openNotesSearch(page), word);
  await waitForText(page, '1 result', 30000);
}

// The height of the smallest box that holds both the text `title` and the text `name` (each a
// whole text of the screen): a card's when the card of that title carries a chip of that name, the
// page's (or Infinity) when the name shows elsewhere only.
export function sharedBoxHeight(page, title, name) {
  return page.evaluate(({ title, name }) => {
    const leaves = [...document.querySelectorAll('#app-screen *')].filter((e) => e.childElementCount === 0);
    const names = leaves.filter((e) => e.textContent === name);
    let least = Infinity;
    for (const t of leaves.filter((e) => e.textContent === title)) {
      for (const n of names) {
        let box = t;
        while (!box.contains(n)) box = box.parentElement;
        least = Math.min(least, box.getBoundingClientRect().height);
      }
    }
    return least;
  }, { title, name });
}

// Waits until the card of `title` shows the folder chip `folder`.
export async function waitForFolderChip(page, title, folder, timeout = 20000) {
  for (const began = Date.now(); (await sharedBoxHeight(page, title, folder)) > 200; await page.waitForTimeout(200)) {
    if (Date.now() - began > timeout) throw new Error(`the card "${title}" shows no "${folder}" chip; the screen shows: ${await screenText(page)}`);
  }
}

// Swipes the card holding `title` toward the leading edge until its Delete action shows (swiped
// again, up to five times, if a busy app took the drag for something else).
export async function swipeToDelete(page, title) {
  const card = page.locator('#app-screen [data-id]', { hasText: title }).last();
  const deleteAction = page.locator('#app-screen [data-id]', { hasText: /^Delete$/ });
  for (let attempt = 0; attempt < 5 && !(await deleteAction.count()); attempt++) {
    // The card may still be on its way in (a closing search page, a list laid out again).
    let box = await card.boundingBox();
    for (const began = Date.now(); !box && Date.now() - began < 15000; box = await card.boundingBox()) {
      await page.waitForTimeout(100);
    }
    if (!box) throw new Error(`the card "${title}" is not on screen`);
    await page.mouse.move(box.x + box.width - 20, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) {
      await page.mouse.move(box.x + box.width - 20 - i * 15, box.y + box.height / 2);
      await page.waitForTimeout(16);
    }
    await page.mouse.up();
    await page.waitForTimeout(attempt ? 600 : 300);
  }
}

// Drags with the mouse from (x, fromY) to (x, toY) in small steps, as a finger moves, then lets go;
// `hold` ms of pressing first make it a long press.
export async function dragVertically(page, x, fromY, toY, { steps = 12, hold = 0 } = {}) {
  const began = Date.now();
  await page.mouse.move(x, fromY);
  await page.mouse.down();
  if (hold) await page.waitForTimeout(hold);
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(x, fromY + ((toY - fromY) * i) / steps);
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  stepTime('drag', began);
}

// A stand-alone back end on a free port with a fresh data folder (and `extraArgs`); `cleanups`
// gets its stop. It starts with the page tests' flags (lib/flags.js); `prepare(dataDir)` runs
// before it starts (to write other flags, say); `env` is added to its environment.
export async function startBackend(cleanups, extraArgs = [], prepare = null, env = {}) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-backend-'));
  await writeBackendFlags(data);
  if (prepare) await prepare(data);
  const backend = endsWithTheFile(spawn(backendBinary(), ['--data', data, '--port', String(port), ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } }));
  // The stop waits for the process to be gone: a request right after it must find no server.
  const exited = new Promise((resolve) => backend.once('exit', resolve));
  cleanups.push(async () => {
    if (backend.exitCode === null && backend.signalCode === null) {
      backend.kill('SIGTERM');
      const late = setTimeout(() => backend.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(late);
    }
    fs.rmSync(data, { recursive: true, force: true });
  });
  // It prints its address once its processor runs too: it answers requests a moment before that
  // (a note created then is refused as "The processor is not running").
  const output = [];
  await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`the back end did not start:\n${output.join('')}`)), 15000);
    backend.stdout.on('data', (chunk) => {
      output.push(String(chunk));
      if (output.join('').includes(url)) { clearTimeout(t); resolve(); }
    });
    backend.stderr.on('data', (chunk) => output.push(String(chunk)));
    backend.on('exit', (code) => { clearTimeout(t); reject(new Error(`the back end exited (${code}):\n${output.join('')}`)); });
  });
  return url;
}

// An access token of the app's signed-in user (the app goes on with the one it holds).
export async function appIdToken(host, backendUrl) {
  const sessionFile = findFile(host.dataDir, 'auth-session.json');
  if (!sessionFile) throw new Error('the app keeps no session in its data folder');
  const { refreshToken } = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
  const { idToken } = await post(`${backendUrl}/auth/token`, { refreshToken });
  return idToken;
}

// A text note of the user, created through the back end; its id.
export async function createTextNote(backendUrl, token, title, content) {
  const created = await post(`${backendUrl}/functions/createNote`, { data: { type: 'text', content, lang: 'en', noteTitle: title } }, token);
  if (!created.result.success) throw new Error(`createNote: ${JSON.stringify(created)}`);
  return created.result.noteId ?? created.result.note?.id ?? created.result.id;
}

// The real app against `backendUrl`, its user signed in as a new guest.
export async function guestApp(cleanups, backendUrl) {
  const { host, page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  await tapText(page, 'Continue as Guest');
  await waitForText(page, 'Are you sure?');
  await tapText(page, 'Continue as Guest');
  return { host, page };
}

// A guest on a back end of its own (started with `backendArgs`, its folder made ready by `prepare`)
// whose text note `title` is made and opened: the page shows its summary.
export async function openTextNoteAsGuest(cleanups, title, content, { backendArgs = [], prepare = null, backendEnv = {} } = {}) {
  const backendUrl = await startBackend(cleanups, backendArgs, prepare, backendEnv);
  const { host, page } = await guestApp(cleanups, backendUrl);
  await waitForText(page, 'Create Your First Summary');
  await createTextNote(backendUrl, await appIdToken(host, backendUrl), title, content);
  await waitForText(page, title, 60000);
  await tapText(page, title);
  await waitForText(page, 'Does everything look good?', 60000);
  return { backendUrl, host, page };
}

// The real app against a fresh stand-alone back end, its user signed in as a guest.
export async function openAppAsGuest(cleanups) {
  const backendUrl = await startBackend(cleanups);
  const { host, page } = await guestApp(cleanups, backendUrl);
  return { backendUrl, host, page };
}

// How far below the status bar's lower edge `locator` starts (negative: drawn under it).
export async function belowStatusBar(page, locator) {
  const bar = await page.locator('#status-bar').boundingBox();
  const box = await locator.boundingBox();
  return box.y - (bar.y + bar.height);
}

// How far above the device's bottom inset (the home indicator's strip, 34 px) the rounded control
// around `locator` ends (negative: it reaches into the strip).
export async function aboveBottomInset(page, locator) {
  return locator.evaluate((el) => {
    const screen = document.querySelector('#app-screen').getBoundingClientRect();
    let box = el;
    while (box.parentElement && box.parentElement.id !== 'app-screen' && getComputedStyle(box).borderTopLeftRadius === '0px') box = box.parentElement;
    return screen.bottom - 34 - box.getBoundingClientRect().bottom;
  });
}

// The box, relative to the phone's screen, of the closest element around the text `text` whose
// corners are rounded by `radius` pixels (a card or a sheet).
export async function roundedBoxAround(page, text, radius) {
  return page.evaluate(({ text, radius }) => {
    const screen = document.querySelector('#app-screen');
    const own = [...screen.querySelectorAll('[data-id]')].filter((el) => el.textContent.trim() === text && el.offsetParent);
    for (let el = own.at(-1); el && el !== screen; el = el.parentElement) {
      if (getComputedStyle(el).borderTopLeftRadius === `${radius}px`) {
        const s = screen.getBoundingClientRect();
        const r = el.getBoundingClientRect();
        return { left: r.left - s.left, right: s.right - r.right, top: r.top - s.top, width: r.width, height: r.height, screenWidth: s.width };
      }
    }
    return null;
  }, { text, radius });
}

// The names of the fonts the browser drew `locator`'s text with.
export async function fontsDrawing(page, locator) {
  await locator.evaluate((el) => el.setAttribute('data-font-probe', ''));
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '[data-font-probe]' });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName);
  } finally {
    await cdp.detach();
    await locator.evaluate((el) => el.removeAttribute('data-font-probe')).catch(() => {});
  }
}

// How a text or an icon stands out from what is painted under it: its ink (a text's colour, an
// icon's fill), the nearest opaque ground behind it, and how far apart their brightness (0-255)
// is.
export async function inkOnGround(locator) {
  return locator.evaluate((el) => {
    const level = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number).reduce((a, b) => a + b, 0) / 3;
    const opaque = (css) => { const p = css.match(/[\d.]+/g); return p && (p.length < 4 || Number(p[3]) > 0.9); };
    const style = getComputedStyle(el);
    const icon = style.maskImage?.includes('.svg') || el.getAttribute('style')?.includes('.svg');
    const ink = icon ? style.backgroundColor : style.color;
    const screen = document.querySelector('#app-screen');
    for (let e = el.parentElement; e && e !== screen; e = e.parentElement) {
      const bg = getComputedStyle(e).backgroundColor;
      if (opaque(bg)) return { ink, ground: bg, gap: Math.abs(level(ink) - level(bg)) };
    }
    return { ink, ground: null, gap: 0 };
  });
}

// The grey level (0 to 255) of a CSS colour.
export const brightness = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number).reduce((a, b) => a + b, 0) / 3;

// In dark mode (switched on for the checks, then off again, `shot` taken in between) each text (or
// icon) of `checks` ([what, locator, least gap]) stands out from the dark ground drawn under it;
// with `clock`, the status bar's light clock stands out from that ground too (a page that fills
// the screen).
export async function readableInDark(page, shot, checks, { clock = true } = {}) {
  await page.check('#chk-dark');
  // The theme eases in: each text is read until it stands out (or the bound passes, then it fails).
  for (const [what, locator, least] of checks) {
    let seen = null;
    let clockInk = null;
    const readable = () => seen.gap > least && seen.ground && brightness(seen.ground) < 90
      && (!clock || brightness(clockInk) - brightness(seen.ground) > 120);
    for (const until = Date.now() + 15000; ;) {
      clockInk = clock ? await page.$eval('#clock', (el) => getComputedStyle(el).color) : null;
      seen = await inkOnGround(locator);
      if (readable() || Date.now() > until) break;
      await page.waitForTimeout(200);
    }
    assert.ok(readable(), `${what} in dark mode${clock ? ` (the clock ${clockInk})` : ''}: ${JSON.stringify(seen)}`);
  }
  await screenshot(page, shot);
  await page.uncheck('#chk-dark');
  await page.waitForTimeout(600);
}
