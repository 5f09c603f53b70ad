import { describe, expect, it } from 'vitest';
import { wordRuns } from '../src/wordRuns.js';
import { delivered } from '../src/branding.js';

const captions = delivered.appResource.locale;

describe('word runs of a caption', () => {
  it.each([
    // language, caption, words that must stay whole
    ['zh-CN', captions.zh_CN.slideItem00, ['离线', '专辑', '歌曲', '下载']],
    ['zh-CN', captions.zh_CN.slideItem01, ['格式', '转换']],
    ['zh-TW', captions.zh_TW.slideItem00, ['離線', '專輯']],
    ['ja', captions.ja.slideItem00, ['ダウンロード', 'オフライン', 'アルバム']],
  ])('%s: %s keeps its words whole', (lang, text, words) => {
    const runs = wordRuns(text, lang);
    expect(runs.join('')).toBe(text);
    expect(runs.length).toBeGreaterThan(3);
    for (const word of words) expect(runs.some((run) => run.includes(word))).toBe(true);
  });

  it.each(['en', 'cs', 'ar', 'de'])(
    'leaves a %s caption whole: its spaces already break it',
    (code) => {
      const text = captions[code].slideItem00;
      expect(wordRuns(text, code)).toEqual([text]);
    },
  );

  it.each([
    [
      'ja',
      'ホームフォルダがあるディスクで空き容量を確保してから、「再試行」を押してください。',
      '「再試行」',
    ],
    ['zh-CN', '请检查网络连接，然后点按“重试”。', '“重试”'],
  ])('%s: keeps what stands in quotation marks in one run', (lang, text, quoted) => {
    const runs = wordRuns(text, lang);
    expect(runs.join('')).toBe(text);
    expect(runs.length).toBeGreaterThan(2);
    expect(runs.some((run) => run.includes(quoted))).toBe(true);
  });

  it('never starts a run with punctuation, which may not open a line', () => {
    for (const run of wordRuns(captions.zh_CN.slideItem00, 'zh-CN').slice(1)) {
      expect(run[0]).not.toMatch(/[，。、]/);
    }
  });
});
