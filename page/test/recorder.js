// Stands in for the functions of src/native.js in the tests: records every call the page makes to
// the native side, answers commands from a table the test can change, and lets the test deliver
// events and close requests.
import { vi } from 'vitest';

const pending = () => new Promise(() => {});

function defaultReplies() {
  return {
    log: () => null,
    init: () => JSON.stringify({ env: { traceURL: '' } }),
    // The real install resolves only when the attempt has ended; tests finish it with events.
    install: pending,
    quit_app: pending,
    post_state_to_tracer: () => null,
    write_extra_app_info: () => null,
  };
}

export const bridge = {
  calls: [],
  replies: defaultReplies(),
  listeners: new Map(),
  closeHandlers: [],

  reset() {
    this.calls = [];
    this.replies = defaultReplies();
    this.listeners = new Map();
    this.closeHandlers = [];
  },

  // The commands called so far, optionally only those named cmd.
  commands(cmd) {
    return this.calls.filter((c) => c.kind === 'command' && (!cmd || c.cmd === cmd));
  },

  // Delivers one event to the page's current subscribers.
  fire(event, payload) {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  },

  subscribers(event) {
    return this.listeners.get(event)?.size ?? 0;
  },

  // Asks to close the window as its close button would; returns whether the page declined.
  async requestClose() {
    let prevented = false;
    for (const handler of this.closeHandlers) {
      await handler({
        preventDefault() {
          prevented = true;
        },
      });
    }
    return prevented;
  },
};

export const native = {
  invoke: vi.fn((cmd, args = {}) => {
    bridge.calls.push({ kind: 'command', cmd, args });
    const reply = bridge.replies[cmd];
    if (!reply) return Promise.reject(`command ${cmd} not found`);
    return Promise.resolve().then(() => reply(args));
  }),
  listen: vi.fn(async (event, handler) => {
    bridge.calls.push({ kind: 'listen', event });
    if (!bridge.listeners.has(event)) bridge.listeners.set(event, new Set());
    bridge.listeners.get(event).add(handler);
    return async () => {
      bridge.calls.push({ kind: 'unlisten', event });
      bridge.listeners.get(event)?.delete(handler);
    };
  }),
  emit: vi.fn(async () => null),
  currentWindow: {
    setSize: vi.fn(async (width, height) => {
      bridge.calls.push({ kind: 'setSize', width, height });
    }),
    close: vi.fn(async () => {
      bridge.calls.push({ kind: 'close' });
    }),
    show: vi.fn(async () => {
      bridge.calls.push({ kind: 'show' });
    }),
    onCloseRequested: vi.fn(async (handler) => {
      bridge.closeHandlers.push(handler);
      return async () => {};
    }),
  },
  app: {
    getName: vi.fn(async () => 'Orvella Installer'),
    getVersion: vi.fn(async () => '1.1.1'),
  },
};
