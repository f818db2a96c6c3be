// A stand-alone local back end for page tests that create notes behind the app's back, and the
// few calls such tests make to it and to the running app's screen.
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { spawn } from 'node:child_process';
import { backendBinary, freePort } from './real_host.js';

// Starts the back end on a free port with a fresh data folder; stopped by the cleanups.
export async function startLocalBackend(cleanups) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-backend-'));
  const backend = spawn(backendBinary(), ['--data', dataDir, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  cleanups.push(async () => {
    backend.kill('SIGTERM');
    fs.rmSync(dataDir, { recursive: true, force: true });
  });
  await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('the back end did not start')), 15000);
    const poll = () => fetch(`${url}/`).then(() => { clearTimeout(t); resolve(); }, () => setTimeout(poll, 200));
    poll();
  });
  return url;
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

// An access token for the user the app signed in, taken from its refresh token in the host's
// data folder (the app goes on with the token it holds).
export async function appUserToken(backendUrl, hostDataDir) {
  const sessionFile = findFile(hostDataDir, 'auth-session.json');
  if (!sessionFile) throw new Error('the app keeps no session in its data folder');
  const { refreshToken } = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
  return (await post(`${backendUrl}/auth/token`, { refreshToken })).idToken;
}

function findFile(dir, name) {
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

export const screenText = (page) => page.locator('#app-screen').innerText();

export async function waitForText(page, text, timeout = 30000) {
  try {
    await page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
  } catch (e) {
    throw new Error(`"${text}" never showed; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
  }
}

// A control of the screen by its accessibility label.
export async function tapLabel(page, label) {
  const el = page.locator(`#app-screen [aria-label="${label}"]`).first();
  await el.waitFor({ timeout: 10000 });
  await el.click();
}
