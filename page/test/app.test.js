import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import { bridge } from './recorder.js';
import App from '../src/App.vue';
import { delivered } from '../src/branding.js';
import { createCatalogue, deliveredTables } from '../src/i18n.js';

// The module's own command and event names, with the recorder in place of its calls.
vi.mock('../src/native.js', async (importOriginal) => ({
  ...(await importOriginal()),
  ...(await import('./recorder.js')).native,
}));

const TRACE = delivered.appInfo.mac.trace;
const OVERRIDE = 'https://trace.example.com/hit?x=1';

let wrapper;

// Lets pending promise callbacks run without moving the fake clock.
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await nextTick();
}

// Mounts the page as the program starts it. init answers with `init`, by default the JSON text
// that names `traceURL`; the texts come from `catalogue`, by default a new one for `tag`.
async function mountApp({
  appInfo = delivered.appInfo,
  tag = 'en-US',
  catalogue = createCatalogue(deliveredTables(), tag),
  platform,
  traceURL = '',
  init = () => JSON.stringify({ env: { traceURL } }),
} = {}) {
  bridge.replies.init = init;
  const provide = { appInfo, appResource: delivered.appResource, theme: 'blue', catalogue };
  if (platform) provide.platform = platform;
  wrapper = mount(App, {
    attachTo: document.body,
    global: { provide, stubs: { SlideCarousel: { template: '<div class="banner-stub"></div>' } } },
  });
  await settle();
  return wrapper;
}

// Sends a state event, then lets the throttle interval pass so the next one is handled at once.
async function state(payload, wait = 150) {
  bridge.fire('install_state_changed', {
    role: null,
    progress: null,
    total_bytes: null,
    ...payload,
  });
  await vi.advanceTimersByTimeAsync(wait);
  await settle();
}

async function finish(payload) {
  bridge.fire('install_finished', { message: null, ...payload });
  await settle();
}

// The commands and subscriptions the page asked for, in order, window operations left out.
const callOrder = () =>
  bridge.calls
    .filter((c) => c.kind !== 'setSize' && c.kind !== 'show')
    .map((c) => (c.kind === 'command' ? c.cmd : `${c.kind} ${c.event}`));
// How every attempt starts: logged, both events subscribed, then init, then install.
const ATTEMPT_START = [
  'log',
  'listen install_state_changed',
  'listen install_finished',
  'init',
  'install',
];
const tracked = () => bridge.commands('post_state_to_tracer').map((c) => c.args.url);
const view = () => {
  const main = wrapper.find('#main > div');
  return main.exists() ? main.classes()[0] : null;
};
const statusLine = () => wrapper.find('.progress-info .left').text();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge.reset();
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('start sequence', () => {
  it('sizes the window to the configured width and height less 50', async () => {
    await mountApp();
    expect(bridge.calls.filter((c) => c.kind === 'setSize')).toEqual([
      { kind: 'setSize', width: 588, height: 388 },
    ]);
  });

  it.each([
    ['sized', async () => undefined],
    ['refused a size', async () => Promise.reject(new Error('no'))],
  ])('shows the hidden window once, after it has %s it', async (what, setSize) => {
    const { native } = await import('./recorder.js');
    native.currentWindow.setSize.mockImplementationOnce(async (width, height) => {
      bridge.calls.push({ kind: 'setSize', width, height });
      return setSize();
    });
    await mountApp();
    const kinds = bridge.calls.map((c) => c.kind);
    expect(kinds.filter((k) => k === 'show')).toHaveLength(1);
    expect(kinds.indexOf('show')).toBeGreaterThan(kinds.indexOf('setSize'));
  });

  it('logs, subscribes to both events, calls init, then install with branding values', async () => {
    await mountApp();
    expect(callOrder()).toEqual(ATTEMPT_START);
    expect(bridge.commands('log')[0].args).toEqual({ message: 'frontend init' });
    expect(bridge.commands('install')[0].args).toEqual({
      name: 'Orvella',
      appId: 'com.orvella.tarnix.converter',
      feedUrl: delivered.appInfo.mac.feedURL,
      business: 'music',
      product: 'tarnix',
      brand: 'orvella',
    });
  });

  it('passes a top-level feedURL regardless of the platform block', async () => {
    await mountApp({
      appInfo: { ...delivered.appInfo, feedURL: 'https://other.example.com/feed.yml' },
    });
    expect(bridge.commands('install')[0].args.feedUrl).toBe('https://other.example.com/feed.yml');
  });

  it('shows the getInfo text and installs nothing while init has not answered', async () => {
    await mountApp({ init: () => new Promise(() => {}) });
    expect(view()).toBe('info');
    expect(wrapper.find('.info').text()).toBe('Retrieving installation info, please be patient...');
    expect(bridge.commands('install')).toHaveLength(0);
  });

  it('merges the slide captions into the catalogue', async () => {
    const catalogue = createCatalogue(deliveredTables(), 'de-DE');
    expect(catalogue.t('slideItem02')).toBe('slideItem02');
    await mountApp({ catalogue });
    expect(catalogue.t('slideItem02')).toBe(delivered.appResource.locale.de.slideItem02);
  });

  it('cancels the context menu and the F5 key, and nothing else', async () => {
    await mountApp();
    const cases = [
      [new MouseEvent('contextmenu', { bubbles: true, cancelable: true }), true],
      [new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true }), true],
      [new KeyboardEvent('keydown', { key: 'F6', bubbles: true, cancelable: true }), false],
      [new KeyboardEvent('keydown', { key: 'r', bubbles: true, cancelable: true }), false],
    ];
    for (const [event, cancelled] of cases) {
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented, event.type + (event.key ?? '')).toBe(cancelled);
    }
  });
});

