// The page's way into the desktop program: window.__ZORVANE__.
//
// Injected by the program at every page load, before the page's own scripts,
// right after Qt's qwebchannel.js. Calls travel over the web channel to the
// shell's `calls` object, each with an id unique to this page load, and come
// back as exactly one `answered` signal; events arrive on `events.emitted`.
//
//   core.invoke(name, args = {})         -> Promise of the command's JSON
//                                           result; rejects with the error text
//   event.listen(name, handler)          -> Promise of an unlisten() function;
//                                           handler({ event, payload })
//   event.unlisten(name, handler)        -> Promise; removes that handler
//   notification.isPermissionGranted() / requestPermission() /
//     sendNotification(titleOrOptions)   -> Promises (refused by window main's grant)
//   dialog.message(text)                 -> Promise, settles when the box is closed
//   dialog.confirm(text)                 -> Promise of true (OK) or false
//   dialog.chooseFolder(start)           -> Promise of the chosen folder's path, or null
//   shell.open(url)                      -> Promise (refused by window main's grant)
(() => {
  'use strict';
  if (window.__ZORVANE__) {
    return;
  }

  // Answers meant for an earlier load of the page carry another prefix.
  const loadId = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  let lastCall = 0;
  const pending = new Map();
  const listeners = new Map();

  const channelReady = new Promise((resolve, reject) => {
    if (typeof QWebChannel !== 'function' || typeof qt !== 'object' || !qt.webChannelTransport) {
      reject('The desktop bridge is not available');
      return;
    }
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const { calls, events } = channel.objects;
      calls.answered.connect((id, ok, value) => {
        const call = pending.get(id);
        if (!call) {
          return;
        }
        pending.delete(id);
        if (!ok) {
          call.reject(value);
          return;
        }
        try {
          call.resolve(JSON.parse(value));
        } catch (e) {
          call.reject(`Invalid answer: ${e.message}`);
        }
      });
      events.emitted.connect((name, payloadText) => {
        const handlers = listeners.get(name);
        if (!handlers || handlers.size === 0) {
          return;
        }
        const payload = JSON.parse(payloadText);
        for (const handler of [...handlers]) {
          try {
            handler({ event: name, payload });
          } catch (e) {
            console.error(`[bridge] a ${name} handler failed:`, e);
          }
        }
      });
      resolve(calls);
    });
  });
  // A page that never calls must not see an unhandled rejection.
  channelReady.catch(() => {});

  // Sends one call; `send(calls, id)` makes the slot call.
  function call(send) {
    return channelReady.then(
      (calls) =>
        new Promise((resolve, reject) => {
          lastCall += 1;
          const id = `${loadId}:${lastCall}`;
          pending.set(id, { resolve, reject });
          send(calls, id);
        }),
    );
  }

  function encode(args) {
    return JSON.stringify(args === undefined ? {} : args);
  }

  function invoke(name, args = {}) {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let text;
    try {
      text = bytes ? '{}' : encode(args);
    } catch (e) {
      return Promise.reject(`Cannot send the arguments of ${name}: ${e.message}`);
    }
    return call((calls, id) => calls.invoke(id, String(name), text, bytes));
  }

  function service(operation, args) {
    let text;
    try {
      text = encode(args);
    } catch (e) {
      return Promise.reject(`Cannot send the arguments of ${operation}: ${e.message}`);
    }
    return call((calls, id) => calls.service(id, operation, text));
  }

  function unlisten(name, handler) {
    const handlers = listeners.get(name);
    if (handlers) {
      handlers.delete(handler);
    }
    return service('event.unlisten', { event: String(name) }).then(() => undefined);
  }

  function listen(name, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    const event = String(name);
    return service('event.listen', { event }).then(() => {
      if (!listeners.has(event)) {
        listeners.set(event, new Set());
      }
      listeners.get(event).add(handler);
      return () => unlisten(event, handler);
    });
  }

  function notificationOptions(titleOrOptions) {
    return typeof titleOrOptions === 'string' ? { title: titleOrOptions } : { ...titleOrOptions };
  }

  const api = {
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen, unlisten }),
    notification: Object.freeze({
      isPermissionGranted: () => service('notification.is_permission_granted', {}),
      requestPermission: () => service('notification.request_permission', {}),
      sendNotification: (titleOrOptions) =>
        service('notification.notify', notificationOptions(titleOrOptions)),
    }),
    dialog: Object.freeze({
      message: (text) => service('dialog.message', { message: String(text) }).then(() => undefined),
      confirm: (text) => service('dialog.confirm', { message: String(text) }),
      chooseFolder: (start) => service('dialog.choose_folder', { start: String(start ?? '') }),
    }),
    shell: Object.freeze({
      open: (url) => service('shell.open', { path: String(url) }),
    }),
  };
  Object.defineProperty(window, '__ZORVANE__', {
    value: Object.freeze(api),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
