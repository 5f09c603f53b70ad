// Helpers shared by the GUI test pages. Pages report what they observe through the real `log`
// command as "probe: <key> = <value>" lines; the tests read the log file and judge the values.
// Importing it shows the window, which starts hidden until its page asks.
import { currentWindow, invoke } from '/native.js';

export function report(key, value = '') {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return invoke('log', { message: `probe: ${key} = ${text}` });
}

export function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

// The outcome of a call as text: "resolved <json>" or "rejected <error>".
export async function outcome(promise) {
  try {
    return `resolved ${JSON.stringify(await promise)}`;
  } catch (err) {
    return `rejected ${errorText(err)}`;
  }
}

export function installArgs(name, product = '') {
  return { name, appId: 'probe', feedUrl: '', business: '', product, brand: '' };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

currentWindow.show();

window.addEventListener('error', (event) => report('page error', event.message));
window.addEventListener('unhandledrejection', (event) => report('page error', errorText(event.reason)));
