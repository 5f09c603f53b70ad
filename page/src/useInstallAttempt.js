// The page's controller: runs installation attempts, follows the native progress events, keeps
// the view state that the views show, posts tracking states, stores the extra application
// information after a success and quits the program then.
//
// While downloading, the bar follows the native progress (an archive whose digest did not match
// is downloaded again from its first byte: the bar counts that attempt rather than stay full),
// the speed is the one the native side measured (bytes that arrived over the last 3 s), a
// connection that brought no byte for a while is said to be lost, and the time left is shown
// when it can be foretold.
import { onScopeDispose, ref } from 'vue';
import { timeLeftText } from './amounts.js';
import { readAppInfo } from './branding.js';
import { COMMANDS, EVENTS, invoke, listen } from './native.js';
import { formatSpeed } from './speed.js';
import { throttle } from './throttle.js';
import { createTimeLeft } from './timeLeft.js';
import { VIEW_STATES } from './viewStates.js';

const THROTTLE_MS = 150;
const SPEED_TICK_MS = 1000;
const QUIT_DELAY_MS = 300;
// The field of the trace record that holds each tracked state's address.
const TRACE_FIELDS = {
  Installing: 'install',
  Downloading: 'download',
  success: 'success',
  error: 'error',
};

// The progress states that are tracked milestones.
const TRACKED_PROGRESS = ['Parsing', 'Downloading', 'Installing'];

// The answer of init names the tracking override; undefined when it names none.
function trackingOverride(answer) {
  try {
    const doc = typeof answer === 'string' ? JSON.parse(answer) : answer;
    return doc?.env?.traceURL;
  } catch (err) {
    console.log('init answer is not JSON', err);
    return undefined;
  }
}

