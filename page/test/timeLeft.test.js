import { describe, expect, it } from 'vitest';
import { createTimeLeft } from '../src/timeLeft.js';

// Feeds a download made of steps, each { ms, rate } (bytes per second for ms, as the native side
// measured them), sampled every `every` ms; returns the estimate and the time and bytes done at
// the end.
function feed(steps, { every = 100, total = 1e9, estimate = createTimeLeft() } = {}) {
  let at = 0;
  let done = 0;
  estimate.sample(at, done, total, null);
  for (const { ms, rate } of steps) {
    for (let passed = 0; passed < ms; passed += every) {
      at += every;
      done += (rate * every) / 1000;
      estimate.sample(at, done, total, rate);
    }
  }
  return { estimate, at, done, total };
}

describe('time left', () => {
  it('is the bytes still to come over a steady speed, rounded up to whole seconds', () => {
    const { estimate, at, done } = feed([{ ms: 8000, rate: 3000 }], { total: 100000 });
    expect(done).toBe(24000);
    // 76000 bytes at 3000 bytes a second: 25.3 s
    expect(estimate.secondsLeft(at)).toBe(26);
  });

  it.each([
    // what happened, the steps, the moment asked after the last sample (ms)
    ['downloading for under 2 s', [{ ms: 1900, rate: 1000 }], 0],
    ['no byte for 3 s', [{ ms: 8000, rate: 1000 }], 3000],
    ['nothing arrived yet', [{ ms: 8000, rate: 0 }], 0],
    [
      'the speed halved within the last second',
      [
        { ms: 8000, rate: 10000 },
        { ms: 800, rate: 1 },
      ],
      0,
    ],
    [
      'the speed doubled within the last second',
      [
        { ms: 8000, rate: 1000 },
        { ms: 600, rate: 50000 },
      ],
      0,
    ],
  ])('is not given after %s', (what, steps, later) => {
    const { estimate, at } = feed(steps);
    expect(estimate.secondsLeft(at + later)).toBeNull();
  });

  it.each([
    ['just before 3 s without a byte', 2999, false],
    ['at 3 s without a byte', 3000, true],
  ])('counts the connection as lost %s: %s', (what, quiet, lost) => {
    const { estimate, at } = feed([{ ms: 8000, rate: 1000 }]);
    expect(estimate.connectionLost(at + quiet)).toBe(lost);
    expect(estimate.lostAt()).toBe(at + 3000);
    expect(estimate.secondsLeft(at + quiet) === null).toBe(lost);
  });

  it('comes back with the first byte after a loss', () => {
    const { estimate, at, done, total } = feed([{ ms: 8000, rate: 1000 }], { total: 20000 });
    estimate.sample(at + 3500, done, total, null); // an event without new bytes does not count
    expect(estimate.connectionLost(at + 3500)).toBe(true);
    estimate.sample(at + 4000, done + 10, total, 40);
    expect(estimate.connectionLost(at + 4000)).toBe(false);
  });

  it('follows a change of speed that lasts once it has held for a second', () => {
    const { estimate, at, done, total } = feed([
      { ms: 20000, rate: 4000 },
      { ms: 2500, rate: 2000 },
    ]);
    expect(estimate.secondsLeft(at)).toBe(Math.ceil((total - done) / 2000));
    expect(estimate.bytesPerSecond()).toBe(2000);
  });

  it('depends on the speed, not on how often it is sampled', () => {
    const steps = [
      { ms: 10000, rate: 5000 },
      { ms: 3000, rate: 1000 },
      { ms: 4000, rate: 3000 },
    ];
    const sparse = feed(steps, { every: 1000 });
    const dense = feed(steps, { every: 50 });
    expect(dense.done).toBeCloseTo(sparse.done, 6);
    const left = sparse.estimate.secondsLeft(sparse.at);
    expect(left).not.toBeNull();
    expect(dense.estimate.secondsLeft(dense.at)).toBe(left);
  });

  it('takes a count that starts over as the bytes still to come', () => {
    const total = 1e6;
    const { estimate, at } = feed([{ ms: 10000, rate: 20000 }], { total });
    expect(estimate.secondsLeft(at)).toBe(40); // 800000 bytes at 20000 a second
    // The archive failed its digest: its 200000 bytes start again from 0.
    estimate.sample(at + 100, 0, total, 20000);
    estimate.sample(at + 200, 2000, total, 20000);
    expect(estimate.connectionLost(at + 200)).toBe(false);
    expect(estimate.secondsLeft(at + 200)).toBe(50); // 998000 bytes at 20000 a second
  });

  it('takes a sample at the same instant as the one before for its bytes', () => {
    const { estimate, at, done, total } = feed([{ ms: 8000, rate: 10000 }], { total: 1e6 });
    expect(estimate.secondsLeft(at)).toBe(92); // 920000 bytes at 10000 a second
    estimate.sample(at, done + 100000, total, 10000);
    expect(estimate.secondsLeft(at)).toBe(82);
  });
});
