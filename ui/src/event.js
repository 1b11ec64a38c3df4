// The command and event client every page shares. It wraps the entry point
// that the shell installs in each page (window.__NOVRA_IPC__): the window
// shell reaches the program through a private scheme, the headless shell
// through its loopback endpoint; pages see the same calls either way.

export const ENGINE_EVENT = 'engine-event';

function entry() {
  const ipc = window.__NOVRA_IPC__;
  if (!ipc) throw new Error('the Novra shell is not available in this page');
  return ipc;
}

// Calls a named command. `args` is an object of arguments (sent as JSON) or
// bytes (an ArrayBuffer or typed array, sent as a raw body with `headers`).
// Resolves with the command's JSON answer (an ArrayBuffer for raw answers);
// rejects with its error value (an ApiError object or a text).
export function invoke(command, args = {}, options = {}) {
  return entry().invoke(command, args, options);
}

// Listens to a window event; the handler gets { event, payload }. Returns a
// function that stops listening.
export function listen(event, handler) {
  return entry().listen(event, handler);
}

// A per-call channel: pass it among a command's arguments and receive the
// command's progress messages in `onmessage`.
export class Channel {
  constructor(onmessage) {
    this.onmessage = onmessage || (() => {});
    this.id = entry().openChannel((message) => this.onmessage(message));
  }
  close() {
    entry().closeChannel(this.id);
  }
  toJSON() {
    return { __novraChannel: this.id };
  }
}

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return JSON.stringify(error);
}
