// Sharing a note with other people, with two users of `tessivane` against one local back end: the
// owner switches the note's web link on from the share menu's "Share This Note"; the link's web
// page shows the note to anyone; a second user (signed in with an address) opens the link in the
// app and asks for access; the owner switches the link off, and the web page then shows nothing of
// the note; a link to the note's page with its share panel opens the sheet on the request, the
// owner grants it, invites a third address by mail, and the note is in the second user's
// "Shared with me".
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendFlags } from './lib/flags.js';
import { backendBinary, missingRealHost, openRealApp, startRealHost } from './lib/real_host.js';
import {
  appIdToken, createTextNote, guestApp, post, readableInDark, screenText, startBackend, tapLabel, tapText, waitForText, waitForTextGone,
} from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser() ??
  (spawnSync('sqlite3', ['-version']).status === 0 ? null : 'sqlite3 is missing');

const content = 'The weekly planning meeting agreed on three goals for the quarter. We will ship the new home screen in May, '
  + 'write the release notes for the store and review the budget with the finance team before Friday.';

const onTop = (page, text) => page.locator('#app-screen').getByText(text, { exact: true }).last();
const shareButton = (page) => page.locator('#app-screen [aria-label="Share/Export"]').last();

function sql(db, statement) {
  const r = spawnSync('sqlite3', [db, statement]);
  assert.equal(r.status, 0, String(r.stderr));
  return String(r.stdout).trim();
}

