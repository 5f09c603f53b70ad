import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { throttle } from '../src/throttle.js';

describe('throttle', () => {
  let seen;
  let throttled;

  beforeEach(() => {
    vi.useFakeTimers();
    seen = [];
    throttled = throttle((value) => seen.push([value, Date.now()]), 150);
  });
  afterEach(() => vi.useRealTimers());

  it('handles the first and the last of a burst', () => {
    const start = Date.now();
    for (let i = 1; i <= 10; i++) throttled(i);
    expect(seen).toEqual([[1, start]]);
    vi.advanceTimersByTime(150);
    expect(seen).toEqual([
      [1, start],
      [10, start + 150],
    ]);
    vi.advanceTimersByTime(1000);
    expect(seen).toHaveLength(2);
  });

  it('keeps handled calls at least the interval apart', () => {
    for (let ms = 0; ms < 1000; ms += 10) {
      throttled(ms);
      vi.advanceTimersByTime(10);
    }
    vi.advanceTimersByTime(150);
    const times = seen.map(([, at]) => at);
    for (let i = 1; i < times.length; i++)
      expect(times[i] - times[i - 1]).toBeGreaterThanOrEqual(150);
    expect(seen.at(-1)[0]).toBe(990);
  });

  it('handles a call after a quiet period at once', () => {
    throttled('a');
    vi.advanceTimersByTime(400);
    throttled('b');
    expect(seen.map(([v]) => v)).toEqual(['a', 'b']);
  });

  it('drops a held call when cancelled', () => {
    throttled('first');
    throttled('held');
    expect(throttled.cancel()).toEqual(['held']);
    expect(throttled.cancel()).toBeNull();
    vi.advanceTimersByTime(1000);
    expect(seen.map(([v]) => v)).toEqual(['first']);
    throttled('next');
    expect(seen.map(([v]) => v)).toEqual(['first', 'next']);
  });
});
