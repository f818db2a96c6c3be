// An open device page across restarts of the real host: the page keeps its socket's address (the
// host restarts on the same port and data folder, so the page token is the same) and is told to
// reconnect at once instead of after its backoff. Waits poll inside the page on every animation
// frame, so a step is seen as soon as it is drawn.
import { screenshot } from './browser.js';
import { screenText } from './recording_flow.js';

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Waits until the app's screen (or the element `within` names: 'body' takes the device's own
// prompts too) shows `pattern` (text or RegExp) and answers its text.
export async function waitForScreen(page, pattern, timeout = 15000, within = '#app-screen') {
  const source = typeof pattern === 'string' ? escape(pattern) : pattern.source;
  const flags = typeof pattern === 'string' ? '' : pattern.flags;
  try {
    const handle = await page.waitForFunction(({ source, flags, within }) => {
      const text = document.querySelector(within)?.innerText ?? '';
      return new RegExp(source, flags).test(text) ? text : null;
    }, { source, flags, within }, { polling: 'raf', timeout });
    return await handle.jsonValue();
  } catch (e) {
    await screenshot(page, 'host-restart-failed.png').catch(() => {});
    throw new Error(`${pattern} not on screen in ${timeout} ms (${e.message.split('\n')[0]}); the screen shows:\n` +
      `${await screenText(page).catch(() => '?')}`);
  }
}

// After the host went away: resolves once the page has seen its socket close.
export async function waitForDrop(page, timeout = 5000) {
  await page.waitForFunction(() => !window.tessivane.conn.connected, null, { polling: 'raf', timeout });
}

// Once the restarted host listens: the page opens its socket now and waits for the host's first
// screen (the cover over the last frame goes when it is drawn).
export async function reconnect(page, timeout = 20000) {
  await page.waitForFunction(() => {
    const conn = window.tessivane.conn;
    if (conn.connected && document.getElementById('disconnected-cover').hidden) return true;
    // Between two attempts the socket is null and a timer waits: open at once.
    if (!conn.ws) conn.open();
    return false;
  }, null, { polling: 20, timeout });
}
