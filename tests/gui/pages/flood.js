// 50,000 "Installing" state events from a worker thread: all must arrive, in order (only
// download progress may be collapsed). The main loop's longest stall is measured natively (the
// probe's install hook); the page measures its longest frame gap.
import { invoke, listen } from '/native.js';
import { installArgs, report, sleep } from '/probe.js';

const total = 50000;
let received = 0;
let firstDisorder = null;
await listen('install_state_changed', ({ payload }) => {
  received += 1;
  if (firstDisorder === null && payload.total_bytes !== received) {
    firstDisorder = `event ${received} carried ${payload.total_bytes}`;
  }
});

await invoke('install', installArgs('idle', '1000'));

let longestFrame = 0;
let watching = true;
let last = performance.now();
const frame = (now) => {
  longestFrame = Math.max(longestFrame, now - last);
  last = now;
  if (watching) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);

const started = performance.now();
await invoke('install', installArgs('flood', String(total)));
// Generous: a sanitizer build takes many seconds for what a normal build does in a fraction of one.
for (let i = 0; i < 12000 && received < total; i++) await sleep(10);
const elapsed = performance.now() - started;
watching = false;

await report('flood received', `${received} of ${total}, disorder: ${firstDisorder ?? 'none'}`);
await report('flood delivery ms', elapsed.toFixed(1));
await report('page longest frame gap ms', longestFrame.toFixed(1));
await invoke('install', installArgs('stall'));
await report('done');
