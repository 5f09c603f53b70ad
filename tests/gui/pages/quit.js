// Ends the program the way the installer page does after a successful installation.
import { invoke } from '/native.js';
import { report } from '/probe.js';

await report('quitting');
invoke('quit_app').then(() => report('quit_app resolved'));
