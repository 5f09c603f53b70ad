import { describe, expect, it } from 'vitest';
import { formatSpeed } from '../src/speed.js';

describe('formatSpeed', () => {
  it.each([
    // bytes a second, language, text
    [512000, 'en', '512 kB/s'],
    [999499, 'en', '999 kB/s'],
    [999500, 'en', '1.00 MB/s'],
    [1440000, 'en', '1.44 MB/s'],
    [1440000, 'de', '1,44 MB/s'],
    [1440000, 'fr', '1,44 Mo/s'],
    [12345678, 'de', '12,35 MB/s'],
    [0, 'en', '0 kB/s'],
  ])('%d bytes a second in %s read %s', (rate, locale, text) => {
    // Intl puts a narrow or plain no-break space between number and unit where a language does.
    expect(formatSpeed(rate, locale).replace(/[\u00a0\u202f]/g, ' ')).toBe(text);
  });
});
