// The page's only door to the native side. Calls travel as {id, kind, name, args} messages to the
// "fetchwell" script message handler, whose reply settles the returned promise; events arrive in
// batches through window.__fetchwell.deliver([[event, payload], ...]).

// The program's own commands, by the names the native side knows them under.
export const COMMANDS = Object.freeze({
  log: 'log',
  init: 'init',
  install: 'install',
  quitApp: 'quit_app',
  postStateToTracer: 'post_state_to_tracer',
  writeExtraAppInfo: 'write_extra_app_info',
});

// The events the native side emits while an installation runs.
export const EVENTS = Object.freeze({
  installStateChanged: 'install_state_changed',
  installFinished: 'install_finished',
});

const CLOSE_REQUESTED = 'window:close-requested';

let nextId = 1;
const listeners = new Map();

// kind is "command" for the program's own commands, "op" for the bridge's own operations.
function post(kind, name, args = {}) {
  const handler = window.webkit?.messageHandlers?.fetchwell;
  if (!handler) return Promise.reject(new Error('native bridge unavailable'));
  return handler.postMessage({ id: nextId++, kind, name, args });
}

function deliver(batch) {
  for (const [event, payload] of batch) {
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler({ event, payload });
      } catch (err) {
        console.error('listener of', event, 'failed:', err);
      }
    }
  }
}

window.__fetchwell = { deliver };

// Calls one of the program's own commands; resolves with its result, rejects with its error text.
export function invoke(cmd, args = {}) {
  return post('command', cmd, args);
}

// Subscribes to a native event; resolves with a function that ends the subscription.
export async function listen(event, handler) {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(handler);
  if (set.size === 1) {
    try {
      await post('op', 'event.listen', { event });
    } catch (err) {
      // The native side does not know of this subscription: forget it, so that a later listen
      // asks again.
      set.delete(handler);
      if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
      throw err;
    }
  }
  return async () => {
    if (!set.delete(handler) || set.size > 0 || listeners.get(event) !== set) return;
    listeners.delete(event);
    await post('op', 'event.unlisten', { event });
  };
}

// Emits an event through the native side, which delivers it like one of its own.
export function emit(event, payload = null) {
  return post('op', 'event.emit', { event, payload });
}

// The window the page is shown in.
export const currentWindow = {
  setSize(width, height) {
    return post('op', 'window.setSize', { width, height });
  },
  close() {
    return post('op', 'window.close');
  },
  // The window starts hidden: the page shows it once it has sized it and laid itself out.
  show() {
    return post('op', 'window.show');
  },
  // The handler receives an event with preventDefault(); a close that nobody prevents goes ahead.
  onCloseRequested(handler) {
    return listen(CLOSE_REQUESTED, async () => {
      let prevented = false;
      await handler({
        preventDefault() {
          prevented = true;
        },
      });
      if (!prevented) await currentWindow.close();
    });
  },
};

// The program's name and version.
export const app = {
  getName: () => post('op', 'app.getName'),
  getVersion: () => post('op', 'app.getVersion'),
};
