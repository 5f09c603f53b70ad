import { describe, expect, it } from 'vitest';
import { formatSpeed } from '../src/speed.js';

describe('formatSpeed', () => {
  it.each([
    // bytes, elapsed ms, text
    [1000 * 1024, 1000, '1000.00 KB/s'],
    [1000.5 * 1024, 1000, '0.98 MB/s'],
    [512 * 1024, 1000, '512.00 KB/s'],
    [3 * 1024 * 1024, 2000, '1.50 MB/s'],
    [0, 1000, '0.00 KB/s'],
    [1536, 3000, '0.50 KB/s'],
  ])('%d bytes in %d ms read %s', (bytes, elapsed, text) => {
    expect(formatSpeed(bytes, 5000, 5000 + elapsed)).toBe(text);
  });
});
