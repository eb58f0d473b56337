// Runs zorvane-backup-desktop under a virtual display (Xvfb) with a private
// session bus, waits until its page has loaded and its splash is gone, saves
// a screenshot of the window to the path given, and ends the program.
// Used by scripts/demo where there is no display to show the window on.
//
// Usage: node tools/demo/window-screenshot.js OUTPUT.png
// Environment: ZV_DESKTOP_BIN (the program), and the agent's own (HOME,
// XDG_DATA_HOME) passed through to it.
'use strict';

const path = require('node:path');
const harness = require('../../tests/desktop/harness');

// The page keeps its splash at least 2.4 s and fades it out; the dashboard's
// calls answer after that.
const SPLASH_TIMEOUT_MS = 15000;
const SETTLE_MS = 2000;

async function main() {
  const output = process.argv[2];
  if (!output) {
    console.error('usage: node tools/demo/window-screenshot.js OUTPUT.png');
    process.exit(2);
  }
  const started = [];
  try {
    const session = await harness.startDesktopSession();
    started.push(session);
    const env = { ...process.env, ...session.env };
    const { child, port } = await harness.launchProgram(env);
    started.push(child);
    const { browser, page } = await harness.connectPage(port, child);
    started.push({ stop: async () => browser.disconnect() });
    await page
      .waitForFunction(() => !document.getElementById('splash-screen'), { timeout: SPLASH_TIMEOUT_MS })
      .catch(() => {});
    await harness.delay(SETTLE_MS);
    await page.screenshot({ path: output });
    console.log(path.resolve(output));
  } finally {
    for (const piece of started.reverse()) {
      await piece.stop();
    }
  }
}

main().catch((error) => {
  console.error(`window-screenshot: ${error.message}`);
  process.exit(1);
});
