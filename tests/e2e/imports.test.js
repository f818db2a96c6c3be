// Importing files in `tessivane`: the import button opens "Create New Note"; a PDF, a Word
// document, a photo of printed text (its wrapped lines summed up as whole sentences), a video with speech and a typed text each become a finished
// note whose summary holds words of the source (the video's note plays its uploaded audio); a file over its size limit and a recording over the
// duration limit are refused with their messages before anything is uploaded; a PDF that is not
// one ends in the note's error view. A text or an audio file imported while the list shows a folder
// is filed into that folder (on the whole list the audio note's card names it); an audio file with
// nothing to hear fails, and its page offers the recording tips. Every file is made at test time
// (ImageMagick, espeak-ng, FFmpeg, Python's zipfile).
import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { missingBrowser, screenshot as saveScreenshot } from './lib/browser.js';
import { backendFlags, writeBackendFlags } from './lib/flags.js';
import { missingRealHost } from './lib/real_host.js';
import {
  closeNotificationSheet, dismissReviewPrompt, guestApp, screenText, sharedBoxHeight, startBackend, tapLabel, tapText, useOfferedImportLanguage,
  waitForFolderChip, waitForText, waitForTextGone,
} from './lib/app_page.js';
import { inkOnPaper } from './lib/pixels.js';
import { textPdf } from './lib/text_pdf.js';

const skip = missingRealHost() ?? missingBrowser();

// The device page scrolls to the file picker; the phone is at its top.
async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(page, name);
}


function makeFixtures(dir) {
  const f = (name) => path.join(dir, name);
  fs.writeFileSync(f('minutes.pdf'), textPdf([
    'The harbour committee approved the lighthouse renovation budget.',
    'Volunteers will repaint the lighthouse before the summer festival.',
    'The committee meets again in September to review the lighthouse costs.',
  ]));
  const body = ['The orchard cooperative planned the apple harvest for October.',
    'Pickers will start in the northern orchard where the apples ripen first.',
    'The cooperative sells the apple cider at the village market.']
    .map((p) => `<w:p><w:r><w:t>${p}</w:t></w:r></w:p>`).join('');
  execFileSync('python3', ['-c', `
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')
z.writestr('word/document.xml', '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' + sys.argv[2] + '</w:body></w:document>')
z.close()`, f('harvest.docx'), body]);
  execFileSync('convert', ['-size', '1400x400', 'xc:white', '-font', '/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf',
    '-fill', 'black', '-pointsize', '40', '-annotate', '+40+80',
    'The telescope club observes Jupiter\non Friday evening.\nBring warm clothes for the telescope\nnight.\nJupiter rises after sunset.',
    f('whiteboard.png')]);
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', f('speech.wav'),
    'Good morning. The garden club will plant tomatoes in the community garden on Saturday. '
    + 'Please bring gloves and water. The tomatoes need sun, so we plant them near the fence.']);
  // The picture runs on for 20 s, well after the speech ends (as in many exported clips): the
  // audio track is what the extraction is checked against.
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=navy:s=320x240:r=10:d=20', '-i', f('speech.wav'),
    '-c:v', 'mpeg4', '-c:a', 'aac', '-b:a', '64k', f('garden.mp4')]);
  // The speech alone, as an audio file; and 4 s of quiet, in which nothing can be heard.
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', f('speech.wav'), '-c:a', 'aac', '-b:a', '64k', f('garden-talk.m4a')]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=16000:cl=mono', '-t', '4',
    '-c:a', 'aac', '-b:a', '32k', f('quiet.m4a')]);
  // 200 s of quiet: past the 120 s limit the back end's flags set below.
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=8000:cl=mono', '-t', '200',
    '-c:a', 'aac', '-b:a', '16k', f('long-talk.m4a')]);
  // Just over the Word document limit of 10 MB.
  fs.writeFileSync(f('big.docx'), Buffer.alloc(10 * 1048576 + 65536, 7));
  fs.writeFileSync(f('broken.pdf'), Buffer.from('%PDF-1.7\n1 0 obj << /Type /Catalog >>\nthis is not a real PDF body\n'));
}

