// The window: its first size as the page sees it, a resize through the bridge, and the close
// button, which the page first takes (and declines) and then leaves to the window.
import { currentWindow } from '/native.js';
import { outcome, report, sleep } from '/probe.js';

await report('initial size', `${window.innerWidth}x${window.innerHeight}`);
await report('set size', await outcome(currentWindow.setSize(640, 420)));
for (let i = 0; i < 100 && window.innerWidth !== 640; i++) await sleep(20);
await report('resized', `${window.innerWidth}x${window.innerHeight}`);

let requests = 0;
const unlisten = await currentWindow.onCloseRequested(async (event) => {
  requests += 1;
  event.preventDefault();
  await report('close requested', requests);
  // Leave the next request to the window itself.
  await unlisten();
  await report('released');
});
await report('ready');
