// Event streams recorded from the real program in a real window (test/fixtures/*.json: each event
// as the page received it, with the page's clock in ms), fed to the time-left estimate and to the
// page's controller.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import { bridge } from './recorder.js';
import App from '../src/App.vue';
import { delivered } from '../src/branding.js';
import { createCatalogue, deliveredTables } from '../src/i18n.js';
import { createTimeLeft } from '../src/timeLeft.js';
import halving from './fixtures/halving-download.json';
import digestRetry from './fixtures/digest-retry.json';

vi.mock('../src/native.js', async (importOriginal) => ({
  ...(await importOriginal()),
  ...(await import('./recorder.js')).native,
}));

// The Downloading events of a recording as { at, done, total }.
function downloads(recording) {
  return recording.events
    .filter(
      ([, event, payload]) => event === 'install_state_changed' && payload.state === 'Downloading',
    )
    .map(([at, , payload]) => ({
      at,
      done: (payload.total_bytes * payload.progress) / 100,
      total: payload.total_bytes,
    }));
}

// The speed the native progress reporter tells with each event since it measures it (the
// recordings predate that): the bytes that arrived over the last 3 s, taken every 250 ms, the
// window starting again at the first byte and after 3 s without one.
function withMeasuredSpeed(samples) {
  const WINDOW = 3000;
  const BEAT = 250;
  let beat = samples[0].at;
  let arrived = 0;
  let previous = 0;
  let lastByteAt = null;
  let points = [{ at: beat, arrived }];
  let speed = null;
  const take = (now) => {
    if (lastByteAt === null || now - lastByteAt >= WINDOW) {
      points = [{ at: now, arrived }];
      speed = null;
      return;
    }
    points.push({ at: now, arrived });
    while (points.length > 2 && points[1].at <= now - WINDOW) points.shift();
    speed = ((arrived - points[0].arrived) * 1000) / (now - points[0].at);
  };
  return samples.map((s) => {
    for (; beat + BEAT <= s.at; beat += BEAT) take(beat + BEAT);
    if (s.done > previous) {
      arrived += s.done - previous;
      lastByteAt = s.at;
    }
    previous = s.done;
    return { ...s, speed };
  });
}

describe('the time left of a recorded download whose speed halves once', () => {
  const samples = withMeasuredSpeed(downloads(halving));
  const { total } = samples[0];
  // The time the last byte arrived: what every estimate is measured against.
  const end = samples.find((s) => s.done >= total).at;

  it('is a recording of such a download', () => {
    const rate = (from, to) => {
      const [a, b] = [from, to].map((share) => samples.find((s) => s.done >= share * total));
      return (b.done - a.done) / (b.at - a.at);
    };
    const ratio = rate(0.05, 0.17) / rate(0.3, 0.95);
    expect(ratio).toBeGreaterThan(1.8);
    expect(ratio).toBeLessThan(2.2);
  });

  it('is within 25 % of the time that actually remained in at least 80 % of the samples', () => {
    const estimate = createTimeLeft();
    const judged = [];
    for (const { at, done, speed } of samples) {
      estimate.sample(at, done, total, speed);
      const remained = (end - at) / 1000;
      if (done < 0.1 * total || remained <= 3) continue;
      const shown = estimate.secondsLeft(at);
      judged.push(shown !== null && Math.abs(shown - remained) <= 0.25 * remained);
    }
    expect(judged.length).toBeGreaterThan(100);
    expect(judged.filter(Boolean).length / judged.length).toBeGreaterThanOrEqual(0.8);
  });
});

describe('a recorded run whose archive fails its digest and is downloaded again', () => {
  let wrapper;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    bridge.reset();
  });

  afterEach(() => {
    wrapper?.unmount();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('drops its progress natively, and the bar counts the new attempt', async () => {
    const progress = downloads(digestRetry).map((s) => s.done);
    expect(progress.some((done, i) => i > 0 && done < progress[i - 1])).toBe(true);

    wrapper = mount(App, {
      attachTo: document.body,
      global: {
        provide: {
          appInfo: delivered.appInfo,
          appResource: delivered.appResource,
          theme: 'blue',
          catalogue: createCatalogue(deliveredTables(), 'en-US'),
        },
        stubs: { SlideCarousel: { template: '<div></div>' } },
      },
    });
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await nextTick();

    const fills = [];
    let clock = digestRetry.events[0][0];
    for (const [at, event, payload] of digestRetry.events) {
      await vi.advanceTimersByTimeAsync(at - clock);
      clock = at;
      bridge.fire(event, payload);
      await nextTick();
      const bar = wrapper.find('[role=progressbar]');
      if (bar.exists() && payload?.state === 'Downloading') {
        fills.push(Number(bar.find('.fill').element.style.width.replace('%', '')));
      }
    }
    expect(fills.length).toBeGreaterThan(20);
    // Not a full bar while the archive arrives a second time.
    expect(fills.some((fill, i) => i > 0 && fill < fills[i - 1] - 10)).toBe(true);
    expect(fills.every((fill) => fill >= 0 && fill <= 100)).toBe(true);
    expect(wrapper.find('#main .error').exists()).toBe(true);
  });
});
