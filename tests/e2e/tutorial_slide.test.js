// The story tutorials and the second-note funnel slide their pages in `tessivane`: the widget
// tutorial from the settings' Tutorials list, then the phone-call and online-meeting tutorials from
// the same list, then the funnel from the home card of a user with one note. A tap on a half of the
// story (or the funnel's Next) slides the pages one page along: the view's offset, sampled every
// frame, moves one way only and comes to rest exactly on the page; the page shown reads as it should.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { missingBrowser, screenshot } from './lib/browser.js';
import { missingRealHost } from './lib/real_host.js';
import { appIdToken, createTextNote, openAppAsGuest, tapText, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();

// Marks the page view that holds `text`.
async function markPages(page, text) {
  await page.waitForFunction((t) => {
    const flat = (el) => el.innerText.replace(/\s+/g, ' ');
    // A page view: its children side by side, each as wide as the view.
    const pages = (el) => el.children.length > 1 && el.clientWidth > 100
      && [...el.children].every((c) => Math.abs(c.getBoundingClientRect().width - el.clientWidth) < 2);
    const views = [...document.querySelectorAll('#app-screen *')].filter((el) => el.scrollWidth > el.clientWidth + 10
      && getComputedStyle(el).overflowX !== 'visible' && pages(el) && flat(el).includes(t));
    if (views.length === 0) return false;
    document.querySelectorAll('[data-slide-pages]').forEach((o) => delete o.dataset.slidePages);
    views[views.length - 1].dataset.slidePages = '';
    return true;
  }, text, { timeout: 30000 });
  // The screen has come in all the way (a tap during its entrance may reach the one below).
  await page.waitForFunction(() => {
    const view = document.querySelector('[data-slide-pages]');
    const screen = document.querySelector('#app-screen').getBoundingClientRect();
    const box = view.getBoundingClientRect();
    const still = window.__viewLeft === box.left;
    window.__viewLeft = box.left;
    return still && Math.abs(box.left - screen.left) < 1 && Math.abs(box.right - screen.right) < 1;
  }, null, { timeout: 10000, polling: 100 });
}

// The text of the page the view shows (the one whose left edge is the view's).
const shownPageText = (page) => page.evaluate(() => {
  const view = document.querySelector('[data-slide-pages]');
  const left = view.getBoundingClientRect().left;
  const shown = [...view.children].find((c) => Math.abs(c.getBoundingClientRect().left - left) < 1);
  return shown ? shown.innerText.replace(/\s+/g, ' ').trim() : '';
});

// Taps a half of the story (or does `side`, a function), sampling the view's offset on every frame
// until it rests on `index`.
async function slideTo(page, side, index) {
  // The view shown now (the one marked may have been drawn anew since).
  await markPages(page, await page.evaluate(() => {
    const view = document.querySelector('[data-slide-pages]');
    return view.children[Math.round(view.scrollLeft / view.clientWidth)].innerText.replace(/\s+/g, ' ').trim().slice(0, 40);
  }));
  await page.evaluate(() => {
    const view = document.querySelector('[data-slide-pages]');
    const samples = [view.scrollLeft];
    window.__slide = { samples, running: true };
    const step = () => {
      if (!window.__slide.running) return;
      samples.push(view.scrollLeft);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  if (typeof side === 'function') {
    await side();
  } else {
    await page.evaluate(() => window.scrollTo(0, 0));
    const box = await page.locator('#app-screen').boundingBox();
    await page.mouse.click(box.x + box.width * (side === 'left' ? 0.2 : 0.8), box.y + box.height * 0.6);
  }
  await page.waitForFunction((i) => {
    const view = document.querySelector('[data-slide-pages]');
    const s = window.__slide.samples;
    if (!view.isConnected) throw new Error('the page view was drawn anew during the slide');
    const rest = s.length > 12 && s.slice(-10).every((v) => v === s[s.length - 1]);
    return rest && Math.abs(view.scrollLeft - i * view.clientWidth) < 1;
  }, index, { timeout: 10000 });
  return page.evaluate(() => {
    window.__slide.running = false;
    const view = document.querySelector('[data-slide-pages]');
    return { samples: window.__slide.samples, width: view.clientWidth, exact: parseFloat(getComputedStyle(view).width), at: view.scrollLeft,
    };
  });
}

// The slide went one way, through steps between the pages, and rests exactly on the page.
function assertSlide(what, slide, from, to) {
  const { samples, width, at } = slide;
  const dir = Math.sign(to - from);
  for (let i = 1; i < samples.length; i++) {
    assert.ok(dir * (samples[i] - samples[i - 1]) >= -0.01,
      `${what}: the offset went back from ${samples[i - 1]} to ${samples[i]} (${samples.join(', ')})`);
  }
  const between = samples.filter((v) => v > Math.min(from, to) * width + 2 && v < Math.max(from, to) * width - 2);
  assert.ok(between.length >= 3, `${what}: the pages slid through steps (${samples.join(', ')}; width ${width}, at ${at})`);
  assert.equal(at, to * width, `${what}: rests on page ${to} (${at} of width ${width})`);
  assert.equal(samples[0], from * width, `${what}: started on page ${from}`);
}

async function closeStory(page) {
  await page.locator('#app-screen span[style*="x.svg"]').last().click();
}

describe('story tutorials slide their pages in the real host', { skip: skip ?? false, timeout: 240000 }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('the tutorials and the funnel slide to each page and rest on it', async () => {
    const { backendUrl, host, page } = await openAppAsGuest(cleanups);
    await waitForText(page, 'Create Your First Summary');
    await page.locator('#app-screen span[style*="gear.svg"]').first().click();
    await page.locator('#app-screen').getByText('Tutorials', { exact: true }).last().click();
    await waitForText(page, 'Record on Apple Watch');

    // The widget tutorial's Lock Screen steps: forward one page, then back with the left half.
    await tapText(page, 'Add Widget');
    await tapText(page, 'Lock Screen');
    await tapText(page, 'Add Widget');
    const lock1 = 'Go to Lock Screen, then press and hold on an empty space.';
    await waitForText(page, lock1);
    await markPages(page, lock1);
    assert.equal(await shownPageText(page), lock1);
    const forward = await slideTo(page, 'right', 1);
    assertSlide('widget next', forward, 0, 1);
    assert.equal(await shownPageText(page), "Tap the 'Customize' button.");
    await screenshot(page, 'tutorial-slide-widget-2.png');
    const back = await slideTo(page, 'left', 0);
    assertSlide('widget previous', back, 1, 0);
    assert.equal(await shownPageText(page), lock1);
    await closeStory(page);
    await waitForText(page, 'Home Screen');
    await page.locator('#app-screen span[style*="caret-left.svg"]').last().click();

    // The phone-call tutorial: its introduction, then the first step.
    await tapText(page, 'Import Phone Calls');
    await waitForText(page, 'Record the call from your Phone app');
    await markPages(page, 'Record the call from your Phone app');
    const intro = await shownPageText(page);
    for (const words of ['Summarize your', 'phone calls', 'Find the transcript in your Notes app', 'Share to Tessivane to create',
                         'Tessivane will summarize the call for you in a matter of seconds.']) {
      assert.ok(intro.includes(words), `the introduction reads "${words}" (${intro})`);
    }
    const call = await slideTo(page, 'right', 1);
    assertSlide('phone-call next', call, 0, 1);
    assert.equal(await shownPageText(page), 'During your call, tap the recording icon in the top-left corner to start recording.');
    await screenshot(page, 'tutorial-slide-phone-call-2.png');
    await closeStory(page);

    // The online-meeting tutorial: forward, forward, and back.
    await tapText(page, 'Join Online Meetings');
    const meeting1 = 'Copy and paste a Google Meet, Zoom, or Microsoft Teams link and tap ‘Start Recording’. The green check means you’ve pasted the correct link!';
    await waitForText(page, 'The green check means');
    await markPages(page, 'The green check means');
    assert.equal(await shownPageText(page), meeting1);
    assertSlide('meeting next', await slideTo(page, 'right', 1), 0, 1);
    assert.equal(await shownPageText(page),
      'You’ll be directed to the home page where you can follow the process. This could take up to 30 seconds, so don’t panic!');
    assertSlide('meeting next again', await slideTo(page, 'right', 2), 1, 2);
    assert.equal(await shownPageText(page),
      'When Tessivane arrives, the meeting host needs to admit it to the meeting so that we can start recording.');
    await screenshot(page, 'tutorial-slide-meeting-3.png');
    assertSlide('meeting previous', await slideTo(page, 'left', 1), 2, 1);
    await closeStory(page);
    await waitForText(page, 'Record on Apple Watch');

    // The second-note funnel's Next slides its pages too (250 ms); the bar and the button follow.
    await page.evaluate(() => window.tessivane.conn.call('tessivane/deeplink', 'open', { url: 'tessivane://navigate?route=home' }));
    assert.ok(await createTextNote(backendUrl, await appIdToken(host, backendUrl), 'Kitchen plans', 'We chose the oak worktop and the tiles. '.repeat(30)));
    await waitForText(page, 'Make this a habit', 60000);
    await tapText(page, 'Make this a habit');
    const funnel1 = 'Tessivane works better with more context';
    await waitForText(page, funnel1);
    await markPages(page, funnel1);
    assert.ok((await shownPageText(page)).startsWith(funnel1));
    assertSlide('funnel next', await slideTo(page, () => tapText(page, 'Next'), 1), 0, 1);
    assert.ok((await shownPageText(page)).startsWith('Your notes become your library'));
    assertSlide('funnel next again', await slideTo(page, () => tapText(page, 'Next'), 2), 1, 2);
    assert.ok((await shownPageText(page)).startsWith('Your library becomes your assistant'));
    await waitForText(page, 'Maybe Later');
    await screenshot(page, 'tutorial-slide-funnel-3.png');
    await tapText(page, 'Maybe Later');

    // The moves were logged once each, with their time stamps.
    await page.locator('#btn-background').click();
    const file = path.join(host.dataDir, 'app', 'cloud', 'analytics.jsonl');
    const wanted = ['second_note_funnel_next_tapped', 'second_note_funnel_screen_viewed', 'widget_tutorial_next_page', 'widget_tutorial_previous_page', 'widget_tutorial_dismissed',
                    'phone_call_tutorial_viewed', 'phone_call_tutorial_next_page', 'phone_call_tutorial_dismissed',
                    'online_meeting_tutorial_viewed', 'online_meeting_tutorial_next_page', 'online_meeting_tutorial_previous_page',
                    'online_meeting_tutorial_dismissed'];
    let events = [];
    for (let i = 0; i < 100; i++) {
      events = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
        .filter((e) => e.op === 'logEvent' && /tutorial_|funnel_/.test(e.name)) : [];
      if (events.some((e) => e.name === 'second_note_funnel_maybe_later_tapped')) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    const names = events.map((e) => e.name);
    for (const name of wanted) assert.ok(names.includes(name), `${name} logged (${names.join(', ')})`);
    assert.equal(names.filter((n) => n === 'online_meeting_tutorial_next_page').length, 2, names.join(', '));
    assert.equal(names.filter((n) => n === 'widget_tutorial_next_page').length, 1, names.join(', '));
    const next = events.find((e) => e.name === 'widget_tutorial_next_page');
    assert.deepEqual([next.parameters.tab, next.parameters.page], ['lockScreen', 1]);
    const screens = events.filter((e) => e.name === 'second_note_funnel_screen_viewed').map((e) => e.parameters.screen);
    assert.deepEqual(screens, [1, 2, 3]);
    for (const e of events) assert.ok(e.parameters && 'timestamp' in e.parameters, `${e.name} has its time stamp`);
  });
});
