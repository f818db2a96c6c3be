// The shared-note viewer in `tessivane` against a stand-alone local back end: a link to another
// user's note with its web link on shows the preview and the access request (a guest, who has no
// address, links an account first, then the request goes out); a note whose link is off is no longer shared; a link to the
// user's own note opens the note page.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, guestApp, post, screenText, startBackend, tapText, waitForText, waitForTextGone } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

const openLink = (page, noteId) => page.evaluate((id) => window.tessivane.conn.call('tessivane/deeplink', 'open',
  { url: `tessivane://navigate?route=shared-note-viewer&noteId=${id}&src=link` }), noteId);

describe('shared-note viewer in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('a shared link shows the preview and its access request', async () => {
    const backendUrl = await startBackend(cleanups);
    // Another user's notes: one shared by web link, one not.
    const owner = await post(`${backendUrl}/auth/anonymous`, {});
    const shared = await createTextNote(backendUrl, owner.idToken, 'Quarterly plan', 'We plan the quarter together.');
    const hidden = await createTextNote(backendUrl, owner.idToken, 'Private diary', 'Nobody reads this.');
    await post(`${backendUrl}/functions/webUrlCreate`, { data: { noteId: shared } }, owner.idToken);

    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');

    await openLink(page, shared);
    await waitForText(page, 'Quarterly plan');
    await waitForText(page, 'Shared via Tessivane');
    await waitForText(page, 'Request access');
    await screenshot(page, 'shared-note-viewer.png');
    // A guest has no address to be granted by: the link-account sheet asks for an account first,
    // and nothing is sent until one is linked.
    await tapText(page, 'Request access');
    await waitForText(page, 'Link Your Account', 20000);
    await page.waitForTimeout(600); // the sheet has slid in
    await screenshot(page, 'shared-note-viewer-guest-links-first.png');
    assert.ok(!(await screenText(page)).includes('Something went wrong'), 'no vague failure');
    // Linked with Google, the request goes out with the account's address.
    await tapText(page, 'Link with Google');
    const frame = page.frameLocator('[data-testid="identity-frame"]');
    await frame.locator('input[name=email]').fill('gus@example.com', { timeout: 20000 });
    await frame.locator('button[type=submit]').click();
    await waitForText(page, '✓ Requested', 30000);
    await waitForTextGone(page, 'Linked Accounts', 20000);
    await page.waitForTimeout(600); // the sheet has slid away
    await screenshot(page, 'shared-note-viewer-requested-after-link.png');
    const listed = await post(`${backendUrl}/functions/listNoteAccessRequests`, { data: { noteId: shared } }, owner.idToken);
    assert.deepEqual(listed.result.requests.map((r) => r.requesterEmail), ['gus@example.com']);

    await openLink(page, hidden);
    await waitForText(page, 'This note is no longer shared');
    // Close goes back to where the user was: the preview opened before.
    await tapText(page, 'Close');
    await waitForTextGone(page, 'This note is no longer shared');
    await waitForText(page, 'Quarterly plan');

    // The user's own note: the viewer gives way to the note page.
    const mine = await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'My own note', 'Mine to read.');
    await openLink(page, mine);
    await waitForText(page, 'My own note');
    await page.locator('#app-screen').getByText('Request access').waitFor({ state: 'detached', timeout: 10000 });
    assert.doesNotMatch(host.output.join(''), /Link not handled: tessivane:/);
  });
});