describe('state events', () => {
  it.each([[{ state: 'Parsing' }], [{ state: 'Unpacking', progress: 50 }]])(
    '%j leaves the getInfo view in place',
    async (payload) => {
      await mountApp();
      await state(payload);
      expect(view()).toBe('info');
    },
  );

  it.each([
    // payload, bar fill, status line
    [{ state: 'Downloading', progress: 37.5, total_bytes: 1000 }, 37.5, 'Downloading...'],
    [
      { state: 'Installing', role: 'codecs', progress: 30 },
      30,
      'Installing codecs, please be patient...',
    ],
    [{ state: 'Installing', role: 'installer' }, 0, 'Installing installer, please be patient...'],
  ])('%j fills the bar to %s and shows the status line %j', async (payload, fill, line) => {
    await mountApp();
    await state(payload);
    expect(view()).toBe('install');
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe(
      String(Math.round(fill)),
    );
    expect(wrapper.find('.progress .fill').attributes('style')).toContain(`width: ${fill}%`);
    expect(statusLine()).toBe(line);
  });

  it('sets the status line on Parsing without changing the view', async () => {
    await mountApp();
    await state({ state: 'Parsing' });
    await state({ state: 'Downloading', progress: 0, total_bytes: 10 });
    expect(statusLine()).toBe('Downloading...');
    await state({ state: 'Parsing' });
    expect(view()).toBe('install');
    expect(wrapper.find('#main > div').attributes('class')).toContain('install');
    expect(statusLine()).toBe('Installing');
  });

  it('keeps the last fill when the application archive comes without progress', async () => {
    await mountApp();
    await state({ state: 'Downloading', progress: 100, total_bytes: 10 });
    await state({ state: 'Installing', role: 'codecs', progress: 90 });
    await state({ state: 'Installing', role: 'installer' });
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe('90');
  });

  it('shows an empty bar when the application archive is the first thing installed', async () => {
    await mountApp();
    await state({ state: 'Downloading', progress: 100, total_bytes: 10 });
    await state({ state: 'Installing', role: 'installer' });
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe('0');
  });

  it('gives download and install a bar each, with the speed only while downloading', async () => {
    await mountApp();
    await state({ state: 'Downloading', progress: 50, total_bytes: 2048, bytes_per_second: 1024 });
    await vi.advanceTimersByTimeAsync(1000);
    const downloadBar = wrapper.find('[role=progressbar]').element;
    expect(wrapper.find('.progress-info .right').text()).not.toBe('');
    await state({ state: 'Installing', role: 'codecs', progress: 10 });
    expect(wrapper.find('[role=progressbar]').element).not.toBe(downloadBar);
    expect(wrapper.find('.progress-info .right').text()).toBe('');
  });

  it('translates the status lines', async () => {
    await mountApp({ tag: 'de-DE' });
    await state({ state: 'Downloading', progress: 5, total_bytes: 10 });
    expect(statusLine()).toBe('Wird heruntergeladen...');
    await state({ state: 'Installing', role: 'installer' });
    expect(statusLine()).toBe('Wird installiert ... installer, Warten Sie bitte ...');
  });

  it('collapses a burst to its first and last event', async () => {
    await mountApp();
    for (let p = 1; p <= 20; p++) {
      bridge.fire('install_state_changed', {
        state: 'Downloading',
        role: null,
        progress: p,
        total_bytes: 100,
      });
    }
    await settle();
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe('1');
    await vi.advanceTimersByTimeAsync(149);
    await settle();
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe('1');
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe('20');
  });

  it('drops the view of an update held at the finished event but tracks its milestone', async () => {
    await mountApp();
    bridge.fire('install_state_changed', {
      state: 'Downloading',
      role: null,
      progress: 10,
      total_bytes: 100,
    });
    bridge.fire('install_state_changed', {
      state: 'Installing',
      role: 'installer',
      progress: null,
      total_bytes: null,
    });
    await finish({ error: false });
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(view()).toBe('success');
    expect(tracked().map((u) => new URL(u).searchParams.get('state'))).toEqual([
      'Downloading',
      'Installing',
      'success',
    ]);
    expect(bridge.subscribers('install_state_changed')).toBe(0);
  });

  it('ignores state events that arrive after the finished event', async () => {
    await mountApp();
    bridge.fire('install_finished', { error: false, message: null });
    bridge.fire('install_state_changed', {
      state: 'Downloading',
      role: null,
      progress: 10,
      total_bytes: 100,
    });
    await settle();
    expect(view()).toBe('success');
  });
});

