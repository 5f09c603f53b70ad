import { describe, expect, it } from 'vitest';
import { spaceText, timeLeftText } from '../src/amounts.js';
import { createCatalogue, deliveredTables } from '../src/i18n.js';

const tables = deliveredTables();
// The engine's data puts no-break spaces of its choice between a number and its unit.
const spaced = (text) => text.replace(/\s/g, ' ');

describe('timeLeftText', () => {
  it.each([
    // seconds left, preferred language, line
    [0, 'en-US', 'Less than a minute left'],
    [59, 'en-US', 'Less than a minute left'],
    [60, 'en-US', 'About 1 minute left'],
    [89, 'en-US', 'About 1 minute left'],
    [90, 'en-US', 'About 2 minutes left'],
    [45 * 60, 'en-US', 'About 45 minutes left'],
    [59 * 60 + 40, 'en-US', 'About 1 hour left'],
    [83 * 60, 'en-US', 'About 1 hour, 25 minutes left'],
    [11 * 3600 + 20 * 60, 'en-US', 'About 11 hours left'],
    [150, 'de-DE', 'Noch etwa 3 Minuten'],
    [30, 'de-DE', 'Noch weniger als eine Minute'],
    [5 * 60, 'ru-RU', 'Оставшееся время: примерно 5 минут'],
    [2 * 60, 'ar', 'الوقت المتبقي: دقيقتان تقريبًا'],
    [80 * 60, 'fr-FR', 'Temps restant : environ 1 heure et 20 minutes'],
    [3 * 60, 'ko-KR', '약 3분 남음'],
  ])('%d s in %s reads %j', (seconds, tag, line) => {
    const catalogue = createCatalogue(tables, tag);
    expect(spaced(timeLeftText(seconds, catalogue.t, catalogue.locale()))).toBe(spaced(line));
  });
});

describe('spaceText', () => {
  it.each([
    // bytes, locale, text: never less than the bytes
    [1, 'en', '1 MB'],
    [1e6, 'en', '1 MB'],
    [1e6 + 1, 'en', '2 MB'],
    [999e6, 'en', '999 MB'],
    [999e6 + 1, 'en', '1 GB'],
    [1.25e9, 'en', '1.3 GB'],
    [1.25e9, 'de', '1,3 GB'],
    [1.25e9, 'fr', '1,3 Go'],
    [23e9 + 1, 'en', '23.1 GB'],
  ])('%d bytes in %s read %j', (bytes, locale, text) => {
    expect(spaced(spaceText(bytes, locale))).toBe(text);
  });
});