async function until(check, what, timeout = 20000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function openShareWithOthers(page) {
  await shareButton(page).click();
  await onTop(page, 'Share This Note').waitFor({ timeout: 10000 });
  await page.waitForTimeout(400);
  await onTop(page, 'Share This Note').click();
  await onTop(page, 'Anyone with the Link').waitFor({ timeout: 10000 });
  await page.waitForTimeout(500); // the sheet has slid in
}

describe('sharing a note with others in the real host', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('web link, access request and "Shared with me"', { timeout: 240000 }, async () => {
    let backendData = null;
    const backendUrl = await startBackend(cleanups, [], (data) => {
      backendData = data;
      fs.writeFileSync(path.join(data, 'flags.json'), JSON.stringify(backendFlags({ is_share_to_web_enabled: true })));
    });
    const db = () => path.join(backendData, 'backend.sqlite3');
    const noteField = (id, field) => sql(db(), `select json_extract(data, '$.${field}') from documents where path='notes/${id}'`);

    // The owner's note, processed.
    const { host, page } = await guestApp(cleanups, backendUrl);
    await waitForText(page, 'Create Your First Summary');
    const noteId = await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Quarter goals', content);
    await waitForText(page, 'Quarter goals', 60000);
    await tapText(page, 'Quarter goals');
    await waitForText(page, 'Does everything look good?', 60000);

    // "Anyone with the Link" makes the link and switches it on.
    await openShareWithOthers(page);
    const main = await screenText(page);
    for (const t of ['Choose who can open this note', 'Only You', 'Plus anyone you invite', 'Invite People', 'Add Email Address']) {
      assert.ok(main.includes(t), `${t} in the sheet`);
    }
    await screenshot(page, 'note-sharing-sheet.png');
    await readableInDark(page, 'note-sharing-sheet-dark.png', [['the title', onTop(page, 'Share This Note'), 120],
      ['its subtitle', onTop(page, 'Choose who can open this note'), 70], ['an option', onTop(page, 'Only You'), 120],
      ["an option's subtitle", onTop(page, 'Plus anyone you invite'), 70], ['the section', onTop(page, 'Invite People'), 70],
      ['the address row', onTop(page, 'Add Email Address'), 120], ['the copy button', page.locator('#app-screen span[style*="/copy.svg"]').last(), 120]], { clock: false });
    await onTop(page, 'Anyone with the Link').click();
    await until(() => noteField(noteId, 'shared_url_active') === '1', 'the link to be on');
    const url = noteField(noteId, 'shared_url');
    assert.match(url, new RegExp(`/s/${noteId}$`));
    await page.waitForTimeout(500);
    await screenshot(page, 'note-sharing-link-on.png');

    // Anyone with the link sees the note on its web page.
    const web = await page.context().newPage();
    await web.goto(url);
    await web.getByText('Quarter goals').first().waitFor({ timeout: 10000 });
    assert.match(await web.locator('body').innerText(), /Summary[\s\S]*(quarter|budget|release)/i);
    await screenshot(web, 'note-sharing-web-page.png');

    // A second user, signed in with an address, opens the link in the app and asks for access.
    const second = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
    const other = second.page;
    await other.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    await tapText(other, 'Continue with Google');
    const frame = other.frameLocator('[data-testid="identity-frame"]');
    await frame.locator('input[name=email]').fill('bea@example.com', { timeout: 20000 });
    await frame.locator('button[type=submit]').click();
    await waitForText(other, 'Create Your First Summary', 60000);
    // A note of her own gives her home its list and folders.
    await createTextNote(backendUrl, await appIdToken(second.host, backendUrl), 'My own agenda', 'Hiring, budget and the launch.');
    await waitForText(other, 'My own agenda', 60000);
    await other.evaluate((id) => window.tessivane.conn.call('tessivane/deeplink', 'open',
      { url: `tessivane://navigate?route=shared-note-viewer&noteId=${id}&src=link` }), noteId);
    await waitForText(other, 'Request access');
    await tapText(other, 'Request access');
    await until(() => noteField(noteId, 'pending_access_request_count') === '1', 'the request to reach the note');
    await screenshot(other, 'note-sharing-access-requested.png');

    // The owner switches the link off: the web page shows nothing of the note.
    await onTop(page, 'Only You').click();
    await until(() => noteField(noteId, 'shared_url_active') === '0', 'the link to be off');
    await web.reload();
    const gone = await web.locator('body').innerText();
    assert.match(gone, /This note is not available/);
    assert.ok(!gone.includes('Quarter goals') && !/budget/i.test(gone), `nothing of the note: ${gone}`);
    await screenshot(web, 'note-sharing-web-page-off.png');

    // A link to the note's page with its share panel (as a notice of the request would give)
    // opens the sheet with the request; the owner grants it.
    await page.mouse.click(230, 40); // the barrier above the sheet
    await waitForTextGone(page, 'Choose who can open this note');
    // Placeholder rows (a bar 180 x 10 under one 120 x 12) would show while the sheet loads the
    // requests itself.
    await page.evaluate(() => {
      window.__requestSkeletonSeen = false;
      const screen = document.querySelector('#app-screen');
      window.__requestSkeletonWatch = new MutationObserver(() => {
        if ([...screen.querySelectorAll('[data-type="box"]')].some((e) => {
          const r = e.getBoundingClientRect();
          return Math.round(r.width) === 180 && Math.round(r.height) === 10;
        })) window.__requestSkeletonSeen = true;
      });
      window.__requestSkeletonWatch.observe(screen, { childList: true, subtree: true, attributes: true });
    });
    await page.evaluate((id) => window.tessivane.conn.call('tessivane/deeplink', 'open',
      { url: `tessivane://navigate?route=note-detail&id=${id}&panel=share` }), noteId);
    await waitForText(page, 'Access Requests');
    await waitForText(page, 'bea@example.com');
    // The note page's share button has kept the requests loaded: the sheet opens on them, with no
    // placeholder rows while they load.
    assert.equal(await page.evaluate(() => { window.__requestSkeletonWatch.disconnect(); return window.__requestSkeletonSeen; }), false,
      'the requests show at once, without placeholder rows');
    await page.waitForTimeout(300);
    await screenshot(page, 'note-sharing-request.png');
    await onTop(page, 'Approve').click();
    await waitForText(page, 'Access granted');
    await waitForText(page, 'Who Has Access');
    await until(() => noteField(noteId, 'shared_with_emails') === '["bea@example.com"]', 'the grant');
    await screenshot(page, 'note-sharing-granted.png');

    // An invitation by address goes out through the mail outbox.
    await onTop(page, 'Add Email Address').click();
    await waitForText(page, 'Invitees');
    const field = page.locator('#app-screen input').last();
    await field.fill(' Cy@Example.com ');
    await page.waitForTimeout(300);
    await screenshot(page, 'note-sharing-invite.png');
    await readableInDark(page, 'note-sharing-invite-dark.png', [['the typed address', field, 120], ['the title', onTop(page, 'Invite People'), 120],
      ['the invitees', onTop(page, 'Invitees'), 70], ['an invitee', onTop(page, 'bea@example.com'), 120]], { clock: false });
    await onTop(page, 'Invite').click();
    await waitForText(page, 'Invitation sent to cy@example.com');
    const mails = fs.readFileSync(path.join(backendData, 'outbox.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.ok(mails.some((m) => m.to === 'cy@example.com' && m.link === url), JSON.stringify(mails));
    await onTop(page, 'Invite People').waitFor();
    await page.locator('#app-screen').getByText('cy@example.com', { exact: true }).first().waitFor();

    // The second user opens the app again (it lists shared notes as it starts) and finds the note
    // under "Shared with me".
    await second.host.stop({ keepData: true });
    for (let i = 0; i < 100 && second.host.child.exitCode === null && second.host.child.signalCode === null; i++) {
      await new Promise((r) => setTimeout(r, 200));
    }
    const again = await startRealHost({ dataDir: second.host.dataDir, extraArgs: ['--backend', backendUrl] });
    cleanups.push(() => again.stop());
    await other.goto(again.url);
    await waitForText(other, 'My own agenda', 30000);
    await tapLabel(other, 'Folders');
    await waitForText(other, 'Shared with me');
    await other.waitForTimeout(500);
    await tapText(other, 'Shared with me');
    await waitForTextGone(other, 'My own agenda');
    await waitForText(other, 'Quarter goals', 30000);
    await other.waitForTimeout(800);
    await screenshot(other, 'note-sharing-shared-with-me.png');
  });
});
