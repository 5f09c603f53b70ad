// Three tracking visits in quick succession, as a fast installation's last stages come; the last
// address holds a quote and a backslash.
// The loopback host's address arrives through TRACE_URL, which `init` hands to the page.
import { invoke } from '/native.js';
import { outcome, report } from '/probe.js';

const base = JSON.parse(await invoke('init')).env.traceURL;
const first = invoke('post_state_to_tracer', { url: `${base}/first?state=1` });
const between = invoke('post_state_to_tracer', { url: `${base}/between?state=2` });
const second = invoke('post_state_to_tracer', { url: `${base}/it's?q=back\\slash&n=2` });
await report('first', await outcome(first));
await report('between', await outcome(between));
await report('second', await outcome(second));
await report('done');
