// The splash overlay shown while the page starts.

const SPLASH_MINIMUM_MS = 2400;
const SPLASH_FADE_MS = 600;
const SPLASH_REMOVE_MS = 650;

// How long start-up keeps the splash at least. The page's own tests run it
// against a stand-in core that may ask for less (`testing.splashMs`, never
// more); the desktop program's bridge has no `testing`, so the program always
// keeps the splash the full 2400 ms.
function splashMinimumMs() {
  const shorter = window.__ZORVANE__?.testing?.splashMs;
  return Number.isInteger(shorter) && shorter >= 0 && shorter < SPLASH_MINIMUM_MS ? shorter : SPLASH_MINIMUM_MS;
}

// Sets the splash's status line; does nothing once the splash is gone.
function splashStatus(text) {
  const status = document.getElementById('splash-status');
  if (status) status.textContent = text;
}

// Fades the splash out and removes it 650 ms later; does nothing once it is gone.
function dismissSplash() {
  const splash = document.getElementById('splash-screen');
  if (!splash || splash.classList.contains('fading')) return;
  splash.style.transitionDuration = `${SPLASH_FADE_MS}ms`;
  splash.classList.add('fading');
  setTimeout(() => {
    splash.remove();
    updateOverlays();
  }, SPLASH_REMOVE_MS);
}

// Resolves once `minimumMs` have passed since `startedAt` (a performance.now() time).
function waitUntilElapsed(startedAt, minimumMs) {
  const rest = minimumMs - (performance.now() - startedAt);
  return rest > 0 ? new Promise((resolve) => setTimeout(resolve, rest)) : Promise.resolve();
}

// While the splash or the setup screen covers the window, the frame behind it
// takes no focus and no clicks, so Tab stays on what can be seen.
function updateOverlays() {
  const covered = Boolean(document.getElementById('splash-screen')) ||
    !document.getElementById('setup-screen').hidden;
  document.getElementById('app').inert = covered;
}
