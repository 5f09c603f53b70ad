// Download progress from a worker thread, a millisecond apart, then one "Installing" event: the
// page sees a few of the progress events, in order, the last one before "Installing", each with
// its fields in the order the native side wrote them.
import { invoke, listen } from '/native.js';
import { installArgs, report, sleep } from '/probe.js';

const total = 1000;
const received = [];
await listen('install_state_changed', ({ payload }) => {
  received.push({ at: performance.now(), payload });
});

await invoke('install', installArgs('progress', String(total)));
for (let i = 0; i < 3000 && received.at(-1)?.payload.state !== 'Installing'; i++) await sleep(10);

const progress = received.filter((r) => r.payload.state === 'Downloading');
const totals = received.map((r) => r.payload.total_bytes);
const ordered = totals.every((value, i) => i === 0 || value > totals[i - 1]);
await report('progress first payload', JSON.stringify(received[0]?.payload));
await report('progress deliveries', String(progress.length));
await report('progress span ms', (progress.at(-1).at - progress[0].at).toFixed(0));
await report('progress in order', String(ordered));
await report('progress last two', JSON.stringify(received.slice(-2).map((r) => r.payload)));
await report('done');
