// The dialog page service: window.alert shows a native message box and returns
// at once (nothing waits for the box); window.confirm shows a native OK/Cancel
// question and returns a Promise of the answer, not a boolean.
(() => {
  'use strict';
  const bridge = window.__ZORVANE__;
  if (!bridge) {
    return;
  }
  window.alert = function alert(text) {
    bridge.dialog.message(arguments.length === 0 ? '' : String(text)).catch(() => {});
  };
  window.confirm = function confirm(text) {
    return bridge.dialog.confirm(arguments.length === 0 ? '' : String(text));
  };
})();
