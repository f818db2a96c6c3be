// See startup.sh. Each run: a fresh data folder, spawn `tessivane --headless`, open the page as
// soon as the address is printed, and stop the clock when the screen first shows a route
// (the welcome page's guest action, or "HomePage").
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../../tests/e2e/lib/browser.js';
import { webRoot } from '../../tests/e2e/lib/fake_host.js';

const [bin, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 5;
const here = path.dirname(fileURLToPath(import.meta.url));
void here;

async function once(browser) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-bench-'));
  const started = performance.now();
  const child = spawn(bin, ['--headless', '--port', '0', '--data', dataDir, '--web', webRoot], { stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    const url = await new Promise((resolve, reject) => {
      let out = '';
      const t = setTimeout(() => reject(new Error('no address printed')), 30000);
      child.stdout.on('data', (c) => {
        out += c;
        const m = /(http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+)/.exec(out);
        if (m) { clearTimeout(t); resolve(m[1]); }
      });
    });
    await browser.page.goto(url);
    await browser.page.waitForFunction(() => /WelcomePage|Continue as Guest|HomePage/.test(document.querySelector('#app-screen')?.innerText ?? ''),
      null, { timeout: 60000, polling: 5 });
    return performance.now() - started;
  } finally {
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

const browser = await launch();
const times = [];
try {
  for (let i = 0; i < runs; i++) times.push(await once(browser));
} finally {
  await browser.close();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`startup (fresh data folder, process start to first route frame): median ${median.toFixed(0)} ms over ${runs} runs`);
