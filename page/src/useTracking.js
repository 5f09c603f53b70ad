// The tracking of an installation's milestones: each change of tracked state is posted once to
// its address (the tracking override of init's answer, else the trace record of the branding),
// through the hidden tracer window.
import { COMMANDS, invoke } from './native.js';

// The field of the trace record that holds each tracked state's address.
const TRACE_FIELDS = {
  Installing: 'install',
  Downloading: 'download',
  success: 'success',
  error: 'error',
};

// readField: reads a branding field (readAppInfo for the page's platform).
export function useTracking({ readField }) {
  // Survives Retry: a milestone already posted is not posted again.
  let lastTracked = 'none';
  let traceOverride;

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

  // The override that the latest init answer named (undefined for none).
  function useOverride(url) {
    traceOverride = url;
  }

  return { trackState, useOverride };
}
