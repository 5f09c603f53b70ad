// Screenshot harness only: stands in for the installer's script message handler so the built page
// can be shown in a plain browser. ?view= picks the scene to play; ?lang= is the preferred
// language the page sees; ?theme= is not supported (the theme is compiled in).
//   failure-<kind>          the error view of a failure of that kind ("failure-no_space")
//   failure-no_space-sized  the same, told how much space to free
//   failure-<kind>-details  the same, its Details opened
//   timeLeft                a steady download, long enough for its time left to show (7 s)
//   lost                    a download whose bytes stop, until the connection counts as lost
(() => {
  const query = new URLSearchParams(location.search);
  const view = query.get('view') || 'download';
  const lang = query.get('lang');
  if (lang) Object.defineProperty(Navigator.prototype, 'language', { get: () => lang });
  // Headless Chromium does not run CSS transitions under virtual time: ?instant lets the
  // carousel's fades complete at once so later slides can be photographed.
  if (query.has('instant')) {
    const style = document.createElement('style');
    style.textContent = '.swiper-slide { transition-duration: 0s !important; }';
    document.head.append(style);
  }
  const never = () => new Promise(() => {});
  const deliver = (event, payload) => window.__fetchwell.deliver([[event, payload]]);
  // Downloading events carry the speed the native side measured, as it sends them.
  const changed = (state, role, progress, total, speed) =>
    deliver('install_state_changed', {
      state,
      role,
      progress,
      total_bytes: total,
      ...(speed === undefined ? {} : { bytes_per_second: speed }),
    });
  const TOTAL = 73400320;
  const NATIVE_TEXT =
    'reading the response from https://download.orvella.example.com/tarnix/mac/Orvella-2.4.0-mac.zip' +
    ' failed: connection error: transfer closed with 8388608 bytes remaining';

  // Downloading events every 250 ms at `rate` bytes a second, for `ms`.
  function stream(rate, ms) {
    let done = 0;
    const timer = setInterval(() => {
      done += rate / 4;
      changed('Downloading', null, (done / TOTAL) * 100, TOTAL, rate);
    }, 250);
    if (ms) setTimeout(() => clearInterval(timer), ms);
  }

  function failure(name) {
    const [, kind, extra] = name.match(/^failure-([a-z_]+?)(?:-(sized|details))?$/);
    const payload = { error: true, message: NATIVE_TEXT, kind };
    if (extra === 'sized') payload.space_needed = 1250000000;
    changed('Parsing', null, null, null);
    setTimeout(() => deliver('install_finished', payload), 300);
    if (extra === 'details')
      setTimeout(() => document.querySelector('.details-toggle')?.click(), 800);
  }

  const scenes = {
    getInfo() {},
    download() {
      changed('Parsing', null, null, null);
      setTimeout(() => changed('Downloading', null, 18.5, TOTAL, 1440000), 300);
      setTimeout(() => changed('Downloading', null, 42.7, TOTAL, 1440000), 1300);
    },
    install() {
      changed('Parsing', null, null, null);
      setTimeout(() => changed('Downloading', null, 100, TOTAL), 300);
      setTimeout(() => changed('Installing', 'codecs', 60, null), 600);
    },
    error() {
      changed('Parsing', null, null, null);
      setTimeout(
        () =>
          deliver('install_finished', {
            error: true,
            kind: 'host_error',
            message:
              'Download failed: download error: https://download.orvella.example.com/tarnix/mac/ffmpeg.zip answered 404 Not Found',
          }),
        300,
      );
    },
    success() {
      setTimeout(() => changed('Downloading', null, 100, TOTAL), 100);
      setTimeout(() => deliver('install_finished', { error: false, message: null }), 400);
    },
    dialog() {
      scenes.download();
      setTimeout(() => deliver('window:close-requested', null), 1800);
    },
    timeLeft() {
      changed('Parsing', null, null, null);
      stream(640 * 1024, 0);
    },
    lost() {
      changed('Parsing', null, null, null);
      stream(640 * 1024, 1500);
    },
  };
  const play = () =>
    view.startsWith('failure-') ? failure(view) : (scenes[view] ?? scenes.download)();

  // WebKit has a window.webkit of its own; redefining it works there and in Chromium alike.
  const fake = {
    messageHandlers: {
      fetchwell: {
        postMessage(message) {
          if (message.kind !== 'command') return Promise.resolve(null);
          switch (message.name) {
            case 'init':
              return view === 'getInfo'
                ? never()
                : Promise.resolve(JSON.stringify({ env: { traceURL: '' } }));
            case 'install':
              setTimeout(play, 50);
              return never();
            case 'quit_app':
              return never();
            default:
              return Promise.resolve(null);
          }
        },
      },
    },
  };
  Object.defineProperty(window, 'webkit', { value: fake, configurable: true, writable: true });
})();