describe('importing files', { skip: skip ?? false }, () => {
  const cleanups = [];
  let dir;
  let data;
  let page;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-imports-'));
    cleanups.push(async () => fs.rmSync(dir, { recursive: true, force: true }));
    makeFixtures(dir);
    // A recording limit of 120 s, and room for the eight notes of this file within the creation rate.
    const limits = { value: true, payload: { default: { recording_max_duration_secs: 120 } } };
    const rate = { value: true, payload: { daily_max_notes: 50, velocity_max_notes: 50, velocity_window_minutes: 10 } };
    const backendUrl = await startBackend(cleanups, [], (folder) => {
      data = folder;
      return writeBackendFlags(folder, backendFlags({ limits, 'note-creation-rate-limits': rate }));
    });
    ({ page } = await guestApp(cleanups, backendUrl));
    await waitForText(page, 'Create Your First Summary');
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  const sheetRow = (text) => page.locator('#app-screen [data-id]', { hasText: text }).last();
  const pickerInput = () => page.locator('[data-system="picker"] input[type=file]');

  // The import button beside the record button, once the list has notes.
  const importButton = () => page.locator('#app-screen [data-id]', { hasText: /^Import$/ }).last();
  async function openImportSheet() {
    await importButton().click();
    await waitForText(page, 'Create New Note');
  }

  async function pick(file) {
    await pickerInput().waitFor({ state: 'attached', timeout: 15000 });
    await pickerInput().setInputFiles(path.join(dir, file));
  }

  // Agrees to the data-protection sheet when it asks (only the first import does).
  async function agreeIfAsked() {
    const agree = page.locator('#app-screen [data-id]', { hasText: 'Agree and Continue' }).last();
    try {
      await agree.waitFor({ timeout: 4000 });
    } catch {
      return; // asked before
    }
    // The sheet's agree button is the design system's gradient button.
    const fill = await agree.evaluate((el) => {
      for (let e = el; e; e = e.parentElement) {
        const bg = getComputedStyle(e).backgroundImage;
        if (bg && bg !== 'none') return bg;
      }
      return null;
    });
    assert.match(fill ?? '', /linear-gradient/, `"Agree and Continue" is drawn with ${fill}`);
    await page.waitForTimeout(400);
    await screenshot(page, 'imports-consent.png');
    await agree.click();
  }

  // The note page with its summary; back to the list.
  async function expectNoteWith(words, shot) {
    for (const w of words) await waitForText(page, w, 120000);
    // The fourth finished note opened asks for a review (as shipped).
    await dismissReviewPrompt(page, 1000);
    await page.waitForTimeout(300);
    await screenshot(page, shot);
  }

  // A new folder from the folders sheet: the list then shows it, empty.
  async function createFolder(name) {
    await tapLabel(page, 'Folders');
    await waitForText(page, 'New Folder');
    await tapText(page, 'New Folder');
    await page.locator('#app-screen input').last().waitFor({ timeout: 10000 });
    await page.locator('#app-screen input').last().fill(name);
    await tapText(page, 'Create');
    await waitForText(page, 'This folder is empty.');
    await page.waitForTimeout(600);  // the folders sheet slides away
  }

  // The stored notes and folders of the back end.
  function storedDocs() {
    const rows = spawnSync('sqlite3', ['-readonly', '-json', path.join(data, 'backend.sqlite3'),
      "select data from documents where db='velmoro' and parent in ('notes', 'folders')"]);
    return JSON.parse(String(rows.stdout) || '[]').map((r) => JSON.parse(r.data));
  }

  async function importAudio(file) {
    await openImportSheet();
    await sheetRow('Upload Audio').click();
    await sheetRow('Browse audio files.').click();
    await pick(file);
    await agreeIfAsked();
    await useOfferedImportLanguage(page);
  }

  async function backHome() {
    // The page may be leaving on its own as the tap comes (the note opened and closed): a back
    // arrow gone before its tap is no failure; the import button is what counts.
    const back = page.locator('#app-screen span[style*="caret-left.svg"]').first();
    if (await back.count()) await back.click({ timeout: 5000 }).catch(() => {});
    await importButton().waitFor({ timeout: 20000 });
  }

  test('a PDF, a Word document and a photo become notes; the import button opens the import sheet', { timeout: 400000 }, async () => {
    // The first note: the first-use list's "Document & Text".
    await tapText(page, 'Document & Text');
    await waitForText(page, 'Upload Document & Text');
    await page.waitForTimeout(400);
    await screenshot(page, 'imports-document-text-sheet.png');
    await sheetRow('Summarize PDFs, DOCX & more').click();
    await pick('minutes.pdf');
    await agreeIfAsked();
    // The first note of the run brings the notification permission sheet: turned down here.
    assert.ok(await closeNotificationSheet(page, 30000), 'the notification permission sheet after the first note');
    await expectNoteWith(['lighthouse'], 'imports-pdf-note.png');
    // Its second tab: the uploaded PDF above the extracted text, shown by the browser's PDF viewer,
    // its spinner gone once the viewer read it.
    {
      await page.locator('#app-screen').getByText('Document', { exact: true }).first().click();
      await waitForText(page, 'Extracted Text', 20000);
      const preview = page.locator('#app-screen iframe').last();
      await preview.waitFor({ timeout: 20000 });
      await page.waitForFunction(() => {
        const frame = [...document.querySelectorAll('#app-screen iframe')].pop();
        const box = frame?.getBoundingClientRect();
        if (!box) return false;
        return ![...document.querySelectorAll('#app-screen [data-type="progress"]')].some((p) => {
          const r = p.getBoundingClientRect();
          return r.width > 0 && r.top >= box.top && r.bottom <= box.bottom;
        });
      }, null, { timeout: 30000 });
      // A full-width box inside the page's 16-unit margins.
      const box = await preview.boundingBox();
      const screenBox = await page.locator('#app-screen').boundingBox();
      assert.ok(Math.abs(box.width - (screenBox.width - 32)) < 2, `the preview spans the page: ${JSON.stringify(box)}`);
      // The PDF itself is on screen: the dark pixels of its three lines on its white page (none
      // for a blank box or the browser's broken-page icon), and no load error.
      let ink = 0;
      for (let i = 0; i < 120 && ink < 150; i += 1) {
        ink = await inkOnPaper(page, await preview.screenshot());
        if (ink < 150) await page.waitForTimeout(250);
      }
      await screenshot(page, 'imports-pdf-preview.png');
      const webLog = await page.evaluate(() => window.tessivane.log.filter((l) => l.text.startsWith('web view')).map((l) => l.text));
      assert.ok(ink >= 150, `the PDF's text is drawn in the preview (${ink} dark pixels on its page; ${webLog.join('; ')})`);
      assert.ok(!(await screenText(page)).includes('Failed to load PDF'), 'no load error');
    }
    await backHome();

    await openImportSheet();
    const sheet = await screenText(page);
    for (const t of ['Upload Audio', 'Upload Video', 'Document & Text', 'Podcast Episode', 'Image', 'Online Meeting']) {
      assert.ok(sheet.includes(t), `${t} in the import sheet`);
    }
    await page.waitForTimeout(500);
    await screenshot(page, 'imports-sheet.png');
    await sheetRow('Document & Text').click();
    await sheetRow('Summarize PDFs, DOCX & more').click();
    await pick('harvest.docx');
    await agreeIfAsked();
    await expectNoteWith(['orchard'], 'imports-docx-note.png');
    await backHome();

    await openImportSheet();
    await sheetRow('Image').click();
    await waitForText(page, 'Choose from your photo library');
    await page.waitForTimeout(400);
    // The source sheet has its grab bar above the header.
    const imageTitle = await page.locator('#app-screen').getByText('Image', { exact: true }).last().boundingBox();
    const bars = await page.evaluate(() => [...document.querySelectorAll('#app-screen [data-type="box"]')]
      .map((e) => e.getBoundingClientRect())
      .filter((r) => Math.round(r.width) === 36 && Math.round(r.height) === 5)
      .map((r) => ({ x: r.x, y: r.y })));
    assert.ok(bars.some((b) => b.y + 5 <= imageTitle.y && b.y > imageTitle.y - 60), `a 36 x 5 grab bar above the title (${JSON.stringify(bars)})`);
    await screenshot(page, 'imports-image-source.png');
    await sheetRow('Choose from your photo library').click();
    // The note's loading view may show only briefly: where its animation stands against its title
    // is taken by the page the first time the title shows.
    await page.evaluate(() => {
      window.__processingSpinner = null;
      const timer = setInterval(() => {
        const screen = document.querySelector('#app-screen');
        const title = [...screen.querySelectorAll('[data-type="text"]')].find((e) => e.innerText.includes('Processing your image'));
        const spinner = [...screen.querySelectorAll('[data-type="lottie"]')].find((e) => e.getBoundingClientRect().width >= 40);
        if (!title || !spinner) return;
        const t = title.getBoundingClientRect();
        const r = spinner.getBoundingClientRect();
        window.__processingSpinner = { title: t.left + t.width / 2, spinner: r.left + r.width / 2, above: r.bottom <= t.top };
        clearInterval(timer);
      }, 30);
    });
    await pick('whiteboard.png');
    // The banner is watched for from the pick on: with the consent given before, the upload may
    // finish and its banner go while the consent is still being looked for.
    const uploaded = waitForText(page, 'Image uploaded successfully!', 60000);
    await agreeIfAsked();
    await uploaded;
    // While the image is read, the note's animation sits centred above its title.
    await page.waitForFunction(() => window.__processingSpinner, null, { timeout: 60000 }).catch(() => {});
    const placed = await page.evaluate(() => window.__processingSpinner);
    assert.ok(placed && placed.above && Math.abs(placed.title - placed.spinner) < 2, `the animation above its title: ${JSON.stringify(placed)}`);
    await expectNoteWith(['telescope'], 'imports-photo-note.png');
    // The photo's printed lines are read as its sentences: the summary says them whole.
    await waitForText(page, 'The telescope club observes Jupiter on Friday evening.', 20000);
    const photoSummary = await screenText(page);
    for (const fragment of ['On Friday evening.', 'The telescope club observes Jupiter.', 'Night.']) {
      assert.ok(!photoSummary.includes(fragment), `no line fragment "${fragment}" in ${photoSummary.replace(/\n/g, ' | ')}`);
    }
    await backHome();

    // The camera refused: nothing is picked, the app says so and opens the device's settings.
    await openImportSheet();
    await sheetRow('Image').click();
    await sheetRow('Take a new photo').click();
    const prompt = page.locator('[data-system="permission-camera"]');
    await prompt.waitFor({ timeout: 15000 });
    await prompt.getByRole('button', { name: 'Don’t Allow' }).click();
    await waitForText(page, 'Camera access denied.');
    const settings = page.locator('[data-system="settings"]');
    await settings.waitFor({ timeout: 15000 });
    await screenshot(page, 'imports-camera-denied.png');
    await settings.getByRole('button', { name: 'Done' }).click();
    await backHome();
  });

  test('a video with speech and a typed text become notes', { timeout: 400000 }, async () => {
    await backHome();
    await openImportSheet();
    await sheetRow('Upload Audio').click();
    await waitForText(page, 'Browse audio files.');
    await page.waitForTimeout(400);
    await screenshot(page, 'imports-audio-options.png');
    await sheetRow('Browse audio files.').click();
    await pick('garden.mp4');
    await agreeIfAsked();
    await useOfferedImportLanguage(page);
    // The video's note, made from its speech whatever words were heard: its summary and its review row.
    await expectNoteWith(['Overview', 'Does everything look good?'], 'imports-video-note.png');
    // The note plays the uploaded audio (the device's copy is gone once uploaded), from the
    // transcript's player bar: the summary of a recording has no player of its own.
    await page.locator('#app-screen').getByText('Transcript', { exact: true }).first().click();
    await page.locator('#app-screen span[style*="/play.svg"]:visible').last().click();
    await page.locator('#app-screen span[style*="/pause.svg"]').last().waitFor({ timeout: 20000 });
    await page.waitForTimeout(2000);
    assert.ok(!(await screenText(page)).includes('Failed to load audio'), 'the video note plays');
    await screenshot(page, 'imports-video-note-playing.png');
    await page.locator('#app-screen span[style*="/pause.svg"]').last().click();
    await backHome();

    await openImportSheet();
    await sheetRow('Document & Text').click();
    await sheetRow('Paste anything, get organized notes').click();
    await waitForText(page, 'Write or Paste Text');
    const field = page.locator('#app-screen textarea, #app-screen input').last();
    // Typed as an input tool or a fast typist does, with no pause between keys: every key reaches
    // the field and the note, however far the app's drawing of the field falls behind.
    const typed = '  The bakery will open a second shop near the railway station in spring. '
      + 'The new shop sells sourdough bread and cinnamon rolls. The bakery hires four bakers for the station shop. '
      + 'The station shop opens at six in the morning for the early trains, and the bakers bake pretzels there too.  ';
    await field.click();
    // On a page as slow as a phone's, the field's values go out far faster than the app draws them back.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
    await page.keyboard.type(typed, { delay: 0 });
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await cdp.detach();
    await page.waitForTimeout(1000);
    assert.equal(await field.inputValue(), typed, 'the field keeps every key typed');
    await screenshot(page, 'imports-text-sheet.png');
    await sheetRow('Summarize').click();
    await agreeIfAsked();
    await expectNoteWith(['bakery'], 'imports-text-note.png');
    const stored = spawnSync('sqlite3', ['-readonly', '-json', path.join(data, 'backend.sqlite3'),
      "select data from documents where db='velmoro' and parent = 'notes'"]);
    const textNote = JSON.parse(String(stored.stdout) || '[]').map((r) => JSON.parse(r.data))
      .find((d) => d.input?.type === 'text' && String(d.input?.content).includes('sourdough'));
    assert.equal(textNote?.input?.content, typed.trim(), 'the note is made from the whole text typed');
    await backHome();
  });

  test('files over their limits are refused before upload, and a damaged PDF ends in the error view', { timeout: 300000 }, async () => {
    await backHome();
    await openImportSheet();
    await sheetRow('Document & Text').click();
    await sheetRow('Summarize PDFs, DOCX & more').click();
    await pick('big.docx');
    await waitForText(page, 'File size exceeds the 10MB limit. Please select a smaller file.');
    await screenshot(page, 'imports-too-large.png');
    await waitForTextGone(page, 'File size exceeds the 10MB limit.', 20000).catch(() => {});

    await openImportSheet();
    await sheetRow('Upload Audio').click();
    await sheetRow('Browse audio files.').click();
    await pick('long-talk.m4a');
    await waitForText(page, 'Audio file is too long (3 minutes). Maximum allowed duration is 2 minutes. Please split the file into smaller parts.');
    await screenshot(page, 'imports-too-long.png');
    // Nothing was created: no note page opened, the home list is still there.
    assert.ok((await screenText(page)).includes('Import'));
    await waitForTextGone(page, 'Audio file is too long', 20000).catch(() => {});

    await openImportSheet();
    await sheetRow('Document & Text').click();
    await sheetRow('Summarize PDFs, DOCX & more').click();
    await pick('broken.pdf');
    await agreeIfAsked();
    await waitForText(page, 'This file appears to be corrupted and cannot be processed.', 90000);
    await page.waitForTimeout(300);
    await screenshot(page, 'imports-broken-pdf.png');
  });

  test('a text note made while the list shows a folder is filed into that folder', { timeout: 200000 }, async () => {
    await backHome();
    await createFolder('Bakery');

    await openImportSheet();
    await sheetRow('Document & Text').click();
    await sheetRow('Paste anything, get organized notes').click();
    await waitForText(page, 'Write or Paste Text');
    await page.locator('#app-screen textarea, #app-screen input').last()
      .fill('The bakery bakes rye bread for the harvest fair. The rye loaves are sold at the harvest fair on Sunday.');
    await sheetRow('Summarize').click();
    await agreeIfAsked();
    // The note page names the folder the note went into.
    await expectNoteWith(['rye', 'Bakery'], 'imports-folder-text-note.png');
    await backHome();

    // Back in the folder, the note is listed there, and the back end keeps it in the folder.
    await waitForTextGone(page, 'This folder is empty.', 20000);
    await screenshot(page, 'imports-folder-filed.png');
    const docs = storedDocs();
    const folder = docs.find((d) => d.name === 'Bakery');
    assert.ok(folder, 'the folder is stored');
    const note = docs.find((d) => d.input?.type === 'text' && String(d.input?.content).includes('rye bread'));
    assert.ok(note, 'the text note is stored');
    assert.equal(note.folder_id, folder.id ?? folder.folder_id, JSON.stringify({ note: note.folder_id, folder }));
  });

  test('an audio file imported while the list shows a folder is filed into it; on the whole list its card names the folder', { timeout: 300000 }, async () => {
    await backHome();
    await createFolder('Vegetables');
    await importAudio('garden-talk.m4a');
    // The note page names the folder the note went into.
    await expectNoteWith(['Does everything look good?', 'Vegetables'], 'imports-folder-audio-note.png');
    await backHome();

    // The folder's list holds the new note, and the back end keeps it in the folder.
    await waitForTextGone(page, 'This folder is empty.', 30000);
    const docs = storedDocs();
    const folder = docs.find((d) => d.name === 'Vegetables');
    assert.ok(folder, 'the folder is stored');
    const note = docs.find((d) => d.input?.type === 'audio_recording' && d.folder_id === (folder.id ?? folder.folder_id));
    assert.ok(note, `the audio note is filed: ${JSON.stringify(docs.filter((d) => d.input?.type === 'audio_recording').map((d) => d.folder_id))}`);
    await screenshot(page, 'imports-folder-audio-filed.png');

    // On the whole list the card carries the folder's chip (inside the folder only the filter names it).
    assert.ok(note.title, 'the note has its title');
    assert.ok(await sharedBoxHeight(page, note.title, 'Vegetables') > 300, 'inside the folder its card has no chip');
    await tapText(page, 'All');
    await waitForFolderChip(page, note.title, 'Vegetables');
    await page.waitForTimeout(300);
    await screenshot(page, 'imports-folder-audio-chip.png');
  });

  test('an audio file with nothing to hear fails; its page offers the recording tips', { timeout: 300000 }, async () => {
    await backHome();
    await importAudio('quiet.m4a');
    // The new note opens by itself; when it has failed before, its card is opened from the list.
    const tips = 'See best practices for recording';
    await page.waitForFunction((texts) => texts.some((t) => document.querySelector('#app-screen')?.innerText.includes(t)),
      [tips, 'No Speech Detected', 'Recording Too Short'], { timeout: 180000 });
    if (!(await screenText(page)).includes(tips)) {
      await tapText(page, (await screenText(page)).includes('No Speech Detected') ? 'No Speech Detected' : 'Recording Too Short');
    }
    await waitForText(page, tips, 60000);
    await page.waitForTimeout(300);
    await screenshot(page, 'imports-quiet-audio-failed.png');
    await tapText(page, tips);
    await waitForText(page, 'Get the Most Out of Tessivane');
    await waitForText(page, 'Record for at least 10 seconds.');
    await page.waitForTimeout(500);
    await screenshot(page, 'imports-quiet-audio-tips.png');
    await tapText(page, 'Got it');
    await waitForTextGone(page, 'Get the Most Out of Tessivane');
    await waitForText(page, tips);
    await backHome();
  });
});
