// Per-file set-up for the page tests: the served ui/ folder, one headless
// chromium, pages with the stand-in core that are closed after each test and
// must not have thrown.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { before, after, afterEach } = require('node:test');
const { startStaticServer } = require('./static_server');
const { launchBrowser } = require('./browser');
const { openWithStandIn, standIn } = require('./stand_in_core');
const { waitForDashboard, goToPage } = require('./page_driver');

const ROOT_DIR = path.resolve(__dirname, '..', '..', '..');
const UI_DIR = path.join(ROOT_DIR, 'ui');
const FIXTURES_DIR = path.resolve(__dirname, '..', 'fixtures');

// The product's version, from where it is written once: the project() line of
// CMakeLists.txt. The build fills it into the page the window serves; the
// server below does the same for ui/ as it is.
function productVersion() {
  const cmake = fs.readFileSync(path.join(ROOT_DIR, 'CMakeLists.txt'), 'utf8');
  const found = /^project\(\S+ VERSION (\S+)/m.exec(cmake);
  if (!found) throw new Error('CMakeLists.txt: no project() line with a VERSION');
  return found[1];
}

// The splash's minimum time in the page tests: the flows after it are what
// they test, and the full 2400 ms on every load is most of their running
// time. Start-up's own tests keep the real value.
const SHORT_SPLASH_MS = 100;

function usePageHarness() {
  const harness = { pages: [] };
  before(async () => {
    harness.server = await startStaticServer({ '/': UI_DIR, '/fixtures/': FIXTURES_DIR },
      { '/index.html': { '@PRODUCT_VERSION@': productVersion() } });
    harness.browser = await launchBrowser();
  });
  after(async () => {
    await harness.browser?.close();
    await harness.server?.close();
  });
  afterEach(async () => {
    const pages = harness.pages.splice(0);
    for (const page of pages) {
      const errors = page.pageErrors;
      await page.close().catch(() => {});
      assert.deepEqual(errors, [], 'the page threw');
    }
  });
  // Opens the page (or options.path) with the stand-in core; closed after the test.
  // The splash stays only SHORT_SPLASH_MS unless options.splashMs says otherwise
  // (null: the page's own 2400 ms, for the tests of start-up's timing).
  harness.open = async (options = {}) => {
    const splashMs = options.splashMs === undefined ? SHORT_SPLASH_MS : options.splashMs;
    const page = await openWithStandIn(harness.browser, harness.server.url, { ...options, splashMs });
    harness.pages.push(page);
    return page;
  };
  // Opens a connected agent's page, waits for the dashboard, forgets the
  // start-up's calls and shows `pageName`.
  harness.openAt = async (pageName, options) => {
    const page = await harness.open(options);
    await waitForDashboard(page);
    await standIn.clearCalls(page);
    if (pageName !== 'dashboard') await goToPage(page, pageName);
    return page;
  };
  return harness;
}

module.exports = { usePageHarness, UI_DIR, productVersion };
