// The page's controller: runs installation attempts, follows the native progress events, keeps
// the view state that the views show, stores the extra application information after a success
// and quits the program then. The download meter (useDownloadMeter.js) and the tracking of
// milestones (useTracking.js) are concerns of their own.
//
// While downloading, the bar follows the native progress (an archive whose digest did not match
// is downloaded again from its first byte: the bar counts that attempt rather than stay full).
import { onScopeDispose, ref } from 'vue';
import { readAppInfo } from './branding.js';
import { COMMANDS, EVENTS, invoke, listen } from './native.js';
import { throttle } from './throttle.js';
import { useDownloadMeter } from './useDownloadMeter.js';
import { useTracking } from './useTracking.js';
import { VIEW_STATES } from './viewStates.js';

const THROTTLE_MS = 150;
const QUIT_DELAY_MS = 300;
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
  const msg = ref('');
  // The kind of the last failure and the space it needs freed, when the native side named them.
  const failure = ref({ kind: null, spaceNeeded: null });

  // The latest attempt: whether it still listens, whether its finished event came, its
  // throttled state handler and its two event subscriptions.
  let attempt = null;

  const readField = (field) => readAppInfo(appInfo, field, platform);
  const { trackState, useOverride } = useTracking({ readField });

  function downloadingLine() {
    return meter.lost() ? t('Connection lost. Retrying…') : `${t('Downloading')}...`;
  }

  const meter = useDownloadMeter({
    t,
    locale,
    onLost: () => {
      installInfo.value = downloadingLine();
    },
  });
  const { downloadSpeed, timeLeft } = meter;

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
        meter.stop();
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
        meter.sample((total * percent) / 100, total, speed, payload.connection_lost === true);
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
    meter.stop();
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
    meter.start();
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
    useOverride(trackingOverride(answer));
    startInstall();
  }

  function quitInstaller() {
    invoke(COMMANDS.quitApp).then(
      () => console.log('quit_app success'),
      (err) => console.log('quit_app error:', err),
    );
  }

  onScopeDispose(() => {
    meter.stop();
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
