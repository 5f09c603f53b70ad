import { describe, expect, it } from 'vitest';
import {
  chooseLanguage,
  createCatalogue,
  deliveredTables,
  languageChain,
  languageTag,
  textDirection,
} from '../src/i18n.js';
import { delivered } from '../src/branding.js';
import { FAILURE_KEYS } from '../src/failureMessage.js';

const tables = deliveredTables();
const INTERFACE_KEYS = [
  'Getting installation information',
  'Downloading',
  'Installing',
  'please be patient...',
  'OK',
  'Continue',
  'Quit',
  'Retry',
  'Are you sure you want to exit the installation ?',
  '%{app} Installer',
  // The name of the close dialog's cross, which must differ from its Continue button's.
  'Close',
];
// The texts that say what went wrong and what to do, and those of a download under way.
const GUIDANCE_KEYS = [
  ...FAILURE_KEYS,
  'Details',
  'Connection lost. Retrying…',
  'About %{time} left',
  'Less than a minute left',
];
const PAGE_KEYS = [...INTERFACE_KEYS, ...GUIDANCE_KEYS];
const CODES = [
  ...'ar az bg br bs ca cs da de el en es eu fa fi fil fr gl he hi hr hu hy id it ja'.split(' '),
  ...'jv ka ko mk ms mt nl no pl pt ro ru sk sv ta th tr ua vi zh_CN zh_TW zu'.split(' '),
];

describe('language choice and lookup chain', () => {
  it.each([
    // tag, chosen code, chain, the "Downloading" text the chain ends up with
    ['en-US', 'en', ['en'], 'Downloading'],
    ['en-GB', 'en', ['en'], 'Downloading'],
    ['de-AT', 'de', ['de', 'en'], 'Wird heruntergeladen'],
    ['fr-CA', 'fr', ['fr', 'en'], 'Télécharger'],
    ['it-CH', 'it', ['it', 'en'], 'Download in corso'],
    ['es-MX', 'es', ['es', 'en'], 'Descargando'],
    ['pt-BR', 'pt', ['pt', 'en'], 'A transferir'],
    ['br-BR', 'br-BR', ['br-BR', 'br', 'en'], 'Baixando'],
    ['zh-CN', 'zh_CN', ['zh_CN', 'en'], '下载中'],
    ['zh-TW', 'zh_TW', ['zh_TW', 'en'], '下載中'],
    ['zh-HK', 'zh-HK', ['zh-HK', 'zh', 'en'], 'Downloading'],
    ['zh-Hans-CN', 'zh-Hans-CN', ['zh-Hans-CN', 'zh-Hans', 'zh', 'en'], 'Downloading'],
    ['uk-UA', 'uk-UA', ['uk-UA', 'uk', 'en'], 'Downloading'],
    ['nb-NO', 'nb-NO', ['nb-NO', 'nb', 'en'], 'Downloading'],
    ['no-NO', 'no-NO', ['no-NO', 'no', 'en'], 'Laster ned'],
    ['ja-JP', 'ja-JP', ['ja-JP', 'ja', 'en'], 'ダウンロード中'],
    ['EN-us', 'EN-us', ['EN-us', 'EN', 'en'], 'Downloading'],
    ['', 'en', ['en'], 'Downloading'],
    [undefined, 'en', ['en'], 'Downloading'],
  ])('%s chooses %s', (tag, code, chain, downloading) => {
    expect(chooseLanguage(tag)).toBe(code);
    expect(languageChain(code)).toEqual(chain);
    const { t, language } = createCatalogue(tables, tag);
    expect(language).toBe(code);
    expect(t('Downloading')).toBe(downloading);
  });

  it('compares the Chinese tags and the prefixes case-sensitively', () => {
    expect(chooseLanguage('zh-cn')).toBe('zh-cn');
    expect(chooseLanguage('ZH-TW')).toBe('ZH-TW');
    expect(chooseLanguage('De-DE')).toBe('De-DE');
  });

  it('does not repeat a code already in the chain', () => {
    expect(languageChain('en-en')).toEqual(['en-en', 'en']);
    expect(languageChain('a-b-a-b')).toEqual(['a-b-a-b', 'a-b-a', 'a-b', 'a', 'en']);
  });
});