describe('tracking', () => {
  const states = () => tracked().map((u) => new URL(u).searchParams.get('state'));

  it('posts Parsing only to an override, as the override, ?state= and a timestamp', async () => {
    await mountApp();
    await state({ state: 'Parsing' });
    expect(tracked()).toEqual([]);
    wrapper.unmount();
    bridge.reset();
    await mountApp({ traceURL: OVERRIDE });
    await state({ state: 'Parsing' });
    expect(tracked()).toEqual([`${OVERRIDE}?state=Parsing&nocache=${Date.now() - 150}`]);
  });

  it('posts a run of Downloading events once, to the download address', async () => {
    await mountApp();
    for (let p = 0; p <= 100; p += 10)
      await state({ state: 'Downloading', progress: p, total_bytes: 100 });
    expect(tracked()).toHaveLength(1);
    expect(tracked()[0]).toMatch(
      new RegExp(`^${TRACE.download}\\?state=Downloading&nocache=\\d+$`),
    );
  });

  it('posts a stage that the throttle collapses into the next one', async () => {
    await mountApp();
    for (const event of [
      { state: 'Parsing' },
      { state: 'Downloading', progress: 99, total_bytes: 100 },
      { state: 'Installing', role: 'installer' },
    ]) {
      bridge.fire('install_state_changed', {
        role: null,
        progress: null,
        total_bytes: null,
        ...event,
      });
    }
    await vi.advanceTimersByTimeAsync(150);
    await settle();
    expect(view()).toBe('install');
    expect(states()).toEqual(['Downloading', 'Installing']);
  });

  it('posts Downloading, Installing, Downloading three times', async () => {
    await mountApp();
    await state({ state: 'Downloading', progress: 1, total_bytes: 100 });
    await state({ state: 'Installing', role: 'codecs', progress: 30 });
    await state({ state: 'Downloading', progress: 2, total_bytes: 100 });
    expect(tracked().map((u) => u.split('?')[0])).toEqual([
      TRACE.download,
      TRACE.install,
      TRACE.download,
    ]);
  });

  it('posts the finish states to their own addresses', async () => {
    await mountApp();
    await finish({ error: true, message: 'Download failed' });
    expect(tracked()[0].split('?')[0]).toBe(TRACE.error);
    await wrapper.find('.retry-btn').trigger('click');
    await settle();
    await finish({ error: false });
    expect(tracked()[1].split('?')[0]).toBe(TRACE.success);
  });

  it('posts downloading again after a failed attempt is retried', async () => {
    await mountApp();
    await state({ state: 'Downloading', progress: 10, total_bytes: 100 });
    await finish({ error: true, message: 'Download failed' });
    await finish({ error: true, message: 'Download failed' });
    await wrapper.find('.retry-btn').trigger('click');
    await settle();
    await state({ state: 'Downloading', progress: 10, total_bytes: 100 });
    expect(states()).toEqual(['Downloading', 'error', 'Downloading']);
  });

  it('posts nothing without addresses, and goes on when posting fails', async () => {
    const { mac, ...rest } = delivered.appInfo;
    await mountApp({ appInfo: { ...rest, mac: { feedURL: mac.feedURL } } });
    await state({ state: 'Downloading', progress: 10, total_bytes: 100 });
    await finish({ error: false });
    expect(tracked()).toEqual([]);
    wrapper.unmount();
    bridge.reset();
    bridge.replies.post_state_to_tracer = () => Promise.reject('tracer window missing');
    await mountApp();
    await state({ state: 'Downloading', progress: 10, total_bytes: 100 });
    expect(view()).toBe('install');
    expect(console.log).toHaveBeenCalledWith('can not postStateToTracker', 'tracer window missing');
  });

  it('sends every state to the override instead of the configured addresses', async () => {
    await mountApp({ traceURL: OVERRIDE });
    await state({ state: 'Downloading', progress: 10, total_bytes: 100 });
    await finish({ error: false });
    expect(tracked().map((u) => u.slice(0, u.indexOf('&')))).toEqual([
      `${OVERRIDE}?state=Downloading`,
      `${OVERRIDE}?state=success`,
    ]);
  });
});

