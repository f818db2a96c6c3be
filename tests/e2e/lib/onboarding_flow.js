// The onboarding as a user goes through it in the device page: the tracking prompt, the web view
// sliding in, and the back end's pages (welcome, questions, consent, finish), answered or skipped.
import { screenshot } from './browser.js';

// The onboarding page asks for tracking when it opens: the user answers the system's prompt.
export async function answerTracking(page) {
  const ask = page.getByText('Ask App Not to Track', { exact: true });
  try {
    await ask.waitFor({ timeout: 8000 });
  } catch {
    return;
  }
  await ask.click();
  await ask.waitFor({ state: 'detached', timeout: 5000 }).catch(() => {});
}

// The onboarding web view once it is on screen (slid in completely), the tracking prompt answered.
export async function onboardingShown(page, { tracking = true } = {}) {
  await page.waitForFunction(() => {
    const el = document.querySelector('iframe[data-webview].presented');
    if (!el) return false;
    const style = getComputedStyle(el);
    return style.visibility === 'visible' && style.transform === 'none';
  }, null, { timeout: 60000 });
  if (tracking) await answerTracking(page);
  return page.frameLocator('iframe[data-webview].presented');
}

export async function onboardingGone(page) {
  await page.waitForFunction(() => !document.querySelector('iframe[data-webview].presented'), null, { timeout: 30000 });
}

// Answers the back end's onboarding page: welcome, questions, consent, finish.
export async function answerFlow(page, frame, shot) {
  await frame.locator('#page-welcome.active').waitFor();
  await screenshot(page, `${shot}-welcome.png`);
  await frame.locator('#start').click();
  await frame.locator('#page-questions.active').waitFor();
  await frame.locator('[data-question="user_type"] [data-value="student"]').click();
  await frame.locator('[data-question="occupation"] [data-value="education"]').click();
  await screenshot(page, `${shot}-questions.png`);
  await frame.locator('#questions-next').click();
  await frame.locator('#consent').check();
  await screenshot(page, `${shot}-consent.png`);
  await frame.locator('#consent-next').click();
  await frame.locator('#page-finish.active').waitFor();
  await screenshot(page, `${shot}-finish.png`);
  await frame.locator('#finish').click();
}

// Goes through the back end's page skipping every question with its own buttons: past its welcome
// to its questions, back to the welcome and on again, then Skip on the questions and the consent,
// and the finish; every answer is "skipped" or left out.
export async function skipFlow(page, frame, shot) {
  await frame.locator('#page-welcome.active').waitFor();
  await frame.locator('#start').click();
  await frame.locator('#page-questions.active').waitFor();
  await screenshot(page, `${shot}-questions.png`);
  await frame.locator('#page-questions [data-back]').click();
  await frame.locator('#page-welcome.active').waitFor();
  await frame.locator('#start').click();
  await frame.locator('#page-questions.active').waitFor();
  await frame.locator('#page-questions [data-skip]').click();
  await frame.locator('#page-consent.active').waitFor();
  await frame.locator('#page-consent [data-skip]').click();
  await frame.locator('#page-finish.active').waitFor();
  await frame.locator('#finish').click();
}

// Goes through the onboarding if it comes within `timeout` (a user signing in again on a device
// that forgot it): true when it was shown.
export async function finishOnboardingIfShown(page, shot, timeout = 15000) {
  try {
    await page.waitForFunction(() => !!document.querySelector('iframe[data-webview].presented'), null, { timeout });
  } catch {
    return false;
  }
  const frame = await onboardingShown(page);
  // The back end's pages, or the app's packaged page (one question and its start button).
  const packagedStart = frame.getByText('Start using Tessivane', { exact: true });
  await frame.locator('#start').or(packagedStart).first().waitFor({ timeout: 30000 });
  if (await frame.locator('#start').count()) {
    await answerFlow(page, frame, shot);
  } else {
    await frame.getByText('Student', { exact: true }).first().click();
    await screenshot(page, `${shot}-packaged.png`);
    await packagedStart.click();
  }
  await onboardingGone(page);
  return true;
}
