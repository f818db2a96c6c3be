// The settings sheet of the real app: opened by the home screen's gear, its top sheet or page
// closed by its back arrow.
import { waitForText } from './app_page.js';

export async function openSettings(page) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.locator('#app-screen span[style*="gear.svg"]').last().click();
  await waitForText(page, 'Join the Community');
}

export async function closeTopSheet(page) {
  await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();
  await page.waitForTimeout(800);
}
