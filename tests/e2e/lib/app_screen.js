// What the page tests against a stand-alone back end share: reading and tapping the app's screen,
// the back end itself, and its HTTP calls.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { backendBinary, freePort } from './real_host.js';

export const screenText = (page) => page.locator('#app-screen').innerText();

export async function waitForText(page, text, timeout = 30000) {
  try {
    await page.waitForFunction((t) => document.querySelector('#app-screen')?.innerText.includes(t), text, { timeout });
  } catch (e) {
    throw new Error(`"${text}" never showed; the screen shows: ${(await screenText(page)).replace(/\n/g, ' | ')}`, { cause: e });
  }
}

export async function tapText(page, text) {
  await page.locator('#app-screen [data-id]', { hasText: text }).last().click();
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

// Starts `tessivane-backend` on a free port with a data folder of its own (both removed by the
// cleanups); answers its address once it answers.
export async function startBackend(cleanups, extraArgs = []) {
  const port = await freePort();
  const backendUrl = `http://127.0.0.1:${port}`;
  const backendData = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-backend-'));
  const backend = spawn(backendBinary(), ['--data', backendData, '--port', String(port), ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  cleanups.push(async () => {
    backend.kill('SIGTERM');
    fs.rmSync(backendData, { recursive: true, force: true });
  });
  await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('the back end did not start')), 15000);
    const poll = () => fetch(`${backendUrl}/`).then(() => { clearTimeout(t); resolve(); }, () => setTimeout(poll, 200));
    poll();
  });
  return backendUrl;
}