describe('lookup', () => {
  it('takes the "ar" title from English and its other texts from Arabic', () => {
    const { t } = createCatalogue(tables, 'ar');
    expect(t('%{app} Installer', { app: 'Orvella' })).toBe('Orvella Installer');
    expect(t('Retry')).toBe('إعادة المحاولة');
  });

  it('fills %{app} placeholders with the named value', () => {
    expect(createCatalogue(tables, 'de-DE').t('%{app} Installer', { app: 'Orvella' })).toBe(
      'Orvella - Installateur',
    );
    expect(createCatalogue(tables, 'fr').t('%{app} Installer', { app: 'Orvella' })).toBe(
      "Programme d'installation Orvella",
    );
  });

  it('returns a missing key unchanged, placeholders and all', () => {
    const { t } = createCatalogue(tables, 'de');
    expect(t('slideItem00')).toBe('slideItem00');
    expect(t('Disk full: %{app}', { app: 'x' })).toBe('Disk full: %{app}');
    expect(t('')).toBe('');
  });

  it('keeps a percent sign that opens no placeholder and an unknown placeholder as text', () => {
    const { t } = createCatalogue(
      { en: { a: '100% quality for %{app}', b: '%{who} and %{app}' } },
      'en',
    );
    expect(t('a', { app: 'Orvella' })).toBe('100% quality for Orvella');
    expect(t('b', { app: 'Orvella' })).toBe('%{who} and Orvella');
  });

  it('uses the English texts that differ from their keys', () => {
    const { t } = createCatalogue(tables, 'en-US');
    expect(t('Getting installation information')).toBe('Retrieving installation info');
    expect(t('Quit')).toBe('Exit');
    expect(t('Are you sure you want to exit the installation ?')).toBe(
      'Are you sure you want to exit the installation?',
    );
  });

  it('does not treat inherited object properties as keys', () => {
    const { t } = createCatalogue(tables, 'en');
    expect(t('constructor')).toBe('constructor');
    expect(t('toString')).toBe('toString');
  });
});

describe('document language and direction', () => {
  it.each([
    // preferred tag, the document's lang, its direction
    ['en-US', 'en', 'ltr'],
    ['C', 'en', 'ltr'],
    ['POSIX', 'en', 'ltr'],
    ['nb-NO', 'en', 'ltr'],
    ['ja-JP', 'ja', 'ltr'],
    ['zh-CN', 'zh-CN', 'ltr'],
    ['zh-TW', 'zh-TW', 'ltr'],
    ['br', 'pt-BR', 'ltr'],
    ['ua', 'uk', 'ltr'],
    ['ar', 'ar', 'rtl'],
    ['ar-EG', 'ar', 'rtl'],
    ['he-IL', 'he', 'rtl'],
    ['fa', 'fa', 'rtl'],
  ])('%s gives lang %s, %s', (tag, lang, dir) => {
    const shown = createCatalogue(tables, tag).textLanguage();
    expect(languageTag(shown)).toBe(lang);
    expect(textDirection(shown)).toBe(dir);
  });

  it('never gives a lang that is not a language tag', () => {
    for (const code of ['C', 'en_US.UTF-8', '', 'x', 'e n']) expect(languageTag(code)).toBe('en');
  });
});

describe('caption merge', () => {
  it('adds and replaces keys, and gives a language without a table a new one', () => {
    const { t, merge } = createCatalogue(tables, 'xx-YY');
    merge('en', { slideItem00: 'English caption', OK: 'Okay' });
    expect(t('slideItem00')).toBe('English caption');
    expect(t('OK')).toBe('Okay');
    merge('xx', { slideItem00: 'xx caption' });
    expect(t('slideItem00')).toBe('xx caption');
    expect(t('Retry')).toBe('Retry');
  });

  it('does not change the delivered tables it was built from', () => {
    createCatalogue(tables, 'en').merge('en', { OK: 'changed' });
    expect(tables.en.OK).toBe('OK');
  });
});

describe('delivered catalogue', () => {
  it('holds the 48 languages', () => {
    expect(Object.keys(tables).sort()).toEqual([...CODES].sort());
  });

  it.each(CODES)('%s holds every key of the page with a text and its placeholders', (code) => {
    const expected = code === 'ar' ? PAGE_KEYS.filter((k) => k !== '%{app} Installer') : PAGE_KEYS;
    expect(Object.keys(tables[code]).sort()).toEqual([...expected].sort());
    const placeholders = (text) => (text.match(/%\{\w+\}/g) ?? []).sort();
    for (const [key, text] of Object.entries(tables[code])) {
      expect(text.trim(), key).not.toBe('');
      expect(placeholders(text), `${code}: ${key}`).toEqual(placeholders(key));
    }
  });

  it.each(CODES)(
    '%s names the Retry button by its own label wherever it asks to press it',
    (code) => {
      const asking = GUIDANCE_KEYS.filter((key) => /press Retry|^Press Retry/.test(key));
      expect(asking.length).toBeGreaterThan(0);
      for (const key of asking) expect(tables[code][key], key).toContain(tables[code].Retry);
    },
  );

  it.each(CODES)('%s writes no number of its own, which Intl formats in its separators', (code) => {
    for (const [key, text] of Object.entries(tables[code])) {
      if (/\d/.test(key)) continue; // "100%" in a caption is the caption's own
      expect(text, `${code}: ${key}`).not.toMatch(/\d[.,]\d/);
    }
  });

  it.each([
    // language, key, the text as it reads, why
    ['de', 'Getting installation information', 'Installationsinfos werden abgerufen ...', 'plural'],
    ['ja', 'Continue', '続行', 'goes on with the installation, not to a next step'],
  ])('%s says %j as %j (%s)', (code, key, text) => {
    expect(tables[code][key]).toBe(text);
  });

  it.each(GUIDANCE_KEYS)('has %j written in at least 40 languages apart from English', (key) => {
    const own = CODES.filter((code) => tables[code][key] !== tables.en[key]);
    expect(own.length).toBeGreaterThanOrEqual(40);
  });

  it('has a table for every language that carries captions', () => {
    for (const code of Object.keys(delivered.appResource.locale))
      expect(tables).toHaveProperty(code);
  });
});
