// Ends the program the way the installer page does after a successful installation.
import { invoke } from '/native.js';
import { report } from '/probe.js';

await report('quitting');
// A second on screen first, so that the test sees the window before it closes, however slow the
// machine is.
await new Promise((resolve) => setTimeout(resolve, 1000));
invoke('quit_app').then(() => report('quit_app resolved'));
