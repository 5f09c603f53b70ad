// Calls the native side must refuse, each with its error text; and one that must go through
// after them, to show the refusals left the bridge working.
import { invoke, listen } from '/native.js';
import { installArgs, outcome, report } from '/probe.js';

const post = (kind, name, args) =>
  window.webkit.messageHandlers.fetchwell.postMessage({ id: 0, kind, name, args });

const calls = [
  ['capital L', () => invoke('Log', { message: 'capital L must not be logged' })],
  ['hyphen', () => invoke('quit-app')],
  ['log without message', () => invoke('log', {})],
  ['log with a number', () => invoke('log', { message: 5 })],
  ['install missing brand', () => {
    const args = installArgs('must not run');
    delete args.brand;
    return invoke('install', args);
  }],
  ['tracer without url', () => invoke('post_state_to_tracer', { address: 'http://127.0.0.1:9/' })],
  ['op window.center', () => post('op', 'window.center', {})],
  ['op window.setSize bad', () => post('op', 'window.setSize', { width: 'wide', height: 10 })],
  ['listen without a name', () => listen('', () => {})],
  ['unknown kind', () => post('event', 'log', { message: 'unknown kind must not be logged' })],
];
for (const [label, call] of calls) {
  await report(`reject ${label}`, await outcome(call()));
}
await report('after rejections', await outcome(invoke('log', { message: 'bridge still works' })));
await report('done');
