// The settings sheet of the real app: reached as a guest, opened by the home screen's gear, its top
// sheet or page closed by its back arrow.
import { tapText, waitForText } from './app_page.js';
import { signedIn } from './signin_session.js';

export async function openSettings(page) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.locator('#app-screen span[style*="gear.svg"]').last().click();
  await waitForText(page, 'Join the Community');
  // The sheet slides up to its resting size: measured rows are read once it has come to rest.
  const title = page.locator('#app-screen [data-type="text"]', { hasText: /^Settings$/ }).last();
  let last = null;
  for (let i = 0; i < 50 && (await title.count()) > 0; i++) {
    const box = await title.boundingBox({ timeout: 1000 }).catch(() => null);
    if (box && last && Math.abs(box.y - last.y) < 0.5) break;
    last = box;
    await page.waitForTimeout(100);
  }
}

export async function closeTopSheet(page) {
  await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
  await page.waitForTimeout(800);
}

// Goes on as a guest from the welcome page; the warning is asked only the first time on a device.
export async function continueAsGuest(page) {
  await tapText(page, 'Continue as Guest');
  if (await waitForText(page, 'Are you sure?', 5000).then(() => true, () => false)) await tapText(page, 'Continue as Guest');
  await signedIn(page);
}
