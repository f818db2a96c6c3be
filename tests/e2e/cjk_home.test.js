// The home screen in Chinese, Japanese and Korean (`tessivane` against a stand-alone local back
// end): a guest signs in through the Chinese texts; notes written in the three scripts appear as
// cards; a word of each, typed in the search field with the interface in that note's language,
// finds it, and the result count shows in that language. One screenshot per language.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { missingBrowser, screenshot } from './lib/browser.js';
import { backendBinary, missingRealHost, openRealApp } from './lib/real_host.js';
import { appIdToken, openNotesSearch, post, screenText, startBackend, submitSearch, tapLabel, waitForReadyToastsToPass, waitForText } from './lib/app_page.js';

const skip = missingRealHost() ?? missingBrowser();
const l10nDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app/l10n');
const catalogue = (locale) => JSON.parse(fs.readFileSync(path.join(l10nDir, `${locale}.json`), 'utf8'));
const tapText = (page, text) => page.locator('#app-screen [data-id]', { hasText: text }).last().click();

// A note per script: its language, its title, its text, a word of it and the interface's count
// of one search result in that language.
const NOTES = [
  { locale: 'zh', device: 'zh-CN', title: '每周计划', query: '预算', oneResult: '1个结果',
    content: '每周计划会议确定了三个目标。我们将在周五之前完成主页、撰写发布说明并审查预算。' },
  { locale: 'ja', device: 'ja-JP', title: '週次計画', query: '予算', oneResult: '1件の結果',
    content: '週次の計画会議で三つの目標を決めました。金曜日までにホーム画面を出し、予算を見直します。' },
  { locale: 'ko', device: 'ko-KR', title: '주간 기획', query: '예산을', oneResult: '1개 결과',
    content: '주간 기획 회의에서 세 가지 목표를 정했습니다. 금요일까지 홈 화면을 내보내고 예산을 검토합니다.' },
];

describe('home screen in Chinese, Japanese and Korean', { skip: skip ?? (backendBinary() ? false : 'tessivane-backend is not built') }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('notes in each script are listed and found by a word of theirs', async () => {
    const backendUrl = await startBackend(cleanups);
    const { host, page } = await openRealApp(cleanups, { extraArgs: ['--backend', backendUrl] });
    await page.waitForSelector('#app-screen [data-id]', { timeout: 20000 });
    const zh = catalogue('zh');
    await page.selectOption('#sel-locale', 'zh-CN');
    await waitForText(page, zh.auth_continueAsGuest);
    await tapText(page, zh.auth_continueAsGuest);
    await waitForText(page, zh.auth_guestConfirmTitle);
    await tapText(page, zh.auth_guestConfirmContinue);
    await waitForText(page, zh.createFirstNote_sectionTitle);

    const idToken = await appIdToken(host, backendUrl);
    for (const n of NOTES) {
      const created = await post(`${backendUrl}/functions/createNote`,
        { data: { type: 'text', content: n.content, lang: n.locale, noteTitle: n.title } }, idToken);
      assert.equal(created.result.success, true);
    }
    for (const n of NOTES) await waitForText(page, n.title, 60000);
    await waitForReadyToastsToPass(page, zh.note_ready);

    for (const n of NOTES) {
      const texts = catalogue(n.locale);
      await page.selectOption('#sel-locale', n.device);
      await waitForText(page, texts.homeTab_notes);
      const field = await openNotesSearch(page, texts.search_placeholder);
      await submitSearch(page, field, n.query);
      await waitForText(page, n.oneResult);
      const results = await screenText(page);
      assert.ok(results.includes(n.title), `${n.locale}: the note is among the results: ${results}`);
      for (const other of NOTES.filter((o) => o !== n)) {
        assert.ok(!results.includes(other.title), `${n.locale}: ${other.title} does not match ${n.query}`);
      }
      await field.evaluate((el) => el.blur());
      await page.waitForTimeout(800);  // the keyboard slides away
      await screenshot(page, `cjk-search-${n.locale}.png`);
      await tapLabel(page, texts.noteOptions_cancel);
    }
  });
});
