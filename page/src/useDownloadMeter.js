// The download meter of an installation attempt: the speed the native side measured (the bytes
// that arrived over the last 3 s) and the time left, shown once a second, and a watchdog that
// says the connection is lost when no byte came for a while (or the native side says so).
import { ref } from 'vue';
import { timeLeftText } from './amounts.js';
import { formatSpeed } from './speed.js';
import { createTimeLeft } from './timeLeft.js';

const SPEED_TICK_MS = 1000;

// t: the message lookup; locale: gives the language tag of the texts; onLost: called when the
// connection comes to count as lost (the status line says so).
export function useDownloadMeter({ t, locale, onLost }) {
  const downloadSpeed = ref('');
  const timeLeft = ref('');
  let speedTimer = null;
  let estimate = createTimeLeft();
  let connectionLost = false;
  let watchdog = null;

  // Neither figure is shown while the connection is lost or before the speed is known.
  function show() {
    const speed = estimate.bytesPerSecond();
    if (connectionLost || speed === null) {
      downloadSpeed.value = '';
      timeLeft.value = '';
      return;
    }
    downloadSpeed.value = formatSpeed(speed, locale());
    const seconds = estimate.secondsLeft(performance.now());
    timeLeft.value = seconds === null ? '' : timeLeftText(seconds, t, locale());
  }

  function stop() {
    clearInterval(speedTimer);
    speedTimer = null;
    clearTimeout(watchdog);
    watchdog = null;
  }

  function start() {
    stop();
    estimate = createTimeLeft();
    connectionLost = false;
    speedTimer = setInterval(show, SPEED_TICK_MS);
  }

  // Wakes when the connection would count as lost if no byte came before then.
  function watchConnection() {
    if (watchdog !== null || speedTimer === null) return;
    watchdog = setTimeout(
      () => {
        watchdog = null;
        if (!estimate.connectionLost(performance.now())) {
          watchConnection();
          return;
        }
        connectionLost = true;
        onLost();
        show();
      },
      Math.max(0, estimate.lostAt() - performance.now()),
    );
  }

  // A Downloading event: `done` of `total` bytes at `speed` (null when unknown); `lostNatively`
  // when the native side counts the connection as lost. The first byte after a loss brings the
  // figures back.
  function sample(done, total, speed, lostNatively) {
    const now = performance.now();
    estimate.sample(now, done, total, speed);
    if (lostNatively && !connectionLost) {
      connectionLost = true;
      show();
    } else if (connectionLost && !lostNatively && !estimate.connectionLost(now)) {
      connectionLost = false;
      show();
    }
    watchConnection();
  }

  return { downloadSpeed, timeLeft, start, stop, sample, lost: () => connectionLost };
}
