import { describe, expect, it } from 'vitest';
import { escapedText } from '../src/escapedText.js';

describe('escapedText', () => {
  it.each([
    // native text, as the log shows it
    ['transfer closed\nwith 8 bytes\r\tleft', 'transfer closed\\nwith 8 bytes\\r\\tleft'],
    ['bell \u0007 escape \u001b[31m delete \u007f', 'bell \\x07 escape \\x1b[31m delete \\x7f'],
    ['csi \u009b2J next line \u0085', 'csi \\u{9b}2J next line \\u{85}'],
    ['line\u2028paragraph\u2029end', 'line\\u{2028}paragraph\\u{2029}end'],
    ['half a pair \ud83d here', 'half a pair \\u{d83d} here'],
    [
      '/Users/Zoë/Library 日本語 😀 "quoted" \\ back',
      '/Users/Zoë/Library 日本語 😀 "quoted" \\ back',
    ],
  ])('shows %j as %j', (text, shown) => {
    expect(escapedText(text)).toBe(shown);
  });
});
