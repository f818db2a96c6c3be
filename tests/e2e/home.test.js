// The home screen in `tessivane` against a stand-alone local back end: a new guest lands on the
// first-use state; a note created through the back end appears as a card in the notes list and
// follows the back end's processing live, up to its title; a word of it finds it; a swipe deletes
// it; the recently deleted page lists it and restores it. A note deleted from its own menu (the
// only note) is restored from the settings' way to Recently Deleted, and a card's deletion banner
// leads there too.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { createTextNote, guestApp, onScreen, screenText, searchNotes, startBackend, swipeToDelete, tapLabel, tapText, appIdToken, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

describe('home screen in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a guest sees the first-use state, then a new note as a live card', async () => {
    const backendUrl = await startBackend(cleanups);
    // The first-use state: the product name as title, the welcome line and the first-note rows.
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const first = await screenText(page);
    for (const t of ['Tessivane', 'Welcome to Tessivane!', 'Upload Audio', 'Document & Text']) assert.ok(first.includes(t), `${t} on the first-use state`);
    await screenshot(page, 'home-first-use.png');

    // A text note created through the back end for this user.
    const idToken = await appIdToken(host, backendUrl);
    const content = 'The weekly planning meeting agreed on three goals. We will ship the home screen, '
      + 'write the release notes and review the budget before Friday. Everyone agreed to meet again next week.';
    assert.ok(await createTextNote(backendUrl, idToken, 'Weekly planning', content));

    // The list replaces the first-use state, live: a "Today" section with the note's card.
    await waitForText(page, 'Today');
    await waitForText(page, 'Weekly planning', 60000);
    const list = await screenText(page);
    assert.ok(list.includes('Notes'), 'the app bar names the notes tab');
    assert.ok(!list.includes('Create Your First Summary'), 'the first-use state is gone');
    await screenshot(page, 'home-note-card.png');

    // A word of the note finds it through the back end's search.
    await searchNotes(page, 'budget');
    const results = await screenText(page);
    assert.ok(results.includes('Weekly planning'), `the note is among the results: ${results}`);
    await page.waitForTimeout(800);  // the keyboard slides away
    await screenshot(page, 'home-search-results.png');

    // Swiped toward the leading edge, the card offers Delete; confirmed, the note moves to
    // recently deleted, where it can be restored.
    await tapLabel(page, 'Cancel');
    await swipeToDelete(page, 'Weekly planning');
    await tapText(page, 'Delete');
    await waitForText(page, 'Are you sure you want to delete this note?');
    await screenshot(page, 'home-delete-confirm.png');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    // The installation's first deletion introduces the recently deleted page.
    await waitForText(page, 'Deleted, not gone');
    await page.waitForTimeout(600);  // the sheet rises
    await screenshot(page, 'home-recently-deleted-intro.png');
    await tapText(page, 'View Recently Deleted');
    await waitForText(page, 'Recently Deleted');
    await waitForText(page, 'Weekly planning');
    await page.waitForTimeout(600);  // the page slides in
    await screenshot(page, 'home-recently-deleted.png');
    // The note's actions sheet opens under its header; its close button closes it and does nothing else.
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Restore');
    await page.waitForTimeout(600);  // the sheet rises
    await screenshot(page, 'home-recently-deleted-actions.png');
    await page.locator('#app-screen [aria-label="Close"]').last().click();
    await waitForTextGone(page, 'Restore');
    await tapText(page, 'Weekly planning');
    await waitForText(page, 'Restore');
    await tapText(page, 'Restore');
    await waitForText(page, 'Note restored');
    await waitForText(page, 'Nothing here yet');
    await page.waitForFunction(() => !document.querySelector('#app-screen')?.innerText.includes('Restore'), null, { timeout: 10000 });
    await screenshot(page, 'home-restored.png');
  });
  test('a note deleted from its menu and one deleted from its card come back from Recently Deleted', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const idToken = await appIdToken(host, backendUrl);
    assert.ok(await createTextNote(backendUrl, idToken, 'Harbour plans',
      'The harbour board will repair the north pier in May. The ferry keeps running while the pier is repaired.'));
    await waitForText(page, 'Harbour plans', 60000);

    // The only note, deleted from the note page's menu: the first-use state comes back, and the
    // settings still lead to Recently Deleted, where the note is restored.
    await tapText(page, 'Harbour plans');
    await page.locator('#app-screen [aria-label="Note options"]').last().click();
    await waitForText(page, 'Move to...');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    await waitForText(page, 'Are you sure you want to delete this note?');
    await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    await waitForText(page, 'Create Your First Summary', 30000);
    await page.waitForTimeout(600);
    await screenshot(page, 'home-deleted-only-note.png');
    await page.locator('#app-screen span[style*="gear.svg"]').last().click();
    await waitForText(page, 'Your Content');
    await tapText(page, 'Your Content');
    await waitForText(page, 'Recently Deleted');
    await tapText(page, 'Recently Deleted');
    await waitForText(page, 'Harbour plans');
    await page.waitForTimeout(600);
    await screenshot(page, 'home-recently-deleted-from-settings.png');
    await tapText(page, 'Harbour plans');
    await waitForText(page, 'Restore');
    await tapText(page, 'Restore');
    await waitForText(page, 'Note restored');
    await waitForText(page, 'Nothing here yet');
    // Back: the page, the settings' sub-sheet and the settings close, and the list holds the note.
    const tapIcon = async (name) => {
      await page.evaluate(() => window.scrollTo(0, 0));
      await (await onScreen(page.locator(`#app-screen span[style*="/${name}.svg"]`))).click();
      await page.waitForTimeout(800);
    };
    await tapIcon('caret-left');
    await waitForTextGone(page, 'Nothing here yet');
    await tapIcon('caret-left');
    await waitForTextGone(page, 'Recordings on This Device');
    await tapIcon('x');
    await waitForTextGone(page, 'Join the Community');
    await waitForText(page, 'Today', 30000);
    await waitForText(page, 'Harbour plans');

    // Deleted from its card: once the introduction has been seen, the banner's "View" opens
    // Recently Deleted.
    const deleteCard = async () => {
      await swipeToDelete(page, 'Harbour plans');
      await tapText(page, 'Delete');
      await waitForText(page, 'Are you sure you want to delete this note?');
      await page.locator('#app-screen [data-id]', { hasText: /^Delete$/ }).last().click();
    };
    await deleteCard();
    await waitForText(page, 'Deleted, not gone');
    await tapText(page, 'View Recently Deleted');
    await waitForText(page, 'Notes you delete will appear here');
    await page.waitForTimeout(600);  // the page slides in
    await tapText(page, 'Harbour plans');
    await waitForText(page, 'Restore');
    await tapText(page, 'Restore');
    await waitForText(page, 'Note restored');
    await tapIcon('caret-left');
    await waitForTextGone(page, 'Nothing here yet');
    await waitForText(page, 'Harbour plans', 30000);
    await page.waitForTimeout(600);
    await deleteCard();
    await waitForText(page, 'Moved to Recently Deleted');
    await screenshot(page, 'home-moved-to-recently-deleted.png');
    await tapText(page, 'View');
    await waitForText(page, 'Harbour plans');
    await waitForText(page, 'Notes you delete will appear here for 30 days');
  });
  test('a link from the video landing page puts its Upload Video footer in the record bar', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const idToken = await appIdToken(host, backendUrl);
    assert.ok(await createTextNote(backendUrl, idToken, 'Landing note', 'A short note, so that the list and its record bar show.'));
    await waitForText(page, 'Landing note', 60000);
    assert.ok(!(await screenText(page)).includes('Upload Video'));

    const open = (url) => page.evaluate((u) => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: u }), url);
    await open('https://example.com/?onboarding_name=transcribevideo');
    await waitForText(page, 'Upload Video');
    await screenshot(page, 'home-landing-video-footer.png');

    // A link from any other page brings the usual record bar back.
    await open('https://example.com/?onboarding_name=elsewhere');
    await waitForTextGone(page, 'Upload Video');
  });
});
