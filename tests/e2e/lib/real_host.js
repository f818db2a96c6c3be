// Starts the real `tessivane --headless` (path in TESSIVANE_BIN) on a free port with a fresh data
// folder, and hands back the device page's address it prints.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { before, after } from 'node:test';
import { launch } from './browser.js';
import { endsWithTheFile } from './children.js';
import { webRoot } from './fake_host.js';
import { writeBackendFlags } from './flags.js';

export const realHostBinary = process.env.TESSIVANE_BIN || null;

// Why the real-host tests cannot run here, or null.
export function missingRealHost() {
  if (!realHostBinary) return 'TESSIVANE_BIN is not set';
  try {
    fs.accessSync(realHostBinary, fs.constants.X_OK);
  } catch {
    return `TESSIVANE_BIN names no executable (${realHostBinary})`;
  }
  return null;
}

// The app's preferences say that the onboarding was completed on an earlier run, and that the
// account-linking introduction (which a guest meets at the app's second start, once a week) was
// shown just now (a value the test's own preparation gave is kept): tests that are not about the
// onboarding or the introduction start past them, restarts included.
export async function markOnboarded(dataDir) {
  const dir = path.join(dataDir, 'app');
  await fsp.mkdir(dir, { recursive: true });
  const file = path.join(dir, 'shared_preferences.json');
  let prefs = {};
  try {
    prefs = JSON.parse(await fsp.readFile(file, 'utf8'));
  } catch {
    prefs = {};
  }
  if (!('onboarding_complete' in prefs)) prefs.onboarding_complete = true;
  if (!('feature_intro_account_linking_last_shown_at' in prefs)) prefs.feature_intro_account_linking_last_shown_at = Date.now();
  await fsp.writeFile(file, JSON.stringify(prefs));
}

// A new data folder starts with the page tests' flags (lib/flags.js) and past the onboarding
// (`onboarded: false` keeps it ahead).
// `prepare(dataDir)` runs before the host starts (to write the back end's flags.json, say). With
// `dataDir` the host starts on that folder (a restart) and `stop({ keepData: true })` leaves it: a
// later stop of the same host (a test's clean-up) leaves it too, since the restarted host owns it.
// `port` 0 picks a free one; a restart on the same port and folder lets an open page reconnect.
export async function startRealHost({ timeoutMs = 30000, extraArgs = [], prepare = null, dataDir: given = null, port = 0,
  onboarded = true } = {}) {
  if (!realHostBinary) throw new Error('TESSIVANE_BIN is not set');
  const dataDir = given ?? await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-data-'));
  if (!given) await writeBackendFlags(path.join(dataDir, 'backend'));
  if (prepare) await prepare(dataDir);
  if (!given && onboarded) await markOnboarded(dataDir);
  const args = ['--headless', '--port', String(port), '--data', dataDir, '--web', webRoot, ...extraArgs];
  const child = endsWithTheFile(spawn(realHostBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] }));
  const output = [];
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`tessivane printed no page address in ${timeoutMs} ms:\n${output.join('')}`)), timeoutMs);
    const scan = (chunk) => {
      output.push(String(chunk));
      const m = /(http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+)/.exec(output.join(''));
      if (m) { clearTimeout(timer); resolve(m[1]); }
    };
    child.stdout.on('data', scan);
    child.stderr.on('data', (c) => output.push(String(c)));
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`tessivane exited (${code}):\n${output.join('')}`)); });
  });
  let dataKept = false;
  return {
    url,
    dataDir,
    child,
    output,
    async stop({ keepData = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const t = setTimeout(() => child.kill('SIGKILL'), 5000);
        const late = new Promise((r) => setTimeout(r, 10000).unref());
        await Promise.race([exited, late]);
        clearTimeout(t);
        if (child.exitCode === null && child.signalCode === null) {
          console.log(`tessivane ${child.pid} did not stop in 10 s:\n${output.join('').split('\n').slice(-20).join('\n')}`);
        }
      }
      dataKept ||= keepData;
      if (!dataKept) await fsp.rm(dataDir, { recursive: true, force: true });
    },
  };
}

// The real host and a browser on its page, for one test: `cleanups` gets both (run them last
// first). `hostOptions` are startRealHost's.
export async function openRealApp(cleanups, hostOptions = {}) {
  const host = await startRealHost(hostOptions);
  cleanups.push(() => host.stop());
  const browser = await launch();
  cleanups.push(() => browser.close());
  const page = browser.page;
  await page.goto(host.url);
  return { host, browser, page };
}

// One real host and one browser shared by the tests of a suite: started before the first and
// stopped after the last. The page is not opened: each test goes to `suite.host.url` itself.
export function realHostSuite(hostOptions = {}) {
  const suite = { host: null, browser: null, page: null };
  before(async () => {
    suite.host = await startRealHost(hostOptions);
    suite.browser = await launch();
    suite.page = suite.browser.page;
  });
  after(async () => {
    await suite.browser?.close();
    await suite.host?.stop();
  });
  return suite;
}

// A free loopback port (for a stand-alone back end).
function listenOn(port) {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(port, '127.0.0.1', () => {
      const { port: bound } = srv.address();
      srv.close(() => resolve(bound));
    });
    srv.on('error', (e) => (e.code === 'EADDRINUSE' || e.code === 'EACCES' ? resolve(null) : reject(e)));
  });
}

// A port for a server started a moment later, or started again on it after a kill (so that an open
// page reconnects): one below the range the system hands out to servers on port 0 and to outgoing
// connections, so that none of those takes it meanwhile (a port 0 gave one that another test's
// server or connection took while a host was down); a listen proves it free now.
export async function freePort() {
  let low = 32768;
  try {
    low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || low;
  } catch { /* not Linux: the usual range */ }
  for (let i = 0; low > 12000 && i < 50; i++) {
    const port = await listenOn(10000 + Math.floor(Math.random() * (low - 10000)));
    if (port) return port;
  }
  return listenOn(0);
}

// The stand-alone back end, next to the host binary's build folder.
export function backendBinary() {
  const build = path.resolve(path.dirname(realHostBinary ?? '.'), '..');
  const candidate = path.join(build, 'backend', 'tessivane-backend');
  return fs.existsSync(candidate) ? candidate : null;
}