describe('speed meter', () => {
  const speed = () =>
    wrapper
      .find('.progress-info .speed')
      .text()
      .replace(/[\u00a0\u202f]/g, ' ');
  const downloading = (fields) => ({ state: 'Downloading', total_bytes: 1e7, ...fields });

  it('is empty before its first tick', async () => {
    await mountApp();
    await state(downloading({ progress: 50, bytes_per_second: 2e6 }), 0);
    expect(speed()).toBe('');
  });

  it.each([
    // the speed the native side measured, the language, what the page shows
    [512000, 'en-US', '512 kB/s'],
    [1440000, 'en-US', '1.44 MB/s'],
    [1440000, 'de-DE', '1,44 MB/s'],
  ])('shows %d bytes a second in %s as %s', async (rate, tag, text) => {
    await mountApp({ tag });
    await state(downloading({ progress: 50, bytes_per_second: rate }), 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(speed()).toBe(text);
  });

  it('shows the latest measured speed, not an average since the install call', async () => {
    await mountApp();
    // a resumed download: 90 % were on disk, and bytes arrive at 1 MB/s
    await state(downloading({ progress: 90, bytes_per_second: 1e6 }), 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(speed()).toBe('1.00 MB/s');
    await state(downloading({ progress: 95, bytes_per_second: 2.5e5 }), 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(speed()).toBe('250 kB/s');
  });

  it('has no figure while the native side has none, or says the connection is lost', async () => {
    await mountApp();
    await state(downloading({ progress: 10 }), 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(speed()).toBe('');
    await state(downloading({ progress: 20, bytes_per_second: 1e6 }), 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(speed()).toBe('1.00 MB/s');
    await state(downloading({ progress: 20, connection_lost: true }), 0);
    expect(statusLine()).toBe('Connection lost. Retrying…');
    expect(speed()).toBe('');
    await state(downloading({ progress: 21, bytes_per_second: 9e5 }), 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(statusLine()).toBe('Downloading...');
    expect(speed()).toBe('900 kB/s');
  });

  it('stops at the first Installing event', async () => {
    await mountApp();
    await state(downloading({ progress: 100, bytes_per_second: 1000 }), 0);
    await vi.advanceTimersByTimeAsync(1000);
    await state({ state: 'Installing', role: 'codecs', progress: 10 }, 0);
    // a late downloading event shows the speed again, frozen at its last value
    await state(downloading({ progress: 100, bytes_per_second: 1e6 }), 3000);
    expect(speed()).toBe('1 kB/s');
  });

  it('leaves no timer running once an attempt has failed', async () => {
    await mountApp();
    await state({ state: 'Downloading', progress: 10, total_bytes: 1024 }, 0);
    bridge.fire('install_state_changed', {
      state: 'Downloading',
      role: null,
      progress: 20,
      total_bytes: 1024,
    });
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    await finish({ error: true, message: 'x' });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('download progress', () => {
  const fill = () => Number(wrapper.find('[role=progressbar]').attributes('aria-valuenow'));
  const speed = () => wrapper.find('.progress-info .speed').text();
  const timeLeft = () => wrapper.find('.progress-info .time-left');
  const TOTAL = 100 * 1000 * 1000;

  // One Downloading event per 200 ms for `ms`, at `rate` bytes a second, from `done` bytes.
  async function stream(done, rate, ms) {
    for (let passed = 0; passed < ms; passed += 200) {
      done += rate / 5;
      await state(
        {
          state: 'Downloading',
          progress: (done / TOTAL) * 100,
          total_bytes: TOTAL,
          bytes_per_second: rate,
        },
        200,
      );
    }
    return done;
  }

  it('counts an archive downloaded again rather than stay full; a retried attempt starts its own', async () => {
    await mountApp();
    const shown = [];
    for (const progress of [40, 60, 20, 50, 70]) {
      await state({ state: 'Downloading', progress, total_bytes: 1000 });
      shown.push(fill());
    }
    expect(shown).toEqual([40, 60, 20, 50, 70]);
    await finish({ error: true, message: 'Download failed' });
    await wrapper.find('.retry-btn').trigger('click');
    await settle();
    await state({ state: 'Downloading', progress: 10, total_bytes: 1000 });
    expect(fill()).toBe(10);
  });

  it('keeps the install bar from going back while components install', async () => {
    await mountApp();
    await state({ state: 'Installing', role: 'codecs', progress: 30 });
    await state({ state: 'Installing', role: 'fonts', progress: 20 });
    expect(fill()).toBe(30);
  });

  it.each([
    ['en-US', 'Downloading...', 'Connection lost. Retrying…'],
    ['de-DE', 'Wird heruntergeladen...', 'Verbindung unterbrochen. Neuer Versuch …'],
  ])(
    'in %s says the connection is lost after 3 s without a byte, until the next byte',
    async (tag, downloading, lost) => {
      await mountApp({ tag });
      const done = await stream(0, 1e6, 2000);
      expect(speed()).not.toBe('');
      // an event that brings no byte does not count
      await state({ state: 'Downloading', progress: (done / TOTAL) * 100, total_bytes: TOTAL }, 0);
      // the last byte came 200 ms before the end of the stream
      await vi.advanceTimersByTimeAsync(2999 - 200);
      expect(statusLine()).toBe(downloading);
      await vi.advanceTimersByTimeAsync(1);
      expect(statusLine()).toBe(lost);
      expect(speed()).toBe('');
      await vi.advanceTimersByTimeAsync(5000);
      expect(statusLine()).toBe(lost);
      expect(speed()).toBe('');
      await state(
        {
          state: 'Downloading',
          progress: ((done + 1000) / TOTAL) * 100,
          total_bytes: TOTAL,
          bytes_per_second: 1000,
        },
        0,
      );
      expect(statusLine()).toBe(downloading);
      expect(speed()).not.toBe('');
      expect(tracked()).toHaveLength(1);
    },
  );

  it('shows the time left once the speed has held for 2 s, and only while downloading', async () => {
    await mountApp();
    // 92 MB still to come at 1 MB/s once 8 MB are done: 92 s, about two minutes.
    let done = await stream(0, 1e6, 1800);
    await vi.advanceTimersByTimeAsync(0);
    expect(timeLeft().exists()).toBe(false);
    done = await stream(done, 1e6, 6200);
    expect(done).toBeCloseTo(8e6);
    await vi.advanceTimersByTimeAsync(200);
    expect(timeLeft().text()).toBe('About 2 minutes left');
    await state({ state: 'Installing', role: 'codecs', progress: 10 });
    expect(timeLeft().exists()).toBe(false);
  });

  it('gives no time left while the connection is lost', async () => {
    await mountApp();
    await stream(0, 1e6, 8000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(timeLeft().exists()).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(timeLeft().exists()).toBe(false);
  });
});

describe('failure messages', () => {
  const panel = () => wrapper.find('#header .error');
  const title = () => panel().find('.title');
  const advice = () => panel().find('.advice').text();
  const toggle = () => panel().find('.details-toggle');
  const details = () => panel().find('textarea');
  const NATIVE = 'reading the response from http://127.0.0.1/a.zip failed:\nconnection error';

  it.each([
    ['busy', 'Another installation of Orvella is running', 'Wait for it to finish.'],
    [
      'unreachable',
      "Can't reach the download server",
      'Check your internet connection, then press Retry.',
    ],
    [
      'no_space',
      'Not enough disk space',
      'Free up some space on the disk holding your home folder, then press Retry.',
    ],
    [
      'denied',
      'No permission to install',
      'Allow the installer to make changes when asked, or use an administrator account, then press Retry.',
    ],
    [
      'sign_in',
      'Your network needs you to sign in',
      'Open any web page in your browser to sign in to the network, then press Retry.',
    ],
    [
      'proxy_login',
      'Your network needs a proxy login',
      'Ask your network administrator for access, then press Retry.',
    ],
    // what the window does not expect is met as a fault of ours
    [
      'interrupted',
      'Something went wrong',
      'Press Retry. If it happens again, restart your computer and try once more.',
    ],
    [
      'usage',
      'Something went wrong',
      'Press Retry. If it happens again, restart your computer and try once more.',
    ],
  ])('for %s says %j and %j', async (kind, heading, sentence) => {
    await mountApp();
    await finish({ error: true, message: NATIVE, kind });
    expect(title().text()).toBe(heading);
    expect(advice()).toBe(sentence);
  });

  it.each([
    ['en-US', 1.25e9, 'Free up 1.3 GB on the disk holding your home folder, then press Retry.'],
    [
      'de-DE',
      420e6 + 1,
      'Geben Sie auf dem Laufwerk mit Ihrem Benutzerordner 421 MB frei und klicken Sie dann auf „Wiederholen“.',
    ],
  ])('in %s says how much space to free when told: %d bytes', async (tag, bytes, sentence) => {
    await mountApp({ tag });
    await finish({ error: true, message: NATIVE, kind: 'no_space', space_needed: bytes });
    expect(advice().replace(/\s/g, ' ')).toBe(sentence);
  });

  it('keeps the native text behind a closed Details button, escaped as the log shows it', async () => {
    await mountApp();
    await finish({ error: true, message: NATIVE, kind: 'unreachable' });
    expect(toggle().element.tagName).toBe('BUTTON');
    expect(toggle().attributes()).toMatchObject({ type: 'button', 'aria-expanded': 'false' });
    expect(toggle().text()).toBe('Details');
    expect(details().isVisible()).toBe(false);
    expect(panel().find('img').exists()).toBe(true);
    await toggle().trigger('click');
    expect(toggle().attributes('aria-expanded')).toBe('true');
    expect(details().isVisible()).toBe(true);
    expect(details().attributes()).toHaveProperty('readonly');
    expect(details().element.value).toBe(
      'reading the response from http://127.0.0.1/a.zip failed:\\nconnection error',
    );
    expect(document.getElementById(toggle().attributes('aria-controls'))).toBe(details().element);
    expect(panel().find('img').exists()).toBe(false);
    await toggle().trigger('click');
    expect(details().isVisible()).toBe(false);
  });

  it('closes Details again for the next failure', async () => {
    await mountApp();
    await finish({ error: true, message: NATIVE, kind: 'damaged' });
    await toggle().trigger('click');
    await wrapper.find('.retry-btn').trigger('click');
    await settle();
    await finish({ error: true, message: 'again', kind: 'damaged' });
    expect(toggle().attributes('aria-expanded')).toBe('false');
    expect(details().element.value).toBe('again');
  });

  it('shows a failure without a kind as before: its text through the catalogue, nothing more', async () => {
    await mountApp({ tag: 'de-DE' });
    await finish({ error: true, message: 'Installing', kind: 'no_space' });
    await wrapper.find('.retry-btn').trigger('click');
    await settle();
    await finish({ error: true, message: 'Installing' });
    expect(title().exists()).toBe(false);
    expect(advice()).toBe('Wird installiert ...');
    expect(toggle().exists()).toBe(false);
  });

  it('says the kind in the language of the texts, with the product name', async () => {
    await mountApp({ tag: 'ja-JP' });
    await finish({ error: true, message: NATIVE, kind: 'busy' });
    expect(title().text()).toBe('Orvellaの別のインストールが実行中です');
    expect(toggle().text()).toBe('詳細');
  });
});

describe('finishing', () => {
  it('quits 300 ms after success, writing no extra information when there is none', async () => {
    await mountApp();
    await finish({ error: false });
    expect(view()).toBe('success');
    await vi.advanceTimersByTimeAsync(299);
    expect(bridge.commands('quit_app')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.commands('quit_app')).toHaveLength(1);
    expect(bridge.commands('write_extra_app_info')).toHaveLength(0);
  });

  it('writes the extra information, waits for it, then quits 300 ms later', async () => {
    let written;
    bridge.replies.write_extra_app_info = () => new Promise((resolve) => (written = resolve));
    const extraInfo = { channel: 'spring', ids: [1, 2] };
    await mountApp({ appInfo: { ...delivered.appInfo, extraInfo } });
    await finish({ error: false });
    expect(bridge.commands('write_extra_app_info').map((c) => c.args)).toEqual([
      { name: 'Orvella', info: JSON.stringify(extraInfo) },
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.commands('quit_app')).toHaveLength(0);
    written(null);
    await settle();
    await vi.advanceTimersByTimeAsync(300);
    expect(bridge.commands('quit_app')).toHaveLength(1);
  });

  it('stays on the success view when the extra information cannot be written', async () => {
    bridge.replies.write_extra_app_info = () => Promise.reject('disk full');
    await mountApp({ appInfo: { ...delivered.appInfo, extraInfo: { a: 1 } } });
    await finish({ error: false });
    await vi.advanceTimersByTimeAsync(2000);
    expect(view()).toBe('success');
    expect(bridge.commands('quit_app')).toHaveLength(0);
  });

  it('has an OK button that does nothing of its own', async () => {
    await mountApp();
    await finish({ error: false });
    const before = bridge.calls.length;
    await wrapper.find('.ok-btn').trigger('click');
    await settle();
    expect(bridge.calls.length).toBe(before);
    expect(wrapper.find('.ok-btn').text()).toBe('OK');
  });

  it.each([
    ['Installing', 'de-DE', 'Wird installiert ...'],
    ['Download failed', 'de-DE', 'Download failed'],
    ['%{app} Installer', 'en-US', '%{app} Installer'],
    [null, 'en-US', ''],
  ])(
    'shows the error message %j in %s as %j, translated only when it is a key',
    async (message, tag, shown) => {
      await mountApp({ tag });
      await finish({ error: true, message });
      expect(view()).toBe('error');
      expect(wrapper.find('#header .error p').text()).toBe(shown);
    },
  );

  it('handles one finished event per attempt and ends the subscriptions', async () => {
    await mountApp();
    await finish({ error: true, message: 'first' });
    await finish({ error: false });
    expect(view()).toBe('error');
    expect(bridge.subscribers('install_state_changed')).toBe(0);
    expect(bridge.subscribers('install_finished')).toBe(0);
  });
});

describe('focus after a failure', () => {
  it('moves to Retry when the error view appears', async () => {
    await mountApp();
    await state({ state: 'Downloading', progress: 10, total_bytes: 100 });
    await finish({ error: true, message: 'Download failed' });
    expect(document.activeElement).toBe(wrapper.find('.retry-btn').element);
  });

  it.each([
    ['mac', ['.retry-btn', '.details-toggle', '.retry-btn']],
    ['win', ['.retry-btn', '.details-toggle', '.win-header .close', '.retry-btn']],
  ])(
    'on %s goes round Retry, Details and the close button, never off the page',
    async (platform, order) => {
      await mountApp({ platform });
      await finish({
        error: true,
        message: 'Download failed: x answered 404 Not Found',
        kind: 'host_error',
      });
      expect(document.activeElement).toBe(wrapper.find('.retry-btn').element);
      const tab = (shiftKey = false) => {
        const event = new KeyboardEvent('keydown', {
          key: 'Tab',
          shiftKey,
          bubbles: true,
          cancelable: true,
        });
        document.activeElement.dispatchEvent(event);
        return event.defaultPrevented;
      };
      for (const selector of order.slice(1)) {
        expect(tab()).toBe(true); // the page moved the focus itself: it stays on the page
        expect(document.activeElement).toBe(wrapper.find(selector).element);
      }
      tab(true);
      expect(document.activeElement).toBe(wrapper.find(order.at(-2)).element);
    },
  );

  it('stays in the close dialog when that is open', async () => {
    await mountApp();
    await bridge.requestClose();
    await settle();
    await finish({ error: true, message: 'Download failed' });
    expect(wrapper.find('.close-dialog').element.contains(document.activeElement)).toBe(true);
  });
});

describe('failed calls', () => {
  it('shows the error view and installs nothing when init fails; Retry starts again', async () => {
    await mountApp({ init: () => Promise.reject('bridge down') });
    expect(view()).toBe('error');
    expect(bridge.commands('install')).toHaveLength(0);
    expect(bridge.commands('post_state_to_tracer')).toHaveLength(0);
    bridge.replies.init = () => JSON.stringify({ env: { traceURL: '' } });
    await wrapper.find('.retry-btn').trigger('click');
    await settle();
    expect(bridge.commands('install')).toHaveLength(1);
    expect(view()).toBe('info');
  });

  it('shows the error view when the install call fails, without tracking it', async () => {
    bridge.replies.install = () => Promise.reject('command install not found');
    await mountApp();
    expect(view()).toBe('error');
    expect(tracked()).toEqual([]);
  });

  it('starts a fresh attempt on Retry: log, subscriptions, init and install again', async () => {
    await mountApp();
    await finish({ error: true, message: 'Download failed' });
    bridge.calls = [];
    await wrapper.find('.retry-btn').trigger('click');
    await settle();
    expect(callOrder()).toEqual(ATTEMPT_START);
    expect(bridge.subscribers('install_finished')).toBe(1);
  });
});

describe('close dialog', () => {
  const dialog = () => wrapper.find('.close-dialog');

  async function openDialog() {
    expect(await bridge.requestClose()).toBe(true);
    await settle();
    expect(dialog().exists()).toBe(true);
  }

  it('opens instead of closing the window, and Quit quits', async () => {
    await mountApp();
    await openDialog();
    expect(bridge.calls.some((c) => c.kind === 'close')).toBe(false);
    expect(dialog().find('.text').text()).toBe('Are you sure you want to exit the installation?');
    await dialog().find('.quit-btn').trigger('click');
    await settle();
    expect(bridge.commands('quit_app')).toHaveLength(1);
  });

  it.each([
    ['Continue', (w) => w.find('.dialog-footer .primary-btn').trigger('click')],
    ['its close icon', (w) => w.find('.dialog-header .close').trigger('click')],
    [
      'the backdrop',
      async (w) => {
        await w.find('.close-dialog-overlay').trigger('mousedown');
        await w.find('.close-dialog-overlay').trigger('click');
      },
    ],
    [
      'Escape',
      () =>
        document.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
        ),
    ],
  ])('is hidden by %s and the installation goes on', async (what, act) => {
    await mountApp();
    await state({ state: 'Downloading', progress: 10, total_bytes: 100 });
    await openDialog();
    await act(wrapper);
    await settle();
    expect(dialog().exists()).toBe(false);
    expect(bridge.commands('quit_app')).toHaveLength(0);
    await state({ state: 'Downloading', progress: 60, total_bytes: 100 });
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe('60');
  });

  it('stays open for a click inside its box', async () => {
    await mountApp();
    await openDialog();
    await dialog().find('.dialog-content').trigger('mousedown');
    await dialog().find('.dialog-content').trigger('click');
    await settle();
    expect(dialog().exists()).toBe(true);
  });

  it('takes the focus, keeps it inside on Tab and Shift+Tab, gives it back on close', async () => {
    await mountApp();
    await state({ state: 'Downloading', progress: 10, total_bytes: 100 });
    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();
    await openDialog();
    const buttons = dialog()
      .findAll('button')
      .map((b) => b.element);
    const [icon, quit, cont] = buttons;
    expect(document.activeElement).toBe(cont);
    const tab = (shiftKey) =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }),
      );
    tab(false);
    expect(document.activeElement).toBe(icon);
    tab(true);
    expect(document.activeElement).toBe(cont);
    tab(true);
    expect(document.activeElement).toBe(quit);
    outside.focus();
    expect(document.activeElement).toBe(cont);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it('is a labelled modal dialog whose cross is named apart from Continue', async () => {
    await mountApp({ tag: 'fr-FR' });
    await openDialog();
    expect(dialog().attributes()).toMatchObject({ role: 'alertdialog', 'aria-modal': 'true' });
    expect(dialog().find('.dialog-header .close').attributes('aria-label')).toBe('Fermer');
    expect(dialog().find('.dialog-footer .primary-btn').text()).toBe('Continuer');
    const label = document.getElementById(dialog().attributes('aria-labelledby'));
    expect(label.textContent.trim()).toBe("Êtes-vous sûr de vouloir quitter l'installation?");
  });
});

describe('title bar', () => {
  it('is absent on mac', async () => {
    await mountApp();
    expect(wrapper.find('.titlebar').exists()).toBe(false);
  });

  it('elsewhere shows the product title and opens the close dialog from its icon', async () => {
    await mountApp({ platform: 'win', tag: 'es-ES' });
    expect(wrapper.find('.titlebar .title').text()).toBe('Instalador de Orvella');
    await wrapper.find('.titlebar .close').trigger('click');
    await settle();
    expect(wrapper.find('.close-dialog').exists()).toBe(true);
    expect(bridge.commands('install')[0].args.feedUrl).toBe(delivered.appInfo.win.feedURL);
  });
});
