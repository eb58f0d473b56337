// The link opener page service: a click on a link that opens in a new window
// (target "_blank") to http(s), mailto or tel is handed to the desktop program
// to open with the system's handler, and the page does not navigate. Window
// main's grant refuses the opening, so such clicks do nothing. Other clicks are
// left alone.
(() => {
  'use strict';
  const bridge = window.__ZORVANE__;
  if (!bridge) {
    return;
  }
  const schemes = ['http://', 'https://', 'mailto:', 'tel:'];
  document.addEventListener(
    'click',
    (e) => {
      const target = e.target instanceof Element ? e.target : null;
      const link = target ? target.closest('a') : null;
      if (!link) {
        return;
      }
      const href = link.href;
      if (!href || link.target !== '_blank' || !schemes.some((s) => href.startsWith(s))) {
        return;
      }
      e.preventDefault();
      bridge.shell.open(href).catch((error) => console.warn('[link-opener]', error));
    },
    true,
  );
})();
