// A fresh real host (its own data folder and back end) with the back end's flags, a page on it,
// and the steps of the welcome page the sign-in tests share.
import fsp from 'node:fs/promises';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launch } from './browser.js';
import { startRealHost } from './real_host.js';

export const WELCOME_TEXTS = ['Continue with Apple', 'Sign in with Apple'];

export async function session(flags = {}, { extraArgs = [] } = {}) {
  const host = await startRealHost({
    extraArgs,
    prepare: async (dataDir) => {
      await fsp.mkdir(path.join(dataDir, 'backend'), { recursive: true });
      await fsp.writeFile(path.join(dataDir, 'backend', 'flags.json'), JSON.stringify(flags));
    },
  });
  const browser = await launch();
  const page = browser.page;
  await page.goto(host.url);
  await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
  return {
    host, browser, page,
    async close() { await browser.close(); await host.stop(); },
  };
}

export const screenText = (page) => page.locator('#app-screen').innerText();

// Waits for the welcome page; false when App shows something else (the shell does not show it).
export async function welcomeShown(page, timeout = 20000) {
  try {
    await page.waitForFunction((texts) => {
      const t = document.querySelector('#app-screen')?.innerText ?? '';
      return texts.some((x) => t.includes(x));
    }, WELCOME_TEXTS, { timeout });
    return true;
  } catch {
    return false;
  }
}

export async function signedIn(page) {
  try {
    await page.waitForFunction((texts) => {
      const t = document.querySelector('#app-screen')?.innerText ?? '';
      return !texts.some((x) => t.includes(x));
    }, WELCOME_TEXTS, { timeout: 30000 });
  } catch (e) {
    // Say what the screen showed instead.
    throw new Error(`still signed out; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
  }
}

export const tapText = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last().click();

// Asks for a sign-in link for `email` in the e-mail dialog; the link is then in the mail panel.
// `tapSend(label)` taps the send button (a plain tap unless given).
export async function requestEmailLink(page, email, tapSend = (label) => tapText(page, label), onField = async () => {}) {
  await tapText(page, 'Continue with email');
  const field = page.locator('#app-screen input[data-id]').first();
  await field.waitFor();
  await onField(field);
  await field.click();
  await page.keyboard.type(email);
  await tapSend('Send magic link');
  await page.locator('#app-screen').getByText('Check your inbox').waitFor({ timeout: 20000 });
}

// Opens the newest link of the mail panel in App.
export async function openNewestMailLink(page) {
  await page.locator('#btn-mail-refresh').click();
  const open = page.locator('#mail-list [data-testid="mail-open-link"]').first();
  await open.waitFor({ timeout: 10000 });
  await open.click();
}

// The documents of the local back end's database `db` whose path starts with `prefix`, as
// {path: data}.
export function backendDocuments(dataDir, db, prefix) {
  const file = path.join(dataDir, 'backend', 'backend.sqlite3');
  const out = execFileSync('sqlite3', ['-readonly', '-json', file,
    `SELECT path, data FROM documents WHERE db = '${db}' AND path LIKE '${prefix.replace(/'/g, "''")}%'`],
  { encoding: 'utf8' });
  const rows = out.trim() ? JSON.parse(out) : [];
  return Object.fromEntries(rows.map((r) => [r.path, JSON.parse(r.data)]));
}
