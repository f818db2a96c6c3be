// Keeps one headless Chromium open and shows each device-page address read from standard input,
// so that App on a restarted host has its device page, as on a phone.
import readline from 'node:readline';
import { launch } from '../../../../../../tests/e2e/lib/browser.js';

const browser = await launch();
process.stdout.write('ready\n');
const lines = readline.createInterface({ input: process.stdin });
for await (const url of lines) {
  browser.page.goto(url, { waitUntil: 'commit' }).catch(() => {});
}
await browser.close();
