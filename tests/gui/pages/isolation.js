// External content must get nowhere near the commands: a page loaded in the tracer window, the
// main view navigated away, a frame with an external page, a new window.
import { invoke } from '/native.js';
import { outcome, report, sleep } from '/probe.js';

const base = JSON.parse(await invoke('init')).env.traceURL;
await report('tracer to spy', await outcome(invoke('post_state_to_tracer', { url: `${base}/spy` })));

const frame = document.createElement('iframe');
frame.src = `${base}/spy-frame`;
document.body.append(frame);
await report('window.open', String(window.open(`${base}/spy-popup`)));
location.assign(`${base}/spy-main`);
await sleep(1500);
await report('still here', location.href);
