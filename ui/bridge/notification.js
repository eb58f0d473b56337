// The notification page service: replaces window.Notification with one that
// asks the desktop program. Its permission is read from the program at load;
// window main's grant refuses that query, so the permission stays "default",
// and constructing a Notification shows nothing.
(() => {
  'use strict';
  const bridge = window.__ZORVANE__;
  if (!bridge) {
    return;
  }
  const known = new Set(['default', 'granted', 'denied']);
  let permission = 'default';

  function adopt(answer) {
    // The program answers a boolean to the query and a state to the request;
    // "prompt" and "prompt-with-rationale" count as "default".
    if (answer === true) {
      permission = 'granted';
    } else if (known.has(answer)) {
      permission = answer;
    } else {
      permission = 'default';
    }
    return permission;
  }

  class Notification {
    constructor(title, options = {}) {
      this.title = String(title);
      this.options = { ...options };
      bridge.notification.sendNotification({ ...options, title: this.title }).catch(() => {});
    }

    static get permission() {
      return permission;
    }

    static requestPermission(callback) {
      return bridge.notification.requestPermission().then((answer) => {
        const result = adopt(answer);
        if (typeof callback === 'function') {
          callback(result);
        }
        return result;
      });
    }
  }

  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: false,
    configurable: false,
  });
  bridge.notification.isPermissionGranted().then(adopt, () => {});
})();
