// Screenshot harness only: stands in for the installer's script message handler so the built page
// can be shown in a plain browser. ?view= picks the scene to play; ?theme= is not supported (the
// theme is compiled in).
(() => {
  const query = new URLSearchParams(location.search);
  const view = query.get('view') || 'download';
  // Headless Chromium does not run CSS transitions under virtual time: ?instant lets the
  // carousel's fades complete at once so later slides can be photographed.
  if (query.has('instant')) {
    const style = document.createElement('style');
    style.textContent = '.swiper-slide { transition-duration: 0s !important; }';
    document.head.append(style);
  }
  const never = () => new Promise(() => {});
  const deliver = (event, payload) => window.__fetchwell.deliver([[event, payload]]);
  const changed = (state, role, progress, total) =>
    deliver('install_state_changed', { state, role, progress, total_bytes: total });
  const TOTAL = 73400320;

  const scenes = {
    getInfo() {},
    download() {
      changed('Parsing', null, null, null);
      setTimeout(() => changed('Downloading', null, 18.5, TOTAL), 300);
      setTimeout(() => changed('Downloading', null, 42.7, TOTAL), 1300);
    },
    install() {
      changed('Parsing', null, null, null);
      setTimeout(() => changed('Downloading', null, 100, TOTAL), 300);
      setTimeout(() => changed('Installing', 'codecs', 60, null), 600);
    },
    error() {
      changed('Parsing', null, null, null);
      setTimeout(
        () => deliver('install_finished', { error: true, message: 'Download failed' }),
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
  };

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
              setTimeout(scenes[view] ?? scenes.download, 50);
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