// appInfo: the branding document; platform: the block of it to read; t: the message lookup;
// locale: gives the language tag of the texts.
export function useInstallAttempt({ appInfo, platform, t, locale }) {
  const progressType = ref(VIEW_STATES.getInfo);
  const progress = ref(0);
  const installInfo = ref('');
  const downloadSpeed = ref('');
  const timeLeft = ref('');
  const msg = ref('');
  // The kind of the last failure and the space it needs freed, when the native side named them.
  const failure = ref({ kind: null, spaceNeeded: null });

  let lastTracked = 'none';
  let traceOverride;
  let speedTimer = null;
  // The download of the current attempt: its time-left estimate, whether its connection counts
  // as lost, and the timer that finds that out.
  let estimate = createTimeLeft();
  let connectionLost = false;
  let watchdog = null;
  // The latest attempt: whether it still listens, whether its finished event came, its
  // throttled state handler and its two event subscriptions.
  let attempt = null;

  const readField = (field) => readAppInfo(appInfo, field, platform);

  function trackState(state) {
    try {
      if (state === lastTracked) return;
      lastTracked = state;
      // Parsing has no address of its own: it is posted only to an override.
      const base = traceOverride || (readField('trace') || {})[TRACE_FIELDS[state]];
      if (!base) return;
      invoke(COMMANDS.postStateToTracer, {
        url: `${base}?state=${state}&nocache=${Date.now()}`,
      }).catch((err) => console.log('can not postStateToTracker', err));
    } catch (err) {
      console.log('can not postStateToTracker', err);
    }
  }

  // The speed the native side measured and the time left, once a second; neither has a figure
  // while the connection is lost or before the speed is known.
  function showMeter() {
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

  function startMeter() {
    stopMeter();
    estimate = createTimeLeft();
    connectionLost = false;
    speedTimer = setInterval(showMeter, SPEED_TICK_MS);
  }

  function stopMeter() {
    clearInterval(speedTimer);
    speedTimer = null;
    clearTimeout(watchdog);
    watchdog = null;
  }

  function downloadingLine() {
    return connectionLost ? t('Connection lost. Retrying…') : `${t('Downloading')}...`;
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
        installInfo.value = downloadingLine();
        showMeter();
      },
      Math.max(0, estimate.lostAt() - performance.now()),
    );
  }

  // Feeds the estimate; the first byte after a loss brings the status line and the figures back.
  function sampleDownload(done, total, speed, lostNatively) {
    const now = performance.now();
    estimate.sample(now, done, total, speed);
    if (lostNatively && !connectionLost) {
      connectionLost = true;
      showMeter();
    } else if (connectionLost && !lostNatively && !estimate.connectionLost(now)) {
      connectionLost = false;
      showMeter();
    }
    watchConnection();
  }

  function onStateChanged(payload) {
    switch (payload.state) {
      case 'Parsing':
        installInfo.value = t('Installing');
        trackState('Parsing');
        break;
      case 'Installing': {
        // Entering the install view shows a new, empty bar unless the event carries a fill.
        const fresh = progressType.value !== VIEW_STATES.install;
        progressType.value = VIEW_STATES.install;
        if (typeof payload.progress === 'number') {
          progress.value = fresh ? payload.progress : Math.max(progress.value, payload.progress);
        } else if (fresh) progress.value = 0;
        const role = payload.role ?? '';
        installInfo.value = `${t('Installing')} ${role}, ${t('please be patient...')}`;
        trackState('Installing');
        stopMeter();
        break;
      }
      case 'Downloading': {
        const percent = typeof payload.progress === 'number' ? payload.progress : 0;
        const total = payload.total_bytes ?? 0;
        // An archive that failed its digest downloads again: the bar counts that attempt.
        progress.value = percent;
        progressType.value = VIEW_STATES.download;
        const speed =
          typeof payload.bytes_per_second === 'number' ? payload.bytes_per_second : null;
        sampleDownload((total * percent) / 100, total, speed, payload.connection_lost === true);
        installInfo.value = downloadingLine();
        trackState('Downloading');
        break;
      }
      default:
        break;
    }
  }

  // Ends both subscriptions of an attempt and drops a state update its throttle still holds; the
  // dropped update's payload, or null.
  function stopListening(current) {
    if (!current.active) return null;
    current.active = false;
    const dropped = current.onState.cancel();
    for (const subscription of current.subscriptions) {
      subscription
        .then((unlisten) => unlisten())
        .catch((err) => console.log('unlisten error', err));
    }
    return dropped ? dropped[0] : null;
  }

  async function completeSuccess() {
    if (appInfo.extraInfo) {
      try {
        await invoke(COMMANDS.writeExtraAppInfo, {
          name: readField('name'),
          info: JSON.stringify(appInfo.extraInfo),
        });
      } catch (err) {
        console.log('write_extra_app_info error', err);
        return;
      }
    }
    setTimeout(quitInstaller, QUIT_DELAY_MS);
  }

  function onFinished(current, payload) {
    if (current !== attempt || current.finished) return;
    current.finished = true;
    // The held update must not change the final view, but the milestone it reached is still
    // tracked: a fast installation finishes within one throttle interval of its first Installing.
    const dropped = stopListening(current);
    if (dropped && TRACKED_PROGRESS.includes(dropped.state)) trackState(dropped.state);
    progress.value = 100;
    if (payload.error) {
      progressType.value = VIEW_STATES.error;
      msg.value = payload.message ?? '';
      failure.value = { kind: payload.kind ?? null, spaceNeeded: payload.space_needed ?? null };
      trackState('error');
    } else {
      progressType.value = VIEW_STATES.success;
      trackState('success');
      completeSuccess();
    }
    stopMeter();
  }

  // Both subscriptions are requested at once, before init is even called.
  function listenInstallEvents(current) {
    current.subscriptions = [
      listen(EVENTS.installStateChanged, ({ payload }) => {
        if (!current.active) return;
        // A stage that the throttle collapses into a later one was still reached: a download
        // resumed almost whole passes in less than an interval.
        const held = current.onState.held();
        const passed = held && held[0].state !== payload.state ? held[0].state : null;
        if (TRACKED_PROGRESS.includes(passed)) trackState(passed);
        current.onState(payload);
      }),
      listen(EVENTS.installFinished, ({ payload }) => onFinished(current, payload)),
    ];
    return Promise.all(current.subscriptions);
  }

  function startInstall() {
    const name = readField('name');
    console.log('install ' + name);
    invoke(COMMANDS.install, {
      name,
      appId: readField('appId'),
      feedUrl: readField('feedURL'),
      business: readField('business'),
      product: readField('app'),
      brand: readField('brand'),
    }).catch((err) => {
      console.log('install error', err);
      failure.value = { kind: null, spaceNeeded: null };
      progressType.value = VIEW_STATES.error;
    });
    installInfo.value = t('Downloading');
    console.log('installInfo', installInfo.value);
    startMeter();
  }

  // Starts an attempt: at page start and on Retry.
  async function beginAttempt() {
    if (attempt) stopListening(attempt);
    const current = {
      active: true,
      finished: false,
      onState: throttle(onStateChanged, THROTTLE_MS),
      subscriptions: [],
    };
    attempt = current;
    progressType.value = VIEW_STATES.getInfo;
    console.log('frontend init');
    invoke(COMMANDS.log, { message: 'frontend init' }).catch((err) =>
      console.log('log error', err),
    );
    listenInstallEvents(current).catch((err) => console.log('listen error', err));
    let answer;
    try {
      answer = await invoke(COMMANDS.init);
    } catch (err) {
      console.log('init error', err);
      failure.value = { kind: null, spaceNeeded: null };
      progressType.value = VIEW_STATES.error;
      return;
    }
    if (current !== attempt) return;
    traceOverride = trackingOverride(answer);
    startInstall();
  }

  function quitInstaller() {
    invoke(COMMANDS.quitApp).then(
      () => console.log('quit_app success'),
      (err) => console.log('quit_app error:', err),
    );
  }

  onScopeDispose(() => {
    stopMeter();
    if (attempt) stopListening(attempt);
  });

  return {
    progressType,
    progress,
    installInfo,
    downloadSpeed,
    timeLeft,
    msg,
    failure,
    beginAttempt,
    quitInstaller,
  };
}
