// The page loads from the embedded table and talks to the native side: log, init, the app's
// name and version, a file with a space in its name, an unknown path, the style sheet.
import { app, emit, invoke, listen } from '/native.js';
import { outcome, report } from '/probe.js';

await report('loaded', location.href);
await report('init', await outcome(invoke('init')));
await report('name', await outcome(app.getName()));
await report('version', await outcome(app.getVersion()));

const spaced = await fetch('/assets/with%20space.txt');
await report('spaced file', `${spaced.status} ${spaced.headers.get('content-type')} ${(await spaced.text()).trim()}`);
const missing = await fetch('/assets/missing.js');
await report('missing file', `${missing.status} ${await missing.text()}`);
await report('background', getComputedStyle(document.body).backgroundColor);
// An event the page emits comes back to its own listener, payload intact.
let echo;
const echoed = new Promise((resolve) => (echo = resolve));
await listen('probe:echo', ({ payload }) => echo(payload));
await emit('probe:echo', { text: 'it\'s "quoted" </script> \u2028 ✓' });
await report('echo', await echoed);
await report('done');
